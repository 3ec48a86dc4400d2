// The metadata of a run's input, whatever its container: a WAVE file's chunks, a FLAC file's
// comments, pictures and cue sheet; and the mapping of the tags between the two by name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "io/flac_metadata.h"
#include "io/wave_metadata.h"

struct SoundMetadata {
    WaveMetadata wave;
    FlacMetadata flac;

    bool empty() const { return wave.empty() && flac.empty(); }
};

// Every container's tags in one list: a libsndfile input's strings (AIFF, CAF, Ogg, MP3, ...)
// are read into `flac.comments` by their Vorbis comment names, and a libsndfile output takes its
// strings from there.
//
// Gives each container the tags the other one read: a WAVE input's INFO tags (and its bext
// description, when there is no comment) become comments of a FLAC output, a FLAC input's
// comments INFO tags of a WAVE output (INAM <-> TITLE, IART <-> ARTIST, ICMT <-> COMMENT, ...;
// names without a counterpart stay where they are).
void map_tags_between_containers(SoundMetadata& meta);

// Gives each container the markers the other one read: a WAVE input's cue points (libsndfile's
// too) become a FLAC output's cue sheet, one track per marker in the order of their positions
// (numbered from 1, at most 254; not a CD sheet), and a FLAC input's cue sheet tracks cue points
// of a WAVE output at each track's index 1 (its first index when it has none), labelled "Track
// NN" by the track's number, with the track's ISRC as the note when it has one. Positions stay
// input frames: the time map moves them into each file.
void map_markers_between_containers(SoundMetadata& meta);

// The names -meta takes: the tag names (title, artist, album, date, comment, genre,
// tracknumber, copyright, software, license) and the bext fields (description, originator,
// originator_reference, origination_date, origination_time).
bool is_meta_key(std::string_view key);
// Sets or replaces one of them in both containers; a bext field makes a bext where there is none.
void set_meta(SoundMetadata& meta, const std::string& key, const std::string& value);

// libsndfile's strings (SF_STR_TITLE, ...), each of one tag of the mapping.
std::span<const int> sound_file_strings();
// The Vorbis comment name of libsndfile's string `string` ("TITLE"); null for none.
const char* comment_name_of_string(int string);
// libsndfile's string of a comment named `name` (any letter case); 0 for a name without one.
int string_of_comment(std::string_view name);
