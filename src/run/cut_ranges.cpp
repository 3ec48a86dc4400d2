#include "run/cut_ranges.h"

void compute_ranges(Config& c)
{
    RunOptions& r = c.run;
    // one range over all data
    r.cut_count = 1;
    r.cut_offset[0] = c.input_data_offset;
    r.cut_size[0] = c.input_data_size;
    c.total_input_size = c.input_data_size;
}

uint64_t expected_output_size(const Config& c, uint64_t input_bytes)
{
    if (c.input == c.output)
        return input_bytes;
    if (c.input.block_align == 0)
        return 0;
    return output_frames(c, input_bytes / c.input.block_align) * c.output.block_align;
}

uint64_t output_frames(const Config& c, uint64_t input_frames)
{
    if (c.input.sample_rate == 0)
        return 0;
    const unsigned __int128 out = static_cast<unsigned __int128>(input_frames) * c.output.sample_rate / c.input.sample_rate;
    return static_cast<uint64_t>(out);
}

uint64_t input_frames_adding(const Config& c, uint64_t fed, uint64_t extra)
{
    const uint64_t in_rate = c.input.sample_rate, out_rate = c.output.sample_rate;
    if (in_rate == out_rate || out_rate == 0 || extra == 0)
        return extra;
    // the fewest inputs S with floor(S x out / in) >= target: S = ceil(target x in / out)
    const unsigned __int128 target = static_cast<unsigned __int128>(output_frames(c, fed)) + extra;
    const unsigned __int128 total = (target * in_rate + out_rate - 1) / out_rate;
    return static_cast<uint64_t>(total - fed);
}
