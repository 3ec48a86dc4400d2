/*
 * Adds tones onto whatever x already holds, so the caller's signal stays in the sum. Each channel
 * keeps its own sample index: add() computes every sine from it and then advances it, and reset()
 * returns it to 0.
 */
#include "dynamics/sine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = 0.017453292519943295;

}  // namespace

SineSynth::SineSynth(int channels) : index_(static_cast<size_t>(channels < 0 ? 0 : channels), 0) {}

void SineSynth::reset()
{
    std::fill(index_.begin(), index_.end(), 0u);
}

void SineSynth::add(double* x, size_t count, uint32_t rate, int ch, int n, const int32_t* freq, const double* db,
                    const int32_t* phase)
{
    uint32_t& index = index_[static_cast<size_t>(ch)];
    const uint32_t t = index;
    if (rate != 0) {
        for (int k = 0; k < n; ++k) {
            // Amplitude decibels to a factor: -20 dB gives 10^-1 = 0.1.
            const double amp = std::pow(10.0, 0.05 * db[k]);
            const double w = 2.0 * kPi * static_cast<double>(freq[k]) / static_cast<double>(rate);
            const double p = static_cast<double>(phase[k]) * kDegToRad;
            for (size_t j = 0; j < count; ++j) {
                const uint32_t idx = t + static_cast<uint32_t>(j);
                x[j] += amp * std::sin(static_cast<double>(idx) * w + p);
            }
        }
    }
    // The index advances even when rate is 0 or there are no tones.
    index = t + static_cast<uint32_t>(count);
}
