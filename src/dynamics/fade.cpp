#include "dynamics/fade.h"

void fade_apply(double* x, size_t count, const WaveFormat& in, uint32_t fin_bytes, uint32_t fout_bytes,
                uint64_t position, uint64_t total)
{
    if (fin_bytes == 0 && fout_bytes == 0)
        return;
    const uint64_t step = in.block_align;
    const double fin = static_cast<double>(fin_bytes);
    const double fout = static_cast<double>(fout_bytes);
    // where the fade-out starts; computed in doubles so a total below the fade length cannot wrap
    const double fout_start = static_cast<double>(total) - fout;

    for (size_t j = 0; j < count; ++j) {
        const uint64_t p = position + static_cast<uint64_t>(j) * step;
        const double pd = static_cast<double>(p);
        double gain;
        if (fin_bytes > 0 && p <= fin_bytes) {
            gain = pd / fin;
            if (gain > 1.0)
                gain = 1.0;
        } else if (fout_bytes > 0 && pd >= fout_start) {
            gain = 1.0 - (pd - fout_start) / fout;
            if (gain < 0.0)
                gain = 0.0;
        } else {
            continue;
        }
        x[j] *= gain;
    }
}
