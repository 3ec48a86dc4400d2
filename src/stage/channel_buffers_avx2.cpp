/*
 * Replaces scaling and division on x86, passing the peak kernel through.
 */
#include "stage/channel_buffers_kernels.h"

ChannelKernels channel_kernels_avx2(ChannelKernels below)
{
#if defined(__x86_64__) || defined(__i386__)
    below.scale = scale_loop;
    below.divide = divide_loop;
#endif
    return below;
}
