#include "dynamics/dither_family.h"

#include <cstdio>
#include <limits>
#include <memory>

namespace {

using S = FilterSettings;

const OptionRow kDitherRows[] = {
    {.word = "-dither", .sets = {set<&S::dither_on, 1>}, .args = {real<&S::dither_amp>()},
     .usage = "amp : dither + noise shaper"},
};

// With room for channel 0's numbers of a stereo block, so the two channels can run side by side.
Status make_dither(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    if (!c.settings.dither_on)
        return {};
    const size_t frames = c.settings.rsmp ? 2 * setup.block_frames : setup.block_frames;
    stage = std::make_unique<DitherStage>(c.settings.dither_amp, c.output.channels, frames, setup.dither_seed);
    return {};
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

const StageFamily kDitherFamily = {
    .name = "dither",
    .options = kDitherRows,
    .derive = derive_dither,
    .report = report_dither,
    .make = make_dither,
};

DitherStage::DitherStage(double amp, int channels, size_t pair_frames, uint32_t seed)
    : amp_(amp), seed_(seed), shaper_(channels, pair_frames)
{
    shaper_.seed(seed_);
}

void DitherStage::reset()
{
    shaper_.seed(seed_);
    shaper_.reset();
}

void DitherStage::process(Block& b)
{
    if (b.channels == 2)
        shaper_.process_pair(b.buf.ch(0), b.buf.ch(1), b.out_frames, amp_);
    else
        shaper_.process(b.buf.ch(0), b.out_frames, 0, amp_);
}
