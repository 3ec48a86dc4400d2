#include <gtest/gtest.h>

#include "run/time_map.h"

// Input frames to output frames and back: the cut ranges joined in their order (a frame cut
// away has no output frame), the rate change rounding to the nearest frame.
TEST(TimeMap, CutRangesAndRates)
{
    struct Case {
        uint32_t in, out;
        std::vector<TimeMap::Range> ranges;
        uint64_t input;
        std::optional<uint64_t> output;
    } cases[] = {
        {48000, 48000, {}, 0, 0},
        {48000, 48000, {}, 123456, 123456},
        {48000, 44100, {}, 48000, 44100},
        {48000, 44100, {}, 264000, 242550},
        {44100, 48000, {}, 1, 1},  // 1.088 rounds to 1
        {48000, 48000, {{1000, 500}}, 999, std::nullopt},
        {48000, 48000, {{1000, 500}}, 1000, 0},
        {48000, 48000, {{1000, 500}}, 1499, 499},
        {48000, 48000, {{1000, 500}}, 1500, std::nullopt},
        // ranges joined in the order given, an earlier part of the input after a later one
        {48000, 48000, {{5000, 100}, {1000, 200}}, 1050, 150},
        {48000, 24000, {{5000, 100}, {1000, 200}}, 1050, 75},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out << ", frame " << k.input);
        const TimeMap map(k.in, k.out, k.ranges);
        EXPECT_EQ(map.output_frame(k.input), k.output);
        if (k.output && k.in == k.out) {
            EXPECT_EQ(map.input_frame(*k.output), k.input);
        }
    }
    // past the last range: its end
    EXPECT_EQ(TimeMap(48000, 48000, {{1000, 500}}).input_frame(900), 1500u);
    EXPECT_EQ(TimeMap(48000, 44100, {}).output_length(480000), 441000u);
}

// Frames the silence detector drops from the joined stream: a frame among them has no output
// frame, those behind them move back, and an output frame maps to the first kept input frame
// behind every drop before it; with cut ranges and a rate change too.
TEST(TimeMap, DroppedFramesMoveTimeBehindThem)
{
    struct Case {
        uint32_t in, out;
        std::vector<TimeMap::Range> ranges, drops;
        uint64_t input;
        std::optional<uint64_t> output;
    } cases[] = {
        {8000, 8000, {}, {{0, 4000}}, 3999, std::nullopt},
        {8000, 8000, {}, {{0, 4000}}, 4000, 0},
        {8000, 8000, {}, {{100, 50}, {150, 50}, {1000, 10}}, 99, 99},
        {8000, 8000, {}, {{100, 50}, {150, 50}, {1000, 10}}, 199, std::nullopt},  // two drops back to back
        {8000, 8000, {}, {{100, 50}, {150, 50}, {1000, 10}}, 200, 100},
        {8000, 8000, {}, {{100, 50}, {150, 50}, {1000, 10}}, 1009, std::nullopt},
        {8000, 8000, {}, {{100, 50}, {150, 50}, {1000, 10}}, 1010, 900},
        {8000, 16000, {}, {{100, 50}}, 150, 200},
        // drops count in the joined stream: the range from 5000 is its frames 0 to 99
        {8000, 8000, {{5000, 100}, {1000, 200}}, {{50, 60}}, 5049, 49},
        {8000, 8000, {{5000, 100}, {1000, 200}}, {{50, 60}}, 5099, std::nullopt},
        {8000, 8000, {{5000, 100}, {1000, 200}}, {{50, 60}}, 1009, std::nullopt},
        {8000, 8000, {{5000, 100}, {1000, 200}}, {{50, 60}}, 1010, 50},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out << ", frame " << k.input);
        TimeMap map(k.in, k.out, k.ranges);
        EXPECT_FALSE(map.has_drops());
        for (const TimeMap::Range& d : k.drops)
            map.drop(d.first, d.frames);
        map.drop(100000, 0);  // nothing dropped
        EXPECT_TRUE(map.has_drops());
        EXPECT_EQ(map.output_frame(k.input), k.output);
        if (k.output && k.in == k.out) {
            EXPECT_EQ(map.input_frame(*k.output), k.input);
        }
    }
}
