// Tags of an output file: name and value pairs that a container stores beside its samples
// (FLAC's Vorbis comments), written into the file once it is complete.
#pragma once

#include <string>
#include <vector>

struct SoundTag {
    std::string name;   // upper case by custom ("REPLAYGAIN_TRACK_GAIN")
    std::string value;
};

// The ReplayGain tags of a file of integrated loudness `lufs` and true peak `true_peak_db`
// dBTP: the track gain to the -18 LUFS reference ("%+.2f dB"), the true peak as a linear
// value ("%.6f") and the reference loudness itself. `lufs` must be finite.
std::vector<SoundTag> replaygain_tags(double lufs, double true_peak_db);
