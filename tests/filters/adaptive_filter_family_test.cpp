#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "test_support.h"
#include "filters/adaptive_filter_family.h"

namespace {

Config parse(std::vector<const char*> words)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    return c;
}

}  // namespace

TEST(AdpOptions, WordsDefaultsAndClamps)
{
    struct Case {
        std::vector<const char*> words;
        int32_t on;
        double level;
        uint32_t tap, delay, train;
        double db;
    } cases[] = {
        {{}, 0, 0.0, 127, 50, 0, -100.0},
        {{"-adp", "0.3"}, 1, 0.3, 127, 50, 0, -100.0},
        {{"-adp", "1.5"}, 1, 1.0, 127, 50, 0, -100.0},
        {{"-adp", "-2"}, 1, 0.0, 127, 50, 0, -100.0},
        {{"-adp_detail", "0.5", "255", "20", "7", "-60"}, 1, 0.5, 255, 20, 7, -60.0},
        {{"-adp_detail", "3", "2", "0", "-1", "-10"}, 1, 1.0, 4, 1, 0, -20.0},
        {{"-adp_detail", "-3", "9999", "9999", "61", "-300"}, 1, 0.0, 8191, 5000, 60, -200.0},
        // integer arguments read the number before the point; the last option wins
        {{"-adp_detail", "0.5", "31.9", "20.5", "2.7", "-40", "-adp", "0.25"}, 1, 0.25, 31, 20, 2, -40.0},
    };
    for (const auto& k : cases) {
        const Config c = parse(k.words);
        const std::string what = k.words.empty() ? "defaults" : k.words[0];
        const FilterSettings& s = c.settings;
        EXPECT_EQ(s.adp, k.on) << what;
        EXPECT_EQ(s.adp_level, k.level) << what;
        EXPECT_EQ(s.adp_tap, k.tap) << what;
        EXPECT_EQ(s.adp_delay, k.delay) << what;
        EXPECT_EQ(s.adp_train, k.train) << what;
        EXPECT_EQ(s.adp_db, k.db) << what;
    }
}

// The stage made for a run: a delay the history cannot hold is refused with its message; the
// end of the training keeps the trained weights and a reset forgets them.
TEST(AdpStage, MadeFromTheSettingsTrainedAndReset)
{
    Config c = parse({"-adp_detail", "0.5", "31", "5000", "0", "-100"});
    const StreamFormat stereo{.rate = 8000, .channels = 2};
    c.input.sample_rate = 4000000000u;  // 5 s at this rate: more history than any run holds
    std::unique_ptr<Stage> stage;
    Status made = kAdpFamily.make({c, 4096, 0, stereo}, stage);
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(made.message(), "\nNot enough memory for the delay of the ADP filter.\n");
    EXPECT_EQ(stage, nullptr);

    c = parse({"-adp_detail", "0.5", "31", "1", "0", "-100"});
    c.input.sample_rate = 8000;
    made = kAdpFamily.make({c, 4096, 0, stereo}, stage);
    ASSERT_TRUE(made.ok()) << made.message();
    const auto* adp = dynamic_cast<const AdaptiveFilterStage*>(stage.get());
    ASSERT_NE(adp, nullptr);
    EXPECT_EQ(adp->filter().channels(), 2);
    EXPECT_EQ(adp->filter().length(), 31u);
    EXPECT_EQ(stage->pass_needed(), Pass::writing);  // a training of 0 s: none

    // a tone on both channels trains both predictors
    ChannelBuffers buf, spare;
    buf.allocate(4096, 2);
    spare.allocate(4096, 2);
    const BlockContext ctx{.pass = Pass::training};
    auto run = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < 4096; ++i)
                buf.ch(ch)[i] = 0.5 * std::cos(2 * M_PI * 440.0 * i / 8000.0);
        Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = 4096, .channels = 2};
        stage->process(b);
    };
    run();
    const std::vector<double> trained(adp->filter().weights(1), adp->filter().weights(1) + 31);
    EXPECT_NE(trained, std::vector<double>(31, 0.0));
    stage->end_pass(Pass::training, 4096);
    EXPECT_EQ(std::vector<double>(adp->filter().weights(1), adp->filter().weights(1) + 31), trained);
    // the trained filter starts from an empty history: the first sample passes unchanged, and
    // once its window is full the tone is removed at once
    run();
    EXPECT_EQ(buf.ch(0)[0], 0.5);
    for (size_t i = 100; i < 200; ++i)
        ASSERT_LT(std::fabs(buf.ch(1)[i]), 0.01) << i;
    stage->reset();
    EXPECT_EQ(std::vector<double>(adp->filter().weights(1), adp->filter().weights(1) + 31),
              std::vector<double>(31, 0.0));

    Config off = parse({});
    std::unique_ptr<Stage> none;
    EXPECT_TRUE(kAdpFamily.make({off, 4096, 0, stereo}, none).ok());
    EXPECT_EQ(none, nullptr);
}

// The training pass lasts -adp_detail's seconds of input, counted in whole frames of the
// header's byte rate: the pass ends once more frames than these are consumed.
TEST(AdpStage, AsksForATrainingPassOfItsSeconds)
{
    struct Case {
        const char* train;
        WaveFormat in;
        bool trains;
        uint64_t frames;
    } cases[] = {
        {"0", wave_format(2, 44100, 16, 1), false, 0},
        {"2", wave_format(2, 44100, 16, 1), true, 88200},
        {"7", wave_format(1, 48000, 24, 1), true, 336000},
        {"1", wave_format(2, 8000, 8, 1), true, 8000},
    };
    for (const Case& k : cases) {
        Config c = parse({"-adp_detail", "0.5", "31", "1", k.train, "-100"});
        c.input = k.in;
        std::unique_ptr<Stage> stage;
        ASSERT_TRUE(kAdpFamily.make({c, 256, 0, stream_format_of(k.in)}, stage).ok());
        EXPECT_EQ(stage->pass_needed(), k.trains ? Pass::training : Pass::writing) << k.train;
        EXPECT_EQ(stage->training_frames(), k.frames) << k.train;
    }
}
