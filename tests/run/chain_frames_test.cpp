#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "filters/adaptive_filter_family.h"
#include "filters/resampler_family.h"
#include "run/chain.h"

namespace {

// A run's settings for a float input (full scale 1 in and out), with the output format that the
// walk of the order gives.
Config config_of(const std::vector<const char*>& words, unsigned channels, unsigned rate, uint64_t frames)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    c.input = wave_format(channels, rate, 64, 3);
    c.total_input_size = frames * c.input.block_align;
    derive_resampler(c);
    StreamFormat out;
    EXPECT_TRUE(output_format(c, out).ok());
    c.output = wave_format_of(out);
    return c;
}

// Channel ch of the tone at time t (seconds).
double tone(int ch, double t)
{
    return 0.5 * std::sin(2.0 * M_PI * 440.0 * t + ch);
}

void fill_tone(ChannelBuffers& buf, int channels, size_t from, size_t n, double rate)
{
    for (int ch = 0; ch < channels; ++ch)
        for (size_t i = 0; i < n; ++i)
            buf.ch(ch)[i] = tone(ch, static_cast<double>(from + i) / rate);
}

// Output frames for `inputs` input frames over a whole pass.
uint64_t pass_outputs(uint64_t inputs, uint64_t in_rate, uint64_t out_rate)
{
    return inputs * out_rate / in_rate;
}

}  // namespace

// A stage that changes the rate writes into the spare buffer: the block then counts the
// output's frames in the output's channels, tells the input frames it took, and the drain gives
// the rest of the pass.
TEST(ChainFrames, ARateChangeHandsTheOutputsFramesOnAndTheDrainTheRest)
{
    struct Case {
        std::vector<const char*> words;
        unsigned in_channels, in_rate;
        int out_channels;
        unsigned out_rate;
        double mix;  // the share of channel 0 in the output's channel 0
    };
    const Case cases[] = {
        {{"-rsmp"}, 2, 48000, 2, 44100, 1.0},
        {{"-rsmp", "-mix", "0.5"}, 2, 48000, 1, 44100, 0.5},
        {{"-rate", "96000"}, 2, 48000, 2, 96000, 1.0},
        {{"-rate", "22050", "-mix", "0.3"}, 2, 44100, 1, 22050, 0.3},
        {{"-rate", "44100"}, 1, 48000, 1, 44100, 1.0},
    };
    const size_t block = 1000;
    const size_t blocks = 7;
    for (const Case& k : cases) {
        const std::string what = std::string(k.words[0]) + " " + k.words.back();
        const Config c = config_of(k.words, k.in_channels, k.in_rate, block * blocks);
        ASSERT_EQ(c.output.sample_rate, k.out_rate) << what;
        Chain chain(c);
        ASSERT_TRUE(chain.build(block).ok()) << what;
        ChannelBuffers buf, spare;
        buf.allocate(3 * block, 2);
        spare.allocate(3 * block, 2);
        chain.reset();
        uint64_t out = 0;
        std::vector<double> left;  // channel 0 of the output
        for (size_t i = 0; i < blocks; ++i) {
            fill_tone(buf, static_cast<int>(k.in_channels), i * block, block, k.in_rate);
            const BlockContext ctx;
            Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = block};
            EXPECT_EQ(chain.process(b, nullptr), block) << what;
            EXPECT_EQ(b.taken, block) << what;
            EXPECT_EQ(b.channels, k.out_channels) << what;
            EXPECT_FALSE(b.split) << what;
            out += b.frames;
            left.insert(left.end(), buf.ch(0), buf.ch(0) + b.frames);
            // what the stages owe for the input so far lies before its end
            EXPECT_EQ(out + chain.owed_output(),
                      ((i + 1) * block * uint64_t{k.out_rate} + k.in_rate - 1) / k.in_rate)
                << what;
        }
        for (size_t n; (n = chain.drain(buf, spare, BlockContext{})) != 0;) {
            out += n;
            left.insert(left.end(), buf.ch(0), buf.ch(0) + n);
        }
        EXPECT_EQ(out, pass_outputs(block * blocks, k.in_rate, k.out_rate)) << what;
        // output frame j is the tone at time j / out_rate (away from its abrupt start and end)
        const size_t margin = 200;
        ASSERT_EQ(left.size(), out);
        for (size_t j = margin; j + margin < left.size(); ++j) {
            const double t = static_cast<double>(j) / k.out_rate;
            const double want = k.in_channels == 1 ? tone(0, t) : k.mix * tone(0, t) + (1.0 - k.mix) * tone(1, t);
            ASSERT_NEAR(left[j], want, 1e-4) << what << " frame " << j;
        }
    }
}

