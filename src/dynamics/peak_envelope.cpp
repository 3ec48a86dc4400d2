#include "dynamics/peak_envelope.h"

#include <cmath>

void PeakEnvelope::process(const ChannelBuffers& buf, size_t at, size_t frames, int channels, double* env)
{
    for (size_t i = 0; i < frames; ++i)
        env[i] = 0.0;
    for (int ch = 0; ch < channels; ++ch) {
        const double* x = buf.ch(ch) + at;
        for (size_t i = 0; i < frames; ++i)
            env[i] = std::fmax(env[i], std::fabs(x[i]));
    }
}
