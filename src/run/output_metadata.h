// The metadata that an output file gets: the input's, with every position moved by the time map
// into the file's span (markers and loops outside it, or cut away, are dropped), the broadcast
// extension's time reference that of the file's first sample at the output rate, and the run's
// line in its coding history.
#pragma once

#include <string>

#include "io/flac_metadata.h"
#include "io/wave_metadata.h"
#include "run/time_map.h"
#include "stage/settings.h"

WaveMetadata file_metadata(const WaveMetadata& in, const TimeMap& map, const FileSpan& span, const WaveFormat& out);

// The same for a FLAC file of `total` frames (head and tail space included): the comments and
// pictures as they are, the cue sheet's tracks and indices moved (a track that the file starts
// inside starts with it), its lead-out at the file's end. A sheet whose offsets are no longer
// on CD frames is no CD sheet any more.
FlacMetadata file_metadata(const FlacMetadata& in, const TimeMap& map, const FileSpan& span, uint64_t total,
                           const WaveFormat& out);

// The line of a coding history (EBU R 98) that a run adds for its output format.
std::string coding_history_line(const WaveFormat& out);
