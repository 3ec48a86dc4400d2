#include "dynamics/subband_gate_family.h"

#include <cstdio>

#include "dynamics/subband_gate.h"

namespace {

using S = FilterSettings;

// Attack, release and RMS are stored and reported; the gate's steps per granule are fixed.
const OptionRow kRows[] = {
    {.word = "-ngate_sb",
     .sets = {set<&S::ngate_sb_on, 1>},
     .args = {real<&S::ngate_sb_threshold>(-500.0, 0.0), real<&S::ngate_sb_attack>(0.0, 5000.0),
              real<&S::ngate_sb_release>(0.0, 5000.0), integer<&S::ngate_sb_rms>(0, 100)},
     .usage = "th atk rel rms : subband noise gate"},
};

bool init_subband_gate(const Config& c, size_t, std::string&)
{
    if (c.settings.ngate_sb_on)
        ngate_sb_init(c.output.channels, c.settings.ngate_sb_threshold);
    return true;
}

}  // namespace

const StageFamily kSubbandGateFamily = {
    .name = "subband noise gate",
    .options = kRows,
    .report = report_subband_gate,
    .init = init_subband_gate,
    .reset = ngate_sb_reset,
    .free = ngate_sb_free,
};

Status report_subband_gate(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.ngate_sb_on) {
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "subband noise gate:\n");
        std::fprintf(stderr, "threshold =  %6.3lf dB\n", s.ngate_sb_threshold);
        std::fprintf(stderr, "attack = %4.0lf msec, release = %4.0lf msec, RMS = %d\n", s.ngate_sb_attack,
                     s.ngate_sb_release, s.ngate_sb_rms);
    }
    return {};
}

void subband_gate_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (settings.ngate_sb_on)
        ngate_sb_process(buf, frames, channels);
}
