// The dither family: the -dither option, its setup rule and report line, and the stage after
// the exit scaling. The generator and the noise shaper are in dither.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dynamics/dither.h"
#include "stage/stage_family.h"

extern const StageFamily kDitherFamily;

// An amplitude of 0 or below, or one that is no finite number, becomes 0.5; outputs of 24 bits
// and more (and float outputs) are written without dither. A dither without -dither_seed takes
// its seed from the millisecond tick count.
void derive_dither(Config& c);
Status report_dither(const Config& c);

// Dither and noise shaping of the block's frames of every channel, in output units: each
// channel draws its numbers after those of the channel before it. Every pass starts the
// generator from the run's seed.
class DitherStage : public Stage {
public:
    // `pair_frames`: the largest block the stage is given.
    DitherStage(double amp, int channels, size_t pair_frames, uint32_t seed);
    void reset() override;
    void process(Block& b) override;

private:
    double amp_;
    uint32_t seed_;
    DitherShaper shaper_;
};
