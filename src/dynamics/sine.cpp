#include "dynamics/sine.h"

#include <cmath>

namespace {

uint32_t g_index[2] = {0, 0};  // running sample index per channel; wraps after 2^32 samples

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = 0.017453292519943295;

}  // namespace

void sine_reset()
{
    g_index[0] = g_index[1] = 0;
}

void sine_add(double* x, size_t count, uint32_t rate, int ch, int n, const int32_t* freq, const double* db,
              const int32_t* phase)
{
    const uint32_t t = g_index[ch];
    if (rate != 0) {
        for (int k = 0; k < n; ++k) {
            const double amp = std::pow(10.0, 0.05 * db[k]);
            const double w = 2.0 * kPi * static_cast<double>(freq[k]) / static_cast<double>(rate);
            const double p = static_cast<double>(phase[k]) * kDegToRad;
            for (size_t j = 0; j < count; ++j) {
                const uint32_t idx = t + static_cast<uint32_t>(j);
                x[j] += amp * std::sin(static_cast<double>(idx) * w + p);
            }
        }
    }
    g_index[ch] = t + static_cast<uint32_t>(count);
}
