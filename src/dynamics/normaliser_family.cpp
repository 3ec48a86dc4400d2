#include "dynamics/normaliser_family.h"

#include <cstdio>

#include "dynamics/compressor_family.h"
#include "dynamics/meter.h"
#include "dynamics/normaliser.h"

namespace {

using S = FilterSettings;

// The three normalisers share the mode and the target: the last one given wins.
const OptionRow kRows[] = {
    {.word = "-normal", .sets = {set<&S::normal_mode, kNormalPeak>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : peak normalizer "},
    {.word = "-normal_avg", .sets = {set<&S::normal_mode, kNormalAverage>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : average normalizer"},
    {.word = "-normal_rms", .sets = {set<&S::normal_mode, kNormalRms>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : RMS normalizer"},
    {.word = "-normal_nolink", .sets = {set<&S::normal_link, 0>}, .usage = ": no stereo link"},
};

}  // namespace

const StageFamily kNormaliserFamily = {
    .name = "normalisers",
    .options = kRows,
};

void normaliser_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels,
                        uint32_t rate, int pass_type, const double gain[2])
{
    if (pass_type == kNormalAverage) {
        for (int ch = 0; ch < channels; ++ch)
            meter_abs_add(buf.ch(ch), frames, ch);
    } else if (pass_type == kNormalRms) {
        for (int ch = 0; ch < channels; ++ch)
            meter_sq_add(buf.ch(ch), frames, ch);
    } else if (pass_type == kNormalApply) {
        for (int ch = 0; ch < channels; ++ch) {
            double* x = buf.ch(ch);
            for (size_t i = 0; i < frames; ++i)
                x[i] *= gain[ch];
        }
        limiter_process(settings, buf, frames, channels, rate);
    }
}

void normaliser_switch_off(FilterSettings& settings, const char* reason)
{
    if (settings.normal_mode != kNormalOff && !settings.normal_off_reason)
        settings.normal_off_reason = reason;
    settings.normal_mode = kNormalOff;
}

void normaliser_report(const FilterSettings& settings)
{
    if (settings.normal_mode == kNormalOff) {
        if (settings.normal_off_reason)
            std::fprintf(stderr, "\nnormalizer: off (%s)\n", settings.normal_off_reason);
        return;
    }
    std::fprintf(stderr, "\n");
    normal_print_mode(settings.normal_mode, settings.normal_db);
}

void normaliser_measured(FilterSettings& settings, double gain[2], uint64_t consumed, const WaveFormat& in)
{
    const int mode = settings.normal_mode;
    normal_compute(gain, settings.normal_link != 0, mode, settings.normal_db, consumed, in);
    if (mode == kNormalAverage || mode == kNormalRms)
        settings.normal_comp_on = 1;
    if (settings.normal_comp_on)
        report_limiter(settings);
}
