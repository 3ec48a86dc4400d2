// The format of the stream on one link of the chain: what a stage takes and what it hands on.
#pragma once

#include <cstdint>

#include "stage/settings.h"

struct StreamFormat {
    uint32_t rate = 0;
    int channels = 0;
    // Speaker positions of the channels (WAVE channel mask bits); 0: the usual ones for the
    // count (mono, or left and right), and none (discrete tracks) for more than two.
    uint32_t layout = 0;
    // The samples as stored where that matters (the input's, and the output's from the exit
    // scaling on): bits per sample and format tag (1 integer, 3 float, 6/7 G.711).
    unsigned bits = 0;
    unsigned tag = 0;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// The format of a WAVE input's stream: its rate, channels and samples (the sub-format of an
// extensible header as the tag).
inline StreamFormat stream_format_of(const WaveFormat& f)
{
    return StreamFormat{.rate = f.sample_rate,
                        .channels = f.channels,
                        .layout = f.channel_mask,
                        .bits = f.bits_per_sample,
                        .tag = effective_tag(f)};
}

// The WAVE format that holds the stream's samples.
inline WaveFormat wave_format_of(const StreamFormat& f)
{
    WaveFormat w = wave_format(static_cast<unsigned>(f.channels), f.rate, f.bits, f.tag);
    w.channel_mask = f.layout;
    return w;
}
