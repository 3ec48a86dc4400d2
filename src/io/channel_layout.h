// Channel layouts: the speaker positions of a WAVE channel mask, the channels' names, the
// layout's name for the report and the loudness weight of every channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Inputs and outputs hold 1 to this many channels.
constexpr int kMaxChannels = 64;

// Mask bits of the speaker positions that the layouts here use.
constexpr uint32_t kSpeakerFrontLeft = 0x1;
constexpr uint32_t kSpeakerFrontRight = 0x2;
constexpr uint32_t kSpeakerFrontCentre = 0x4;
constexpr uint32_t kSpeakerLfe = 0x8;
constexpr uint32_t kSpeakerBackLeft = 0x10;
constexpr uint32_t kSpeakerBackRight = 0x20;
constexpr uint32_t kSpeakerSideLeft = 0x200;
constexpr uint32_t kSpeakerSideRight = 0x400;

// The speaker positions of `channels` channels in `mask` (0: none, the channels are discrete
// tracks). Channel i sits at the i-th set bit of the mask; channels beyond its bits have none.
class ChannelLayout {
public:
    ChannelLayout(int channels, uint32_t mask) : channels_(channels), mask_(mask) {}

    int channels() const { return channels_; }
    uint32_t mask() const { return mask_; }
    // The speaker bit of channel `ch`, 0 when it has no position.
    uint32_t speaker(int ch) const;
    // The index of the low-frequency channel, or -1.
    int lfe_channel() const;
    // "L", "R", "C", "LFE", "Ls", "Rs", ... or the channel's number from 1 without a position.
    std::string channel_name(int ch) const;
    // "5.1", "7.1", "quad", ...; "discrete" without positions, "mask 0x..." for other masks.
    std::string name() const;
    // The channel's weight in the loudness sum: 1.0 for the front channels, 1.41 for those at
    // the sides and behind, 0 for the LFE; every channel counts 1.0 without positions.
    double loudness_weight(int ch) const;

private:
    int channels_;
    uint32_t mask_;
};

// The number of speaker positions in `mask`.
int speaker_count(uint32_t mask);

// The layout that FLAC gives `channels` channels (1 to 8), as a mask, with the surround pairs
// at the sides as flac and ffmpeg read them; 0 for other counts.
uint32_t flac_channel_mask(int channels);

// The channel that linked stages leave out of the group that drives their gain, and that follows
// the group's gain: the LFE of more than two channels; -1 when there is none.
int link_follower(int channels, uint32_t mask);

// The loudness weights of more than two channels (ChannelLayout::loudness_weight); empty for one
// and two, which the loudness meter counts as it always has.
std::vector<double> loudness_weights(int channels, uint32_t mask);

// The report's " (5.1)" for more than two channels, otherwise nothing.
std::string layout_suffix(int channels, uint32_t mask);
