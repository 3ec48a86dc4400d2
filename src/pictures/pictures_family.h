// Pictures of a run: -spectrogram draws the signal the run writes, -chrplot the responses of
// the active filter stages. The files are created before any audio is read and written after
// the run.
#pragma once

#include "pictures/canvas.h"
#include "pictures/spectrogram.h"
#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

class AdaptiveFilter;

extern const StageFamily kPicturesFamily;

Status report_pictures(const Config& c);
// The picture files of one run and the spectrogram's analysis. Files that were created and not
// written are removed by close (and when it goes).
class Pictures {
public:
    Pictures() = default;
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;
    ~Pictures() { close(); }

    // Creates the requested picture files (a picture that cannot be written fails the run before
    // any audio is read) and prepares the spectrogram.
    Status open(const Config& c);
    // Removes picture files that were not written and releases the spectrogram.
    void close();
    // Output frames as they are written (after the output shift), every output channel (the
    // output's `channels`, those the spectrogram was prepared for).
    void add(const ChannelBuffers& buf, size_t frames, int channels);
    // After the run: draws and writes the requested pictures, the response plot with the final
    // weights of the adaptive filter `adp` (null when it did not run); false after a failure (its
    // message printed).
    bool write(const Config& c, const AdaptiveFilter* adp);

private:
    bool write_spectrogram(const Config& c);
    bool write_plot(const Config& c, const AdaptiveFilter* adp);

    PictureFile spectrogram_file_;
    PictureFile plot_file_;
    Spectrogram spectrogram_;
    bool spectrogram_on_ = false;
};
