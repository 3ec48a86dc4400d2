#include "stage/channel_buffers.h"

// Every sample of a block passes these loops, and a division is several times slower on two
// doubles per instruction than on four or eight: on x86-64 each loop is compiled for the wider
// vector units as well and the processor's best version is chosen when the program loads. Each
// element is one correctly rounded operation, so every version gives the same bits.
// Only g++ gets the clones: clang names the chosen version's entry differently, so that calls
// from other files find no definition at link time, and a clang build uses the plain loops.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TONEKIT2_WIDE_VERSIONS __attribute__((target_clones("avx512f", "avx", "default")))
#else
#define TONEKIT2_WIDE_VERSIONS
#endif

TONEKIT2_WIDE_VERSIONS void scale_channels(ChannelBuffers& buf, int channels, size_t frames, double factor)
{
    for (int ch = 0; ch < channels; ++ch) {
        double* x = buf.ch(ch);
        for (size_t i = 0; i < frames; ++i)
            x[i] *= factor;
    }
}

TONEKIT2_WIDE_VERSIONS void divide_channels(ChannelBuffers& buf, int channels, size_t frames, double divisor)
{
    for (int ch = 0; ch < channels; ++ch) {
        double* x = buf.ch(ch);
        for (size_t i = 0; i < frames; ++i)
            x[i] /= divisor;
    }
}
