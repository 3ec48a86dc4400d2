#include <gtest/gtest.h>

#include "test_support.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "filters/resampler_family.h"

namespace {

Config parse(std::vector<const char*> words)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    return c;
}

}  // namespace

TEST(ResamplerOptions, WordsDefaultsAndClamps)
{
    struct Case {
        std::vector<const char*> words;
        int32_t on;
        uint32_t tap, freq;
        double db;
    } cases[] = {
        {{}, 0, 32767, 21200, -150.0},
        {{"-rsmp"}, 1, 32767, 21200, -150.0},
        {{"-rsmp_detail", "100", "-150", "21200"}, 1, 100, 21200, -150.0},
        {{"-rsmp_detail", "65535", "-120.5", "20000"}, 1, 65535, 20000, -120.5},
        {{"-rsmp_detail", "3", "-10", "-5"}, 1, 4, 0, -20.0},
        // no gigabyte tables: the taps stop at 147 x 8191
        {{"-rsmp_detail", "2000000000", "-300", "30000"}, 1, 1204077, 30000, -200.0},
        {{"-rsmp_detail", "1204078", "-150", "21200"}, 1, 1204077, 21200, -150.0},
    };
    for (const Case& k : cases) {
        const Config c = parse(k.words);
        const std::string what = k.words.empty() ? "defaults" : k.words[0] + std::string(" ") +
                                                                   (k.words.size() > 1 ? k.words[1] : "");
        EXPECT_EQ(c.settings.rsmp, k.on) << what;
        EXPECT_EQ(c.settings.rsmp_tap, k.tap) << what;
        EXPECT_EQ(c.settings.rsmp_freq, k.freq) << what;
        EXPECT_EQ(c.settings.rsmp_db, k.db) << what;
        EXPECT_EQ(c.settings.rsmp_in_rate, 48000u) << what;
        EXPECT_EQ(c.settings.rsmp_out_rate, 44100u) << what;
    }
}

TEST(ResamplerOptions, SetupRuleAndReport)
{
    Config c = parse({"-rsmp_detail", "1204077", "-200", "0"});
    derive_resampler(c);
    EXPECT_EQ(c.settings.rsmp_up, 147u);
    EXPECT_EQ(c.settings.rsmp_down, 160u);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(report_resampler(c));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nre-sampling: 48000 hz -> 44100 hz\n"
              "length = 1204077, loss = -200.000 db, cut off = 0 hz, up to 7056000 hz\n");

    Config off = parse({});
    derive_resampler(off);
    EXPECT_EQ(off.settings.rsmp_up, 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(report_resampler(off));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The stage made for a run: a setup it cannot run is refused with its message (no stage that
// would leave 48 kHz samples under a 44.1 kHz header); a good one converts blocks and drains.
TEST(ResamplerStage, MadeFromTheSettingsOrRefusedWithItsMessage)
{
    Config c = parse({"-rsmp_detail", "1001", "-100", "20000"});
    const StreamFormat stereo{.rate = 48000, .channels = 2};
    std::unique_ptr<Stage> stage;
    // without the setup rule the factors are missing
    Status made = kResamplerFamily.make({c, 512, 0, stereo}, stage);
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(made.message(), "\nThe re-sampler cannot run with these settings.\n");
    EXPECT_EQ(stage, nullptr);

    derive_resampler(c);
    made = kResamplerFamily.make({c, 512, 0, stereo}, stage);
    ASSERT_TRUE(made.ok()) << made.message();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(dynamic_cast<ResamplerStage*>(stage.get()), nullptr);

    ChannelBuffers buf, spare;
    buf.allocate(1024, 2);
    spare.allocate(1024, 2);
    const BlockContext ctx;
    auto pass = [&] {
        uint64_t total = 0;
        for (int i = 0; i < 4; ++i) {
            for (int ch = 0; ch < 2; ++ch)
                std::fill_n(buf.ch(ch), 500, 0.25);
            Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = 500, .channels = 2};
            stage->process(b);  // into the spare buffer
            EXPECT_LE(b.frames, 500u);
            total += b.frames;
        }
        // 2000 inputs: 1837.5 outputs lie before their end, 1837 come out
        EXPECT_EQ(total + stage->owed_output(), 1838u);
        for (size_t g; (g = stage->drain(buf, 2)) != 0;)
            total += g;
        EXPECT_EQ(stage->owed_output(), 1u);
        return total;
    };
    EXPECT_EQ(pass(), 1837u);
    stage->reset();
    EXPECT_EQ(stage->owed_output(), 0u);
    EXPECT_EQ(pass(), 1837u);

    Config off = parse({});
    std::unique_ptr<Stage> none;
    EXPECT_TRUE(kResamplerFamily.make({off, 512, 0, stereo}, none).ok());
    EXPECT_EQ(none, nullptr);
}
