// A literal evaluation of the subband noise gate's sums, for the tests to compare the stage with.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "dynamics/subband_windows.h"

namespace tk {

using Signal = std::vector<std::vector<double>>;  // one vector per channel

inline constexpr double kPlainPi = 3.14159265358979323846;

// The gate evaluated literally: forward input history, full 32 x 64 matrices, modular indexing,
// the magnitude compared with the threshold, the smallest gain of a subband applied to every
// channel. Output sample j of granule g is placed at 32 (g + 1) + j.
class PlainGate {
public:
    PlainGate(int channels, double threshold_db, bool hold_open)
        : channels_(channels), threshold_(std::pow(10.0, 0.05 * threshold_db)), hold_open_(hold_open),
          f_(channels, std::vector<double>(512, 0.0)), v_(channels, std::vector<double>(1024, 0.0)),
          gain_(channels, std::vector<double>(32, 0.0))
    {
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 64; ++k) {
                m_[i][k] = std::cos((2 * i + 1) * (k - 16) * kPlainPi / 64);
                n_[i][k] = std::cos((2 * i + 1) * (k + 16) * kPlainPi / 64);
            }
    }

    Signal run(const Signal& x)
    {
        const size_t n = x[0].size();
        Signal y(channels_, std::vector<double>(n, 0.0));
        std::vector<std::vector<double>> s(channels_, std::vector<double>(32));
        for (size_t g = 0; 32 * (g + 1) <= n; ++g) {
            for (int ch = 0; ch < channels_; ++ch)
                analyse(ch, &x[ch][32 * g], s[ch].data());
            for (int k = 0; k < 32 && !hold_open_; ++k) {
                double b = 1.0;
                for (int ch = 0; ch < channels_; ++ch) {
                    double& gk = gain_[ch][k];
                    gk = std::fabs(s[ch][k]) > threshold_ ? 0.99 * gk + 0.01 : 0.999 * gk;
                    b = std::min(b, gk);
                }
                for (int ch = 0; ch < channels_; ++ch)
                    s[ch][k] *= b;
            }
            for (int ch = 0; ch < channels_; ++ch) {
                double out[32];
                synthesise(ch, s[ch].data(), out);
                for (int j = 0; j < 32 && 32 * (g + 1) + j < n; ++j)
                    y[ch][32 * (g + 1) + j] = out[j];
            }
            p_ = (p_ + 32) % 512;
            q_ = (q_ + 64) % 1024;
        }
        return y;
    }

private:
    void analyse(int ch, const double* x, double* s)
    {
        std::vector<double>& f = f_[ch];
        for (int j = 0; j < 32; ++j)
            f[(p_ + j) % 512] = x[j];
        const int p = (p_ + 32) % 512;
        double y[64];
        for (int i = 0; i < 64; ++i) {
            y[i] = 0;
            for (int n = 0; n < 8; ++n)
                y[i] += kSubbandAnalysisWindow[i + 64 * n] * f[((p - i - 64 * n) % 512 + 512) % 512];
        }
        for (int k = 0; k < 32; ++k) {
            s[k] = 0;
            for (int i = 0; i < 64; ++i)
                s[k] += m_[k][i] * y[i];
        }
    }

    void synthesise(int ch, const double* s, double* out)
    {
        std::vector<double>& v = v_[ch];
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += s[k] * n_[k][i];
            v[(q_ + i) % 1024] = sum;
        }
        double w[64];
        for (int j = 0; j < 64; ++j) {
            const int e = j < 32 ? 0 : 64;
            w[j] = 0;
            for (int n = 0; n < 8; ++n)
                w[j] += kSubbandSynthesisWindow[j + 64 * n] * v[((q_ + j - e - 128 * n) % 1024 + 1024) % 1024];
        }
        for (int j = 0; j < 32; ++j)
            out[j] = w[j] + w[j + 32];
    }

    int channels_;
    double threshold_;
    bool hold_open_;
    std::vector<std::vector<double>> f_, v_, gain_;
    int p_ = 0, q_ = 0;
    double m_[32][64], n_[32][64];
};

}  // namespace tk
