// A plain, sample-by-sample model of the dither and noise shaper, written from the algorithm's
// description rather than from the program's code: its own generator, a ring with a modulo,
// one running sum. Tests compare the program's samples with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tk {

inline const double kShaperCoef[24] = {
    -2.400756,  3.3612296,  -3.8533006, 3.9421514, -2.8353258, 1.3603217,  -0.1321115, -0.6898958,
    1.1006814,  -0.8052982, 0.3388205,  0.0971337, -0.3287556, 0.401217,   -0.2229419, 0.0529483,
    0.1068104,  -0.1383153, 0.1361076,  -0.0392093, -0.0053122, 0.065048,  -0.0421644, 0.0450175,
};

struct DitherModel {
    std::mt19937 mt;
    double e[2][24] = {};
    int k[2] = {0, 0};

    explicit DitherModel(uint32_t seed) : mt(seed) {}

    // One sample of channel `ch`; returns y, the value before rounding.
    double step(double x, int ch, double amp)
    {
        double sum = 0.0;
        for (int j = 0; j < 24; ++j)
            sum += kShaperCoef[j] * e[ch][(k[ch] + 1 + j) % 24];
        const double s = -sum;
        const int64_t r1 = mt();
        const int64_t r2 = mt();
        const double d = amp * static_cast<double>(r1 - r2) / 4294967295.0;
        const double y = x + (d + s);
        const double q = std::floor(y + 0.5);
        e[ch][k[ch]] = y - q;
        k[ch] = k[ch] == 0 ? 23 : k[ch] - 1;
        return y;
    }

    // The written integers for blocks of `block` frames of constant channels (per block all of
    // channel 0 first, then channel 1), clipped as the encoder clips for full scale `f`.
    std::vector<std::vector<int64_t>> run(const std::vector<double>& constant, size_t frames, size_t block,
                                          double amp, double f)
    {
        std::vector<std::vector<int64_t>> out(constant.size());
        for (size_t start = 0; start < frames; start += block) {
            const size_t n = std::min(block, frames - start);
            for (size_t ch = 0; ch < constant.size(); ++ch)
                for (size_t i = 0; i < n; ++i) {
                    double y = step(constant[ch], static_cast<int>(ch), amp);
                    if (std::fabs(y) > f)
                        y = y > 0 ? f - 1 : -(f - 1);
                    out[ch].push_back(static_cast<int64_t>(std::floor(y + 0.5)));
                }
        }
        return out;
    }
};

}  // namespace tk
