// The channel mask of a FLAC stream whose layout is not FLAC's own for its channel count: the
// Vorbis comment WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x... that flac and ffmpeg write and read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/sound_tags.h"

// The comment's name (Vorbis comment names compare without case).
inline constexpr char kChannelMaskTag[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// True when `name` is that comment's name: a stream's layout, which a run reads into its format
// and writes from the output's, not a tag it keeps.
bool is_channel_mask_tag(const std::string& name);

// The comment that a FLAC output of `channels` channels in `mask` carries: none when FLAC's own
// layout for the count is the mask (and for mono and stereo without a mask); "0x0000" for
// discrete tracks of more than two channels, which FLAC would otherwise give positions.
std::vector<SoundTag> flac_layout_comments(int channels, uint32_t mask);

// The mask of a FLAC stream of `channels` channels whose metadata is read from the file on `fd`
// (from its start, without moving its read position), or, with `fd` -1, from `bytes`, the
// stream's first bytes. The comment's mask when it has a valid one (no more positions than
// channels); else FLAC's own layout for 3 to 8 channels and 0 for one or two.
uint32_t read_flac_channel_mask(int channels, int fd, const std::string& bytes);
