#include "dynamics/dither_family.h"

#include <time.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace {

using S = FilterSettings;

const OptionRow kDitherRows[] = {
    {.word = "-dither", .sets = {set<&S::dither_on, 1>}, .args = {real<&S::dither_amp>()},
     .usage = "amp : dither + noise shaper"},
    {.word = "-dither_seed", .args = {integer64<&S::dither_seed>(0.0, 4294967295.0).defaults_to(-1.0)},
     .usage = "n : seed of the dither's generator (default: from the clock)"},
};

// The system's millisecond tick count, truncated to 32 bits.
uint32_t clock_seed()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// With room for channel 0's numbers of a stereo block, so the two channels can run side by side.
Status make_dither(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    if (!c.settings.dither_on)
        return {};
    const size_t frames = c.settings.rsmp ? 2 * setup.block_frames : setup.block_frames;
    stage = std::make_unique<DitherStage>(c.settings.dither_amp, setup.in.channels, frames, setup.dither_seed);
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
    if (s.dither_on && s.dither_seed < 0)
        s.dither_seed = clock_seed();
}

Status report_dither(const Config& c)
{
    if (c.settings.dither_on) {
        std::fprintf(stderr, "dither: x%6.3lf\n", c.settings.dither_amp);
        std::fprintf(stderr, "dither seed: %u\n", static_cast<unsigned>(c.settings.dither_seed));
    }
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
    if (b.channels == 2) {
        shaper_.process_pair(b.buf.ch(0), b.buf.ch(1), b.frames, amp_);
        return;
    }
    for (int ch = 0; ch < b.channels; ++ch)
        shaper_.process(b.buf.ch(ch), b.frames, ch, amp_);
}
