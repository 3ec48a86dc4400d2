#include "io/channel_layout.h"

#include <bit>
#include <cstdio>

namespace {

struct SpeakerName {
    uint32_t bit;
    const char* name;
};

// The short names of the speaker positions, in the mask's order of bits.
const SpeakerName kSpeakerNames[] = {
    {0x1, "L"},       {0x2, "R"},       {0x4, "C"},       {0x8, "LFE"},     {0x10, "Lb"},    {0x20, "Rb"},
    {0x40, "Lc"},     {0x80, "Rc"},     {0x100, "Cb"},    {0x200, "Ls"},    {0x400, "Rs"},   {0x800, "Tc"},
    {0x1000, "Tfl"},  {0x2000, "Tfc"},  {0x4000, "Tfr"},  {0x8000, "Tbl"},  {0x10000, "Tbc"}, {0x20000, "Tbr"},
};

struct LayoutName {
    uint32_t mask;
    const char* name;
};

const LayoutName kLayoutNames[] = {
    {0x4, "mono"},   {0x3, "stereo"}, {0xB, "2.1"},  {0x7, "3.0"},    {0x107, "4.0"},  {0x33, "quad"},
    {0x603, "quad"}, {0x37, "5.0"},   {0x607, "5.0"}, {0x3F, "5.1"},   {0x60F, "5.1"},  {0x70F, "6.1"},
    {0x13F, "6.1"},  {0x637, "7.0"},  {0x63F, "7.1"},
};

}  // namespace

int speaker_count(uint32_t mask) { return std::popcount(mask); }

uint32_t ChannelLayout::speaker(int ch) const
{
    uint32_t m = mask_;
    for (int i = 0; m != 0; ++i) {
        const uint32_t bit = m & (~m + 1u);
        if (i == ch)
            return bit;
        m &= m - 1u;
    }
    return 0;
}

int ChannelLayout::lfe_channel() const
{
    if ((mask_ & kSpeakerLfe) == 0)
        return -1;
    const int ch = std::popcount(mask_ & (kSpeakerLfe - 1u));
    return ch < channels_ ? ch : -1;
}

std::string ChannelLayout::channel_name(int ch) const
{
    const uint32_t bit = speaker(ch);
    // without side channels the back pair are the surrounds
    const bool back_are_surround = (mask_ & (kSpeakerSideLeft | kSpeakerSideRight)) == 0;
    if (back_are_surround && bit == kSpeakerBackLeft)
        return "Ls";
    if (back_are_surround && bit == kSpeakerBackRight)
        return "Rs";
    for (const SpeakerName& s : kSpeakerNames)
        if (s.bit == bit)
            return s.name;
    return std::to_string(ch + 1);
}

std::string ChannelLayout::name() const
{
    if (mask_ == 0)
        return "discrete";
    for (const LayoutName& l : kLayoutNames)
        if (l.mask == mask_ && speaker_count(mask_) == channels_)
            return l.name;
    char text[32];
    std::snprintf(text, sizeof text, "mask 0x%X", static_cast<unsigned>(mask_));
    return text;
}

double ChannelLayout::loudness_weight(int ch) const
{
    const uint32_t bit = speaker(ch);
    if (bit == 0)
        return 1.0;
    if (bit == kSpeakerLfe)
        return 0.0;
    constexpr uint32_t kFront = 0x1 | 0x2 | 0x4 | 0x40 | 0x80;
    return (bit & kFront) != 0 ? 1.0 : 1.41;
}

uint32_t flac_channel_mask(int channels)
{
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x607;
    case 6: return 0x60F;
    case 7: return 0x70F;
    case 8: return 0x63F;
    default: return 0;
    }
}

std::string layout_suffix(int channels, uint32_t mask)
{
    return channels > 2 ? " (" + ChannelLayout(channels, mask).name() + ")" : std::string();
}

std::vector<double> loudness_weights(int channels, uint32_t mask)
{
    std::vector<double> weights;
    if (channels <= 2)
        return weights;
    const ChannelLayout layout(channels, mask);
    for (int ch = 0; ch < channels; ++ch)
        weights.push_back(layout.loudness_weight(ch));
    return weights;
}

int link_follower(int channels, uint32_t mask) { return channels > 2 ? ChannelLayout(channels, mask).lfe_channel() : -1; }
