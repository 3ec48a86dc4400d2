#include "dynamics/dither_family.h"

#include <cstdio>
#include <limits>

#include "dynamics/dither.h"

namespace {

using S = FilterSettings;

const OptionRow kDitherRows[] = {
    {.word = "-dither", .sets = {set<&S::dither_on, 1>}, .args = {real<&S::dither_amp>()},
     .usage = "amp : dither + noise shaper"},
};

// Room for channel 0's numbers of a stereo block, so the two channels can run side by side.
bool init_dither(const Config& c, size_t block_frames, std::string&)
{
    if (c.settings.dither_on && c.output.channels == 2)
        dither_init(c.settings.rsmp ? 2 * block_frames : block_frames);
    return true;
}

}  // namespace

void derive_dither(Config& c)
{
    FilterSettings& s = c.settings;
    // a number too large for a double reads as the largest one: unusable as well
    if (!(s.dither_amp > 0.0 && s.dither_amp < std::numeric_limits<double>::max()))
        s.dither_amp = 0.5;
    if (c.output.bits_per_sample >= 24)
        s.dither_on = 0;
}

Status report_dither(const Config& c)
{
    if (c.settings.dither_on)
        std::fprintf(stderr, "dither: x%6.3lf\n", c.settings.dither_amp);
    return {};
}

void dither_block_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (!settings.dither_on)
        return;
    if (channels == 2)
        dither_process_pair(buf.ch(0), buf.ch(1), frames, settings.dither_amp);
    else
        dither_process(buf.ch(0), frames, 0, settings.dither_amp);
}

const StageFamily kDitherFamily = {
    .name = "dither",
    .options = kDitherRows,
    .derive = derive_dither,
    .report = report_dither,
    .init = init_dither,
    .reset = dither_reset,
    .free = dither_free,
};
