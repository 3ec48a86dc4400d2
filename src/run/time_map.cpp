#include "run/time_map.h"

#include <algorithm>

#include "config/time_count.h"
#include "run/cut_ranges.h"

namespace {

// a * b / c rounded to nearest, without overflow for any frame count
uint64_t scale(uint64_t a, uint64_t b, uint64_t c)
{
    if (b == c || c == 0)
        return a;
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b + c / 2;
    const unsigned __int128 q = p / c;
    return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

}  // namespace

TimeMap::TimeMap(uint32_t input_rate, uint32_t output_rate, std::vector<Range> ranges)
    : in_rate_(input_rate), out_rate_(output_rate), ranges_(std::move(ranges))
{
}

TimeMap::TimeMap(const Config& c) : in_rate_(c.input.sample_rate), out_rate_(c.output.sample_rate)
{
    const RunOptions& r = c.run;
    if (r.cut_active)
        for (int k = 0; k < r.cut_count && k < kMaxCuts; ++k)
            ranges_.push_back(Range{r.cut_first_frame[k], r.cut_frames[k]});
}

void TimeMap::drop(uint64_t first, uint64_t frames)
{
    if (frames == 0)
        return;
    if (!drops_.empty() && drops_.back().first + drops_.back().frames == first)
        drops_.back().frames += frames;
    else
        drops_.push_back(Range{first, frames});
}

std::optional<uint64_t> TimeMap::output_frame(uint64_t frame) const
{
    std::optional<uint64_t> joined;
    if (ranges_.empty())
        joined = frame;
    uint64_t before = 0;
    for (size_t i = 0; i < ranges_.size() && !joined; ++i) {
        const Range& k = ranges_[i];
        if (frame >= k.first && frame - k.first < k.frames)
            joined = before + (frame - k.first);
        before += k.frames;
    }
    if (!joined)
        return std::nullopt;
    // the frames dropped before it no longer count; a dropped frame has no output frame
    uint64_t kept = *joined;
    for (const Range& d : drops_) {
        if (*joined < d.first)
            break;
        if (*joined - d.first < d.frames)
            return std::nullopt;
        kept -= d.frames;
    }
    return scale(kept, out_rate_, in_rate_);
}

uint64_t TimeMap::input_frame(uint64_t frame) const
{
    uint64_t joined = scale(frame, in_rate_, out_rate_);
    // the frames dropped up to it come in front of it
    for (const Range& d : drops_) {
        if (d.first > joined)
            break;
        joined += d.frames;
    }
    if (ranges_.empty())
        return joined;
    for (const Range& k : ranges_) {
        if (joined < k.frames)
            return k.first + joined;
        joined -= k.frames;
    }
    return ranges_.back().first + ranges_.back().frames;
}

uint64_t TimeMap::output_length(uint64_t frames) const { return scale(frames, out_rate_, in_rate_); }

uint64_t output_shift_frames(const Config& c)
{
    uint64_t shift = std::min<uint64_t>(time_to_count(c.output.sample_rate, c.settings.shift_msec * 0.001), 4294967295u);
    // a shift past the input's length gives silence of that length: no more is fed than that
    if ((!endless_reading(c) || c.stream_ends_at_data) && c.output.block_align)
        shift = std::min(shift, c.expected_output_size / c.output.block_align);
    return shift;
}
