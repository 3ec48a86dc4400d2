// The dither family: the -dither option, its setup rule and report line, and the per-block
// call after the exit scaling. The generator and the noise shaper are in dither.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kDitherFamily;

// An amplitude of 0 or below, or one that is no finite number, becomes 0.5; outputs of 24 bits
// and more (and float outputs) are written without dither.
void derive_dither(Config& c);
Status report_dither(const Config& c);

// Dither and noise shaping of the `frames` output samples of every channel, in output units,
// when the dither is on: channel 0 draws its numbers before channel 1.
void dither_block_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
