// Where the input's moments land in the output: the cut ranges join the parts of the input that
// a run reads, the silence detector drops parts of that joined stream, the rate change scales
// what is left, the output shift drops the output's first frames, and each output file (split
// or not) starts at a frame of that output with its head space.
// Frames of the output are counted as the chain gives them, the frames the shift drops among
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stage/settings.h"

class TimeMap {
public:
    struct Range {
        uint64_t first = 0, frames = 0;  // input frames
    };
    // `ranges` empty: the whole input in one piece.
    TimeMap(uint32_t input_rate, uint32_t output_rate, std::vector<Range> ranges);
    // The run's map: its cut ranges and its rates.
    explicit TimeMap(const Config& c);

    // The output frame of input frame `frame`; none when it is cut away.
    std::optional<uint64_t> output_frame(uint64_t frame) const;
    // The input frame that output frame `frame` is made of (the end of the last range beyond it).
    uint64_t input_frame(uint64_t frame) const;
    // A length of input frames in output frames, rounded.
    uint64_t output_length(uint64_t frames) const;
    uint32_t output_rate() const { return out_rate_; }

    // `frames` frames of the joined stream (the cut ranges' frames one behind the other) from
    // its frame `first` on were dropped (by the silence detector), behind every earlier drop.
    void drop(uint64_t first, uint64_t frames);
    bool has_drops() const { return !drops_.empty(); }

private:
    uint32_t in_rate_, out_rate_;
    std::vector<Range> ranges_;
    std::vector<Range> drops_;  // in the joined stream, in order
};

// The output frames that the shift drops at the start of a run's output (-shift).
uint64_t output_shift_frames(const Config& c);

// One output file within the run's output: the output frame of its first sample, how many it
// holds (UINT64_MAX: not known yet) and its head space.
struct FileSpan {
    uint64_t first = 0;
    uint64_t frames = UINT64_MAX;
    uint64_t head = 0;
};
