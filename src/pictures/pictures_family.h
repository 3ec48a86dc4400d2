// Pictures of a run: -spectrogram draws the signal the run writes, -chrplot the responses of
// the active filter stages. The files are created when the chain is initialised and written
// after the run.
#pragma once

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kPicturesFamily;

Status report_pictures(const Config& c);
// Output frames as they are written (after the output shift), every output channel.
void spectrogram_block_process(const ChannelBuffers& buf, size_t frames, int channels);
// After the run: draws and writes the requested pictures; false after a failure (its message
// printed).
bool pictures_write(const Config& c);
