#include "dynamics/auto_dc_offset.h"

#include <cmath>
#include <cstdio>

#include "io/sample_codec.h"

namespace {

double g_count = 0.0;            // samples per channel measured so far
double g_sum[2] = {0.0, 0.0};    // sum of the measured samples of each channel

}  // namespace

void auto_dc_offset_reset()
{
    g_count = 0.0;
    g_sum[0] = g_sum[1] = 0.0;
}

void auto_dc_offset(ChannelBuffers& buf, size_t count, const WaveFormat& in, int window_sec)
{
    const int channels = in.channels < kMaxChannels ? in.channels : kMaxChannels;
    const double window = static_cast<double>(in.sample_rate) * static_cast<double>(window_sec);

    // The test comes before the block is added, so the last measured block may run past the window.
    if (count > 0 && g_count < window) {
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = buf.ch(ch);
            double s = 0.0;
            for (size_t i = 0; i < count; ++i)
                s += x[i];
            g_sum[ch] += s;
        }
        g_count += static_cast<double>(count);
    }

    if (g_count > 0.0) {
        for (int ch = 0; ch < channels; ++ch) {
            const double mean = g_sum[ch] / g_count;
            double* x = buf.ch(ch);
            for (size_t i = 0; i < count; ++i)
                x[i] -= mean;
        }
    }
}

void auto_dc_offset_get(double out[2])
{
    out[0] = g_count > 0.0 ? g_sum[0] / g_count : 0.0;
    out[1] = g_count > 0.0 ? g_sum[1] / g_count : 0.0;
}

void auto_dc_offset_print_result(const WaveFormat& in)
{
    double ofs[2];
    auto_dc_offset_get(ofs);
    const double input_full_scale = full_scale(in);
    // dB below full scale (infinite for an offset of exactly 0) and the correction applied,
    // in input sample units
    double db[2], correction[2];
    for (int ch = 0; ch < 2; ++ch) {
        db[ch] = -20.0 * std::log10(std::fabs(ofs[ch]));
        correction[ch] = ofs[ch] == 0.0 ? 0.0 : -ofs[ch] * input_full_scale;
    }
    std::fprintf(stderr, "\nauto DC offset: ");
    std::fprintf(stderr, "L =  %6.3lf dB (%.2lf), ", db[0], correction[0]);
    std::fprintf(stderr, "R =  %6.3lf dB (%.2lf)\n", db[1], correction[1]);
}
