#include "dynamics/fade.h"

void fade_apply(double* x, size_t count, uint64_t fin_frames, uint64_t fout_frames, uint64_t position,
                uint64_t total)
{
    if (fin_frames == 0 && fout_frames == 0)
        return;
    const double fin = static_cast<double>(fin_frames);
    const double fout = static_cast<double>(fout_frames);
    // where the fade-out starts; computed in doubles so a total below the fade length cannot wrap
    const double fout_start = static_cast<double>(total) - fout;

    for (size_t j = 0; j < count; ++j) {
        const uint64_t p = position + static_cast<uint64_t>(j);
        const double pd = static_cast<double>(p);
        double gain;
        if (fin_frames > 0 && p <= fin_frames) {
            gain = pd / fin;
            if (gain > 1.0)
                gain = 1.0;
        } else if (fout_frames > 0 && pd >= fout_start) {
            gain = 1.0 - (pd - fout_start) / fout;
            if (gain < 0.0)
                gain = 0.0;
        } else {
            continue;
        }
        x[j] *= gain;
    }
}
