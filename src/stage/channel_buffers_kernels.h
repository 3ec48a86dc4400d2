// The kernels of the block-wide loops of channel_buffers.h, one table per instruction set: the
// plain kernels in channel_buffers.cpp, the others in channel_buffers_sse2.cpp (the peak),
// _avx2.cpp and _avx512.cpp (scaling and division), each file built for its own instruction set.
// Included only by those files.
#pragma once

#include <cstddef>

struct ChannelKernels {
    void (*scale)(double* x, size_t n, double factor);
    void (*divide)(double* x, size_t n, double divisor);
    double (*peak)(const double* x, size_t n, double peak);
};

ChannelKernels channel_kernels_plain();
// Each replaces the kernels of `below` that its instruction set has.
ChannelKernels channel_kernels_sse2(ChannelKernels below);
ChannelKernels channel_kernels_avx2(ChannelKernels below);
ChannelKernels channel_kernels_avx512(ChannelKernels below);

// The loops that every instruction set compiles as they stand, a wider set doing more samples
// per instruction. Each element is one correctly rounded operation, so every build gives the
// same bits. Internal to each file that includes this, so each copy keeps its file's set.
namespace {

inline void scale_loop(double* x, size_t n, double factor)
{
    for (size_t i = 0; i < n; ++i)
        x[i] *= factor;
}

inline void divide_loop(double* x, size_t n, double divisor)
{
    for (size_t i = 0; i < n; ++i)
        x[i] /= divisor;
}

}  // namespace
