// Pictures of a run: -spectrogram draws the signal the run writes, -chrplot the responses of
// the active filter stages. The files are created before any audio is read and written after
// the run.
#pragma once

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

class AdaptiveFilter;

extern const StageFamily kPicturesFamily;

Status report_pictures(const Config& c);
// Creates the requested picture files (a picture that cannot be written fails the run before
// any audio is read) and prepares the spectrogram.
Status pictures_open(const Config& c);
// Removes picture files that were not written and releases the spectrogram.
void pictures_close();
// Output frames as they are written (after the output shift), every output channel.
void spectrogram_block_process(const ChannelBuffers& buf, size_t frames, int channels);
// After the run: draws and writes the requested pictures, the response plot with the final
// weights of the adaptive filter `adp` (null when it did not run); false after a failure (its
// message printed).
bool pictures_write(const Config& c, const AdaptiveFilter* adp);
