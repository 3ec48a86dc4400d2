// The channel layout of a sound file read or written through libsndfile: its channel map
// (SFC_GET_CHANNEL_MAP_INFO, SFC_SET_CHANNEL_MAP_INFO) as a WAVE channel mask, and FLAC's from
// its channel-mask comment or its fixed layouts.
#pragma once

#include <cstdint>
#include <string>

typedef struct sf_private_tag SNDFILE;

// The channel mask of the file libsndfile opened in `sf`, of libsndfile format `format` and
// `channels` channels. A FLAC stream's is read from its metadata on `fd` or, with `fd` -1, from
// `bytes`, its first bytes (read_flac_channel_mask). Other formats' is the positions of
// libsndfile's channel map when they stand in the order of a WAVE mask, else 0 (no positions).
// Mono and stereo at their usual positions give 0, as they always have.
uint32_t sound_file_channel_mask(SNDFILE* sf, int format, int channels, int fd, const std::string& bytes);

// Gives the file that libsndfile writes in `sf` (format `format`, nothing written yet) the
// layout of `mask` where its container holds one (CAF and AIFF, for the layouts of libsndfile's
// table; a side pair as the surround pair where the table has no such layout) and the mask is
// not mono or stereo at the usual positions. Other layouts leave the file without one.
void set_sound_file_channel_map(SNDFILE* sf, int format, int channels, uint32_t mask);
