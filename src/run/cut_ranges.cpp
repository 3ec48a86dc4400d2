/*
 * Turns the requested cuts, in seconds or bytes, into frame-aligned ranges within the input's
 * data, and converts sizes between input and output. compute_ranges stores the ranges and totals
 * in the Config and must run before range_offset_bytes reads them. The size estimates rest on
 * output_frames, which scales by the two rates and rounds down; input_frames_adding inverts it.
 */
#include "run/cut_ranges.h"

#include "config/time_count.h"
#include "dynamics/normaliser_family.h"
#include "io/sample_format_family.h"
#include "io/wave_header.h"

uint64_t capped_time_count(double per_second, double seconds)
{
    constexpr uint64_t kFar = 100000000000000;  // times any block align still fits 64 bits
    const uint64_t n = time_to_count(per_second, seconds);
    // With a 16-bit block align the largest product is 10^14 x 65535, about 6.6 x 10^18, below the
    // 64-bit limit of about 1.8 x 10^19.
    return n > kFar ? kFar : n;
}

void compute_ranges(Config& c)
{
    RunOptions& r = c.run;
    FilterSettings& s = c.settings;
    const WaveFormat& in = c.input;
    // a stream whose header could not tell its size has no end to limit the ranges to
    const bool open_ended = r.input_stream && !r.raw_input && is_unknown_data_size(c.input_data_size);
    // Taking the data offset off the maximum keeps the sum in range_offset_bytes from wrapping.
    const uint64_t S = open_ended ? UINT64_MAX - c.input_data_offset : c.input_data_size;
    const uint64_t a = in.block_align ? in.block_align : 1;

    // cut_end[0] comes in as seconds before the end and is overwritten with a time from the start:
    // 5 in 60 s of data becomes 55. A second call would subtract again, so this runs once per
    // Config, ahead of the conversion to bytes.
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
            r.cut_offset[k] = capped_time_count(in.sample_rate, r.cut_start[k]) * a;
            r.cut_size[k] = capped_time_count(in.sample_rate, r.cut_end[k] - r.cut_start[k]) * a;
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
    c.total_input_frames = 0;
    for (int k = 0; k < r.cut_count; ++k) {
        // For 16-bit stereo 1003 bytes give 250 frames, so 1000 bytes. The count is compared with
        // S / a before multiplying, so the product cannot wrap and the result stays within S.
        auto whole = [&](uint64_t bytes) {
            const uint64_t frames = bytes / frame;
            return frames > S / a ? S : frames * a;
        };
        const uint64_t offset = whole(r.cut_offset[k]);
        uint64_t size = whole(r.cut_size[k]);
        if (size > S - offset)
            size = S - offset;
        r.cut_data_offset[k] = offset;
        r.cut_data_bytes[k] = size;
        r.cut_first_frame[k] = offset / a;
        r.cut_frames[k] = size / a;
        // A sum smaller than one of its parts has wrapped, which open-ended ranges can cause; the
        // total then stays at the maximum.
        const uint64_t total = c.total_input_size + size;
        c.total_input_size = total < size ? UINT64_MAX : total;
        c.total_input_frames += r.cut_frames[k];
    }

    if (s.split_active) {
        if (s.split_time[0] != 0.0)
            s.split_limit = capped_time_count(in.bytes_per_second, s.split_time[0]);
        normaliser_switch_off(s, "splitting");
    }
}

uint64_t range_offset_bytes(const Config& c, int k)
{
    return c.input_data_offset + c.run.cut_data_offset[k];
}

uint64_t expected_output_size(const Config& c, uint64_t input_bytes)
{
    if (c.input == c.output)
        return input_bytes;
    if (c.input.block_align == 0)
        return 0;
    return output_frames(c, input_bytes / c.input.block_align) * c.output.block_align;
}

FileBytes output_file_bytes(const Config& c, uint64_t sample_bytes)
{
    return container_file_bytes(output_container(c), encoder_settings(c), c.output, sample_bytes);
}

uint64_t output_frames(const Config& c, uint64_t input_frames)
{
    if (c.input.sample_rate == 0)
        return 0;
    // The product is taken in 128 bits, as frames times rate can pass 64. From 48000 to 44100 Hz,
    // 100 frames give 91.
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
    // From 48000 to 44100 Hz with 100 fed and 10 extra, the target is 91 + 10 = 101, the total 110
    // and the result 10. Converting the 10 alone would give 11, as it ignores the fraction left
    // over from the frames already fed.
    const unsigned __int128 total = (target * in_rate + out_rate - 1) / out_rate;
    return static_cast<uint64_t>(total - fed);
}
