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
    if (c.input.bytes_per_second == 0)
        return 0;
    double frames = static_cast<double>(input_bytes) / c.input.bytes_per_second * c.output.sample_rate;
    return static_cast<uint64_t>(frames) * c.output.block_align;
}
