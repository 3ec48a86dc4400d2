// The byte ranges of the input that a run processes.
#pragma once

#include <cstdint>

#include "config/settings.h"

// Fills the ranges (absolute offsets, whole-frame sizes) and the total input size.
void compute_ranges(Config& c);

// Sample bytes the output gets for `input_bytes` of input: the same count when both formats
// are the same, else output_frames of the whole input frames times the output block align.
uint64_t expected_output_size(const Config& c, uint64_t input_bytes);

// Output frames of `input_frames` input frames: input_frames x output rate / input rate,
// truncated, in integers (what the resampler gives for a whole pass).
uint64_t output_frames(const Config& c, uint64_t input_frames);
// Input frames that, fed after `fed` input frames, add `extra` output frames.
uint64_t input_frames_adding(const Config& c, uint64_t fed, uint64_t extra);
