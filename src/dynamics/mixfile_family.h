// File mixing (-mixfile): option, report section and life cycle of the mixing stage.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kMixfileFamily;

// Per block, when file mixing is on: the mixed file into the input's channels. A failed read
// of the mixed file (its message is out) sets `*failed`.
void file_mixing_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, bool* failed);