// At a split the chain takes the input before the split point only; the output file ends once
// the stages' owed output for it is out.
TEST(ChainFrames, ASplitBeforeTheResamplerCountsTheInputUpToIt)
{
    Config c = config_of({"-rsmp", "-splitkbyte", "1"}, 2, 48000, 4000);
    c.settings.split_limit = 1000 * c.input.block_align;  // 1000 input frames a file
    Chain chain(c);
    ASSERT_TRUE(chain.build(1500).ok());
    ChannelBuffers buf, spare;
    buf.allocate(3000, 2);
    spare.allocate(3000, 2);
    chain.reset();
    SplitState st;
    BlockContext ctx;
    fill_tone(buf, 2, 0, 1500, 48000);
    Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = 1500};
    EXPECT_EQ(chain.process(b, &st), 1000u);  // the loop carries the last 500
    EXPECT_TRUE(b.split);
    EXPECT_EQ(b.taken, 1000u);
    // 1000 inputs at 48 kHz: 918.75 outputs lie before their end, the first 919 in this file
    EXPECT_EQ(b.frames + chain.owed_output(), 919u);
    EXPECT_LT(b.frames, 919u);
}

// A normaliser's measuring pass ends after its stage, which takes the result at the end of the
// pass; in the writing pass its true-peak limiter holds frames back, which count as taken, and
// gives them in its drain through the rate converter.
TEST(ChainFrames, TheMeasuringPassEndsAtTheNormaliserAndItsHeldFramesComeInTheDrain)
{
    const size_t block = 4800, blocks = 10;
    const Config c = config_of({"-normal_lufs", "-16", "-rate", "44100"}, 2, 48000, block * blocks);
    Chain chain(c);
    ASSERT_TRUE(chain.build(block).ok());
    EXPECT_TRUE(chain.needs(Pass::measuring));
    EXPECT_FALSE(chain.needs(Pass::training));
    ChannelBuffers buf, spare;
    buf.allocate(2 * block, 2);
    spare.allocate(2 * block, 2);

    chain.reset();
    const BlockContext measuring{.pass = Pass::measuring};
    for (size_t i = 0; i < blocks; ++i) {
        fill_tone(buf, 2, i * block, block, 48000);
        Block b{.buf = buf, .spare = spare, .ctx = measuring, .frames = block};
        chain.process(b, nullptr);
        EXPECT_EQ(b.frames, block);  // before the rate converter
        EXPECT_EQ(b.taken, block);
    }
    testing::internal::CaptureStderr();
    chain.end_pass(Pass::measuring, block * blocks);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("gain(loudness): L = R = "), std::string::npos) << lines;

    chain.reset();
    uint64_t out = 0, held = 0;
    for (size_t i = 0; i < blocks; ++i) {
        fill_tone(buf, 2, i * block, block, 48000);
        const BlockContext writing;
        Block b{.buf = buf, .spare = spare, .ctx = writing, .frames = block};
        chain.process(b, nullptr);
        EXPECT_EQ(b.taken, block);
        held += b.held_back;
        out += b.frames;
    }
    EXPECT_GT(held, 0u);  // the limiter's look-ahead
    for (size_t n; (n = chain.drain(buf, spare, BlockContext{})) != 0;)
        out += n;
    EXPECT_EQ(out, pass_outputs(block * blocks, 48000, 44100));
}

// The adaptive filter's training pass ends its blocks after the filter, before the rate
// changes; at its end the filter keeps its weights while the other stages start afresh.
TEST(ChainFrames, ATrainingBlockEndsAtTheAdaptiveFilter)
{
    const size_t block = 2000;
    const Config c = config_of({"-adp_detail", "0.5", "31", "1", "1", "-100", "-rsmp"}, 2, 48000, 10 * block);
    Chain chain(c);
    ASSERT_TRUE(chain.build(block).ok());
    EXPECT_TRUE(chain.needs(Pass::training));
    EXPECT_FALSE(chain.needs(Pass::measuring));
    EXPECT_EQ(chain.training_frames(), 48000u);  // one second
    const AdaptiveFilterStage* adp = chain.find<AdaptiveFilterStage>();
    ASSERT_NE(adp, nullptr);
    ChannelBuffers buf, spare;
    buf.allocate(2 * block, 2);
    spare.allocate(2 * block, 2);

    chain.reset();
    const BlockContext training{.pass = Pass::training};
    fill_tone(buf, 2, 0, block, 48000);
    Block b{.buf = buf, .spare = spare, .ctx = training, .frames = block};
    chain.process(b, nullptr);
    EXPECT_EQ(b.frames, block);  // not resampled
    EXPECT_EQ(b.taken, block);
    EXPECT_EQ(chain.owed_output(), 0u);
    const std::vector<double> trained(adp->filter().weights(0), adp->filter().weights(0) + 31);
    EXPECT_NE(trained, std::vector<double>(31, 0.0));

    chain.end_pass(Pass::training, block);
    EXPECT_EQ(std::vector<double>(adp->filter().weights(0), adp->filter().weights(0) + 31), trained);
    const BlockContext writing;
    fill_tone(buf, 2, 0, block, 48000);
    Block w{.buf = buf, .spare = spare, .ctx = writing, .frames = block};
    chain.process(w, nullptr);
    EXPECT_EQ(w.taken, block);
    EXPECT_EQ(w.frames + chain.owed_output(), (block * 147 + 159) / 160);  // resampled now
}
