#include "io/sound_tags.h"

#include <cmath>
#include <cstdio>

namespace {

// The loudness a ReplayGain 2.0 gain brings the track to.
constexpr double kReferenceLufs = -18.0;

}  // namespace

std::vector<SoundTag> replaygain_tags(double lufs, double true_peak_db)
{
    const double peak = std::isfinite(true_peak_db) ? std::pow(10.0, true_peak_db / 20.0) : 0.0;
    char gain[64], linear[64], reference[64];
    std::snprintf(gain, sizeof gain, "%+.2f dB", kReferenceLufs - lufs);
    std::snprintf(linear, sizeof linear, "%.6f", peak);
    std::snprintf(reference, sizeof reference, "%.2f LUFS", kReferenceLufs);
    return {
        {"REPLAYGAIN_TRACK_GAIN", gain},
        {"REPLAYGAIN_TRACK_PEAK", linear},
        {"REPLAYGAIN_REFERENCE_LOUDNESS", reference},
    };
}
