// The metadata of a run's input, whatever its container: a WAVE file's chunks, a FLAC file's
// comments, pictures and cue sheet.
#pragma once

#include "io/flac_metadata.h"
#include "io/wave_metadata.h"

struct SoundMetadata {
    WaveMetadata wave;
    FlacMetadata flac;

    bool empty() const { return wave.empty() && flac.empty(); }
};
