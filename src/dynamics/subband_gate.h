// Subband noise gate: each output channel is split into 32 subbands by the polyphase analysis
// filter bank of MPEG-1 audio, every subband is gated on its own, and the synthesis bank joins
// them again. The gain of a subband is linked across the channels (the smallest gain wins).
//
// The stage is a stream: samples that do not fill a granule of 32 wait inside it, and each
// granule's output leaves while the next granule comes in. The output is the input delayed by
// 512 samples, whatever the block sizes; the last 512 samples stay in the stage.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"

constexpr int kSubbands = 32;

// Allocates the state of `channels` channels (1..kMaxChannels) where it is missing, sets the
// threshold (dB re full scale 1.0) and builds the matrices; then resets.
void ngate_sb_init(int channels, double threshold_db);
// Start of a pass: every gain 0, filter banks and waiting samples cleared.
void ngate_sb_reset();
// Processes `frames` frames of the first `channels` channels of `buf` in place.
// Does nothing before init.
void ngate_sb_process(ChannelBuffers& buf, size_t frames, int channels);
// Releases the state.
void ngate_sb_free();

// Test hooks: hold every subband open (gain 1, no gating) so the filter banks run alone;
// read the current gain of subband k of channel ch (0 when there is none).
void ngate_sb_hold_open(bool on);
double ngate_sb_gain(int ch, int k);
