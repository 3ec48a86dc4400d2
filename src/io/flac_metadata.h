// The metadata of a FLAC file that a run keeps: its Vorbis comments, its pictures and its cue
// sheet (offsets in frames), read and written with libFLAC's metadata interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/sound_tags.h"

struct FlacPicture {
    uint32_t type = 0;  // front cover: 3
    std::string mime, description;
    uint32_t width = 0, height = 0, depth = 0, colors = 0;
    std::string data;
};

struct FlacCueIndex {
    uint64_t offset = 0;  // frames from the track's offset
    uint8_t number = 0;
};

struct FlacCueTrack {
    uint64_t offset = 0;  // frames from the start
    uint8_t number = 0;   // 170 (CD) or 255: the lead-out
    std::string isrc;
    bool audio = true, pre_emphasis = false;
    std::vector<FlacCueIndex> indices;
};

// The tracks of a cue sheet made of markers: FLAC numbers them up to 254 (255 is the lead-out).
constexpr size_t kMaxCueTracks = 254;

struct FlacCueSheet {
    std::string catalog;
    uint64_t lead_in = 0;
    bool is_cd = false;
    std::vector<FlacCueTrack> tracks;  // the lead-out last
    size_t markers_left_out = 0;        // of a sheet made of more markers than it takes
};

// A point of a seek table: a frame's first sample, its offset from the first frame's first byte
// and the samples it holds.
struct FlacSeekPoint {
    uint64_t sample = 0;
    uint64_t offset = 0;
    uint32_t frame_samples = 0;
};

// The bytes a seek table of `points` points takes in a file.
constexpr uint64_t flac_seek_table_size(uint64_t points) { return 4 + 18 * points; }

struct FlacMetadata {
    std::vector<SoundTag> comments;
    std::vector<FlacPicture> pictures;
    std::optional<FlacCueSheet> cuesheet;

    bool empty() const { return comments.empty() && pictures.empty() && !cuesheet; }
    // About the bytes the blocks take in a file.
    uint64_t size() const;
};

// Reads the metadata of the FLAC file `path`; false (and nothing read) when libFLAC cannot read
// its metadata.
bool read_flac_metadata(const std::string& path, FlacMetadata& out);

// Writes `meta` into the complete FLAC file open for reading and writing in `fd`, into the room
// of its PADDING block (the comments are added to those it has): 0, or the errno of the failure
// (ENOSPC: the room is too small; EINVAL: a cue sheet that FLAC does not take).
int write_flac_metadata(int fd, const FlacMetadata& meta);

// Puts a SEEKTABLE block of `points` (in order of their samples) behind STREAMINFO of the complete
// FLAC file open for reading and writing in `fd`, replacing any it has, into the room of its
// PADDING block: 0, or the errno of the failure as for write_flac_metadata.
int write_flac_seek_table(int fd, const std::vector<FlacSeekPoint>& points);
