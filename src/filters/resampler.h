// Rational polyphase resampler (48000 to 44100 Hz: up 147, down 160).
//
// The input, zero-stuffed to in_rate x U and filtered by one long Kaiser low-pass prototype h,
// is taken every D high-rate steps. Output k is the filtered signal at high-rate time
// D k + (taps - 1) / 2, so the prototype's delay is compensated: zeros stand before the input,
// and the drain feeds zeros after it. Only the branch an output needs is evaluated: branch r
// holds U h[r + U j] for j < n = ceil(taps / U), stored reversed and led by zeros up to a
// multiple of the dot-product engine's vector width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Up- and down-sampling factors for in_rate -> out_rate, reduced to lowest terms; false when
// either rate is 0.
bool rsmp_factors(uint32_t in_rate, uint32_t out_rate, uint32_t& up, uint32_t& down);

// Designs the prototype low-pass (taps long, at in_rate x up) into h; returns false when a rate
// is 0. The characteristics file shows this filter.
bool rsmp_design_chr(uint32_t in_rate, uint32_t out_rate, uint32_t freq, double db, uint32_t taps,
                     std::vector<double>& h, uint32_t& up);

// Prepares the stage for `channels` (1 or 2) channels and blocks of up to `block_frames`
// input frames; builds the branch table the first time, allocates what is missing, resets.
// False for a channel count, rate or length it cannot run.
bool rsmp_init(uint32_t in_rate, uint32_t out_rate, uint32_t freq, double db, uint32_t taps, uint32_t up,
               uint32_t down, size_t block_frames, int channels);
// Start of a pass: silence before the input, no input or output counted.
void rsmp_reset();
// Takes `count` input frames from x[c][0 ..] and writes the outputs whose newest input sample
// is in to x[c][0 ..]; returns their number (at most count, possibly 0).
size_t rsmp_run(double* const* x, size_t count);
// End of the stream: writes up to `capacity` further outputs, computed with zeros after the
// input, until floor(inputs x U / D) outputs have come out in the pass; returns their number
// (0 once complete).
size_t rsmp_drain(double* const* x, size_t capacity);
// Outputs whose time lies before the end of the input taken in this pass (those k with
// k / out_rate < inputs / in_rate, ceil(inputs x U / D) of them) and that have not come out yet.
uint64_t rsmp_owed();
void rsmp_free();

// Read access for tests and the characteristics file.
uint32_t rsmp_branch_length();  // n, taps per branch before the padding
uint64_t rsmp_output_count();   // outputs produced in this pass
