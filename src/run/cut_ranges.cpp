#include "run/cut_ranges.h"

#include "io/wave_header.h"

uint64_t truncated_product(double count, double seconds)
{
    const double v = count * seconds;
    if (!(v > 0.0))
        return 0;
    constexpr double kFar = 1e14;  // times any block align still fits 64 bits
    return v >= kFar ? static_cast<uint64_t>(kFar) : static_cast<uint64_t>(v);
}

void compute_ranges(Config& c)
{
    RunOptions& r = c.run;
    FilterSettings& s = c.settings;
    const WaveFormat& in = c.input;
    // a stream whose header could not tell its size has no end to limit the ranges to
    const bool open_ended = r.input_stream && !r.raw_input && is_unknown_data_size(c.input_data_size);
    const uint64_t S = open_ended ? UINT64_MAX - c.input_data_offset : c.input_data_size;
    const uint64_t a = in.block_align ? in.block_align : 1;

    if (r.cut_active && r.cuttail) {
        const double end = in.bytes_per_second ? static_cast<double>(c.input_data_size) / in.bytes_per_second - r.cut_end[0] : 0.0;
        r.cut_end[0] = end > 0.0 ? end : 0.0;
    }
    if (r.cut_active && !r.cut_in_bytes) {
        for (int k = 0; k < r.cut_count; ++k) {
            // times before the start of the data (possible in hours:minutes:seconds form) are 0
            r.cut_start[k] = r.cut_start[k] > 0.0 ? r.cut_start[k] : 0.0;
            r.cut_end[k] = r.cut_end[k] > 0.0 ? r.cut_end[k] : 0.0;
            if (r.cut_start[k] > r.cut_end[k])
                r.cut_end[k] = r.cut_start[k];
            r.cut_offset[k] = truncated_product(in.sample_rate, r.cut_start[k]) * a;
            r.cut_size[k] = truncated_product(r.cut_end[k] - r.cut_start[k], in.sample_rate) * a;
        }
    }
    if (!r.cut_active) {
        r.cut_count = 1;
        r.cut_offset[0] = 0;
        r.cut_size[0] = c.input_data_size;
    }

    // whole frames, limited to the data, then absolute; compared as size > S - offset so that
    // no sum can wrap
    uint64_t frame = static_cast<uint64_t>(in.bits_per_sample / 8u) * in.channels;
    if (frame == 0)
        frame = 1;
    c.total_input_size = 0;
    for (int k = 0; k < r.cut_count; ++k) {
        auto whole = [&](uint64_t bytes) {
            const uint64_t frames = bytes / frame;
            return frames > S / a ? S : frames * a;
        };
        const uint64_t offset = whole(r.cut_offset[k]);
        uint64_t size = whole(r.cut_size[k]);
        if (size > S - offset)
            size = S - offset;
        r.cut_offset[k] = c.input_data_offset + offset;
        r.cut_size[k] = size;
        const uint64_t total = c.total_input_size + size;
        c.total_input_size = total < size ? UINT64_MAX : total;
    }

    if (s.split_active) {
        if (s.split_time[0] != 0.0)
            s.split_limit = truncated_product(in.bytes_per_second, s.split_time[0]);
        s.normal_mode = 0;
    }
}

uint64_t expected_output_size(const Config& c, uint64_t input_bytes)
{
    if (c.input == c.output)
        return input_bytes;
    if (c.input.bytes_per_second == 0)
        return 0;
    const double seconds = static_cast<double>(input_bytes) / c.input.bytes_per_second;
    return truncated_product(c.output.sample_rate, seconds) * c.output.block_align;
}
