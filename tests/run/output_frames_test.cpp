#include <gtest/gtest.h>

#include "stage/settings.h"
#include "run/cut_ranges.h"

namespace {

Config formats(unsigned in_rate, unsigned in_bits, unsigned out_rate, unsigned out_bits)
{
    Config c;
    prepare_config(c);
    set_wave_format(c.input, 2, in_rate, in_bits, 1);
    set_wave_format(c.output, 2, out_rate, out_bits, 1);
    return c;
}

}  // namespace

// Frame counts are exact integers: 48000 to 44100 Hz gives floor(S x 147 / 160), the same rate
// the same count, whatever the length.
TEST(OutputFrames, ExpectedSizesAndTailFeedsAreExact)
{
    const Config rs = formats(48000, 16, 44100, 16);
    for (uint64_t s : {0ull, 1ull, 100ull, 160ull, 222ull, 3680ull, 4800ull, 28800000ull, 1ull << 40}) {
        EXPECT_EQ(output_frames(rs, s), s / 160 * 147 + s % 160 * 147 / 160) << s;
        EXPECT_EQ(expected_output_size(rs, s * 4 + 3), output_frames(rs, s) * 4) << s;
    }
    const Config wide = formats(44100, 16, 44100, 24);
    for (uint64_t s : {0ull, 1ull, 3680ull, 44100ull * 600, 1ull << 40})
        EXPECT_EQ(expected_output_size(wide, s * 4), s * 6) << s;

    // tail silence: enough input frames for exactly `extra` more output frames
    for (uint64_t fed : {0ull, 1ull, 100ull, 159ull, 4800ull, 48001ull})
        for (uint64_t extra : {0ull, 1ull, 147ull, 441ull}) {
            const uint64_t more = input_frames_adding(rs, fed, extra);
            EXPECT_EQ(output_frames(rs, fed + more), output_frames(rs, fed) + extra) << fed << " " << extra;
            if (more > 0) {
                EXPECT_LT(output_frames(rs, fed + more - 1), output_frames(rs, fed) + extra) << fed << " " << extra;
            }
        }
    EXPECT_EQ(input_frames_adding(wide, 123, 441), 441u);
}
