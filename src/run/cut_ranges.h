// The ranges of the input that a run processes, and the first split length.
#pragma once

#include <cstdint>

#include "io/sound_container.h"
#include "stage/settings.h"

// Fills the ranges from the cut options (whole frames inside the data, limited to it), the
// total input size, and the split limit of the first output file. Splitting switches the
// normaliser off.
void compute_ranges(Config& c);

// The byte of the input file at which range k starts (its data offset included).
uint64_t range_offset_bytes(const Config& c, int k);

// time_to_count(per_second, seconds), saturating at 10^14, far beyond any input.
uint64_t capped_time_count(double per_second, double seconds);

// Sample bytes the output gets for `input_bytes` of input: the same count when both formats
// are the same, else output_frames of the whole input frames times the output block align.
uint64_t expected_output_size(const Config& c, uint64_t input_bytes);

// What the current output file takes for `sample_bytes` bytes of the output's samples, in its
// container (a WAVE file's header not counted: its layout is the run's).
FileBytes output_file_bytes(const Config& c, uint64_t sample_bytes);

// Output frames of `input_frames` input frames: input_frames x output rate / input rate,
// truncated, in integers (what the resampler gives for a whole pass).
uint64_t output_frames(const Config& c, uint64_t input_frames);
// Input frames that, fed after `fed` input frames, add `extra` output frames.
uint64_t input_frames_adding(const Config& c, uint64_t fed, uint64_t extra);

// The input is read to its end whatever length it gives (-endless without cut ranges).
inline bool endless_reading(const Config& c) { return c.run.endless && !c.run.cut_active; }
