// The resampler family: 48000 to 44100 Hz conversion (-rsmp, -rsmp_detail), with its setup
// rule, report section, life cycle, per-block step and the drain at the end of a writing pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kResamplerFamily;

// Setup rule: the factors up = 147 and down = 160 (the setup phase has already refused any
// input rate but 48000 Hz and set the output rate to 44100 Hz).
void derive_resampler(Config& c);
Status report_resampler(const Config& c);

// Per block, on the output channels: takes `frames` input frames and sets `out_frames` to the
// output frames it leaves at the start of each channel.
void rsmp_process(const FilterSettings& settings, ChannelBuffers& buf, int channels, size_t frames,
                  size_t& out_frames);
// Outputs still to come whose time lies before the end of the input taken (0 when off).
uint64_t rsmp_owed_process(const FilterSettings& settings);
// End of a writing pass: up to `capacity` of the output frames still owed (computed with
// silence after the input); 0 once the pass has all of them, or when the stage is off.
size_t rsmp_drain_process(const FilterSettings& settings, ChannelBuffers& buf, int channels, size_t capacity);
