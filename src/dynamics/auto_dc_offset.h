// Automatic DC offset: measures the mean of each input channel over a window at the
// start of a pass and subtracts it from every sample.
#pragma once

#include <cstddef>

#include "stage/settings.h"
#include "stage/channel_buffers.h"

// Forgets the measurement (start of a pass).
void auto_dc_offset_reset();
// Measures the block while the window of `window_sec` seconds is not yet full, then
// corrects all input channels of the block by the current mean (scaled samples).
void auto_dc_offset(ChannelBuffers& buf, size_t count, const WaveFormat& in, int window_sec);
// Current offset of channel 0 and channel 1 (sum / count; 0 before anything was measured).
void auto_dc_offset_get(double out[2]);
// Prints the offsets found, for the end of the run.
void auto_dc_offset_print_result(const WaveFormat& in);
