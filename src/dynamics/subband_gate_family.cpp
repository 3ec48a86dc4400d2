/*
 * Turns the -ngate_sb option into a stage that gates the output channels. The option row writes
 * the on flag and the four values into the settings; the factory and the report read them back
 * from there, and both do nothing while the flag is unset.
 */
#include "dynamics/subband_gate_family.h"

#include <cstdio>
#include <utility>

#include "io/channel_layout.h"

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

// With the option off, stage is left untouched and the result is still a success.
Status make_subband_gate(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    if (c.settings.ngate_sb_on) {
        SubbandGate gate(setup.in.channels, c.settings.ngate_sb_threshold);
        // Set before the move below, since the stage keeps its gate private and offers no way to
        // change the follower later.
        gate.set_follower(link_follower(setup.in.channels, setup.in.layout));
        stage = std::make_unique<SubbandGateStage>(std::move(gate));
    }
    return {};
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it the table
// would be local to this source.
const StageFamily kSubbandGateFamily = {
    .name = "subband noise gate",
    .options = kRows,
    .report = report_subband_gate,
    .make = make_subband_gate,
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
