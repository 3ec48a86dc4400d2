#include "io/sndfile_channel_map.h"

#include <sndfile.h>

#include <iterator>
#include <vector>

#include "io/channel_layout.h"
#include "io/channel_mask_tags.h"

namespace {

// libsndfile's position of each bit of a WAVE mask, in the mask's order; the front three as
// its WAVE and CAF tables name them.
constexpr int kMapOfBit[] = {
    SF_CHANNEL_MAP_LEFT,                  // 0x1
    SF_CHANNEL_MAP_RIGHT,                 // 0x2
    SF_CHANNEL_MAP_CENTER,                // 0x4
    SF_CHANNEL_MAP_LFE,                   // 0x8
    SF_CHANNEL_MAP_REAR_LEFT,             // 0x10
    SF_CHANNEL_MAP_REAR_RIGHT,            // 0x20
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,  // 0x40
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, // 0x80
    SF_CHANNEL_MAP_REAR_CENTER,           // 0x100
    SF_CHANNEL_MAP_SIDE_LEFT,             // 0x200
    SF_CHANNEL_MAP_SIDE_RIGHT,            // 0x400
    SF_CHANNEL_MAP_TOP_CENTER,            // 0x800
    SF_CHANNEL_MAP_TOP_FRONT_LEFT,        // 0x1000
    SF_CHANNEL_MAP_TOP_FRONT_CENTER,      // 0x2000
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT,       // 0x4000
    SF_CHANNEL_MAP_TOP_REAR_LEFT,         // 0x8000
    SF_CHANNEL_MAP_TOP_REAR_CENTER,       // 0x10000
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,        // 0x20000
};

// The mask bit of a libsndfile position, 0 for one that a WAVE mask has no bit for.
uint32_t bit_of_map(int position)
{
    switch (position) {
    case SF_CHANNEL_MAP_FRONT_LEFT: return kSpeakerFrontLeft;
    case SF_CHANNEL_MAP_FRONT_RIGHT: return kSpeakerFrontRight;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_FRONT_CENTER: return kSpeakerFrontCentre;
    default: break;
    }
    for (int b = 0; b < static_cast<int>(std::size(kMapOfBit)); ++b)
        if (kMapOfBit[b] == position)
            return 1u << b;
    return 0;
}

// The libsndfile map of the positions of `mask`, one per channel; empty when the mask does not
// give every channel a position.
std::vector<int> map_of_mask(int channels, uint32_t mask)
{
    std::vector<int> map;
    for (int b = 0; b < static_cast<int>(std::size(kMapOfBit)); ++b)
        if ((mask & (1u << b)) != 0)
            map.push_back(kMapOfBit[b]);
    if (static_cast<int>(map.size()) != channels || speaker_count(mask) != channels)
        map.clear();
    return map;
}

bool set_map(SNDFILE* sf, std::vector<int>& map)
{
    return !map.empty() &&
           sf_command(sf, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
}

// Mono and stereo at their usual positions, which every reader assumes.
bool usual_positions(int channels, uint32_t mask)
{
    return channels <= 2 && (mask == 0 || mask == flac_channel_mask(channels));
}

}  // namespace

uint32_t sound_file_channel_mask(SNDFILE* sf, int format, int channels, int fd, const std::string& bytes)
{
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return read_flac_channel_mask(channels, fd, bytes);
    if (channels <= 0 || channels > kMaxChannels)
        return 0;
    std::vector<int> map(static_cast<size_t>(channels));
    if (sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
        return 0;
    // a WAVE mask holds positions in the order of its bits, one channel each
    uint32_t mask = 0;
    for (const int position : map) {
        const uint32_t bit = bit_of_map(position);
        if (bit == 0 || bit <= mask)  // above every bit before it
            return 0;
        mask |= bit;
    }
    return usual_positions(channels, mask) ? 0 : mask;
}

void set_sound_file_channel_map(SNDFILE* sf, int format, int channels, uint32_t mask)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    // discrete tracks (mask 0) make a file without a layout
    if ((major != SF_FORMAT_CAF && major != SF_FORMAT_AIFF) || usual_positions(channels, mask) || mask == 0)
        return;
    std::vector<int> map = map_of_mask(channels, mask);
    if (set_map(sf, map))
        return;
    // the containers' surround pair stands for the side pair of a layout without a back pair
    constexpr uint32_t kSides = kSpeakerSideLeft | kSpeakerSideRight;
    constexpr uint32_t kBacks = kSpeakerBackLeft | kSpeakerBackRight;
    if ((mask & kSides) != kSides || (mask & kBacks) != 0)
        return;
    for (int& position : map)
        if (position == SF_CHANNEL_MAP_SIDE_LEFT || position == SF_CHANNEL_MAP_SIDE_RIGHT)
            position = position == SF_CHANNEL_MAP_SIDE_LEFT ? SF_CHANNEL_MAP_REAR_LEFT : SF_CHANNEL_MAP_REAR_RIGHT;
    set_map(sf, map);
}
