/*
 * Sends block-wide scaling, division and peak search through one table of kernels. The table is
 * built on first use from the plain loops and the wider sets' builders, then shared by later
 * calls.
 */
#include "stage/channel_buffers.h"

#include <cmath>

#include "stage/channel_buffers_kernels.h"
#include "stage/simd.h"

namespace {

double peak_plain(const double* x, size_t n, double p)
{
    for (size_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        // A comparison with NaN is false, so p stays: -3, NaN, 2 from p = 1 give 3.
        p = a > p ? a : p;
    }
    return p;
}

// The kernels of the widest instruction set the processor runs, chosen on the first call.
const ChannelKernels& kernels()
{
    static const ChannelKernels k = simd_table(
        simd_tables(channel_kernels_plain(), channel_kernels_sse2, channel_kernels_avx2, channel_kernels_avx512),
        simd_best_path());
    return k;
}

}  // namespace

ChannelKernels channel_kernels_plain()
{
    return {scale_loop, divide_loop, peak_plain};
}

void scale_channels(ChannelBuffers& buf, int channels, size_t frames, double factor)
{
    // No bounds are checked here: `channels` must not exceed kMaxChannels.
    for (int ch = 0; ch < channels; ++ch)
        kernels().scale(buf.ch(ch), frames, factor);
}

void divide_channels(ChannelBuffers& buf, int channels, size_t frames, double divisor)
{
    for (int ch = 0; ch < channels; ++ch)
        kernels().divide(buf.ch(ch), frames, divisor);
}

double magnitude_peak(const double* x, size_t count, double peak)
{
    return kernels().peak(x, count, peak);
}
