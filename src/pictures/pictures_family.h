// Pictures of a run: -spectrogram draws the signal the run writes, -chrplot the responses of
// the active filter stages. The files are created when the chain is initialised and written
// after the run.
#pragma once

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

class AdaptiveFilter;

extern const StageFamily kPicturesFamily;

bool report_pictures(const Config& c);
// Output frames as they are written (after the output shift), every output channel.
void spectrogram_block_process(const ChannelBuffers& buf, size_t frames, int channels);
// After the run: draws and writes the requested pictures, the response plot with the final
// weights of the adaptive filter `adp` (null when it did not run); false after a failure (its
// message printed).
bool pictures_write(const Config& c, const AdaptiveFilter* adp);
