#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dither_model.h"
#include "dynamics/compressor_family.h"
#include "dynamics/dither_family.h"
#include "dynamics/meter.h"
#include "dynamics/normaliser.h"
#include "dynamics/normaliser_family.h"
#include "io/sample_codec.h"

namespace {

Config stereo_config()
{
    Config c;
    prepare_config(c);
    set_wave_format(c.input, 2, 44100, 16, 1);
    set_wave_format(c.output, 2, 44100, 16, 1);
    return c;
}

void fill(ChannelBuffers& buf, size_t frames, double left, double right)
{
    for (size_t i = 0; i < frames; ++i) {
        buf.ch(0)[i] = left;
        buf.ch(1)[i] = right;
    }
}

std::unique_ptr<Stage> make(const StageFamily& family, const Config& c, size_t block_frames = 256,
                            uint32_t seed = 0)
{
    std::unique_ptr<Stage> stage;
    const Status s = family.make(StageSetup{c, block_frames, seed, stream_format_of(c.output)}, stage);
    EXPECT_TRUE(s.ok()) << s.message();
    return stage;
}

// Runs `stage` over the first `frames` frames of `buf` as the chain would (in place: these stages
// keep the rate).
void run(Stage& stage, ChannelBuffers& buf, size_t frames, const BlockContext& ctx = BlockContext{})
{
    ChannelBuffers spare;
    Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = frames, .channels = 2};
    stage.process(b);
}

}  // namespace

TEST(CompressorFamily, StageOnlyWithComp)
{
    Config c = stereo_config();
    EXPECT_EQ(make(kCompressorFamily, c), nullptr);
    c.settings.comp_on = 1;
    c.settings.comp_threshold = -40.0;
    c.settings.comp_ratio = 10.0;
    c.settings.comp_attack = 0.0;
    std::unique_ptr<Stage> comp = make(kCompressorFamily, c);
    ASSERT_NE(comp, nullptr);
    ChannelBuffers buf;
    buf.allocate(64, 2);
    fill(buf, 64, 0.9, -0.9);
    run(*comp, buf, 64);
    EXPECT_LT(buf.ch(0)[63], 0.9);
    EXPECT_EQ(buf.ch(1)[63], -buf.ch(0)[63]);
}

TEST(NormaliserFamily, MeasuresInItsPassThenAppliesTheGains)
{
    Config c = stereo_config();
    EXPECT_EQ(make(kNormaliserFamily, c), nullptr);  // no normaliser: no stage
    ChannelBuffers buf;
    buf.allocate(8, 2);
    struct Case {
        int mode;
        Pass pass;
        double peak;             // channel 0's peak after the step
        double abs_sum, sq_sum;  // channel 0's sums after the step
    };
    const Case cases[] = {
        {kNormalPeak, Pass::training, 0.0, 0.0, 0.0},  // a training pass ends before it
        {kNormalPeak, Pass::measuring, 0.5, 0.0, 0.0},
        {kNormalAverage, Pass::measuring, 0.5, 4.0, 0.0},
        {kNormalRms, Pass::measuring, 0.5, 0.0, 2.0},
    };
    for (const Case& k : cases) {
        c.settings.normal_mode = k.mode;
        std::unique_ptr<Stage> stage = make(kNormaliserFamily, c);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->pass_needed(), Pass::measuring);
        const auto& normaliser = dynamic_cast<NormaliserStage&>(*stage);
        fill(buf, 8, 0.5, -0.25);
        run(*stage, buf, 8, BlockContext{.pass = k.pass});
        // measuring leaves the samples as they are
        EXPECT_EQ(buf.ch(0)[7], 0.5) << k.mode;
        EXPECT_EQ(buf.ch(1)[7], -0.25) << k.mode;
        EXPECT_EQ(normaliser.sums().peak(0), k.peak) << k.mode;
        EXPECT_EQ(normaliser.sums().abs_sum(0), k.abs_sum) << k.mode;
        EXPECT_EQ(normaliser.sums().sq_sum(0), k.sq_sum) << k.mode;
    }

    // the peak normaliser's gains from its measuring pass, applied in the writing pass without
    // the limiter
    c.settings.normal_mode = kNormalPeak;
    c.settings.normal_db = 0.0;
    c.settings.normal_link = 0;
    std::unique_ptr<Stage> stage = make(kNormaliserFamily, c);
    const auto& normaliser = dynamic_cast<NormaliserStage&>(*stage);
    fill(buf, 8, 0.5, -0.25);
    run(*stage, buf, 8, BlockContext{.pass = Pass::measuring});
    EXPECT_EQ(normaliser.gain(0), 1.0);  // until the pass ends
    testing::internal::CaptureStderr();
    stage->end_pass(Pass::measuring, 8);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("gain: L =  2.000, R =  4.000\n"), std::string::npos);
    stage->reset();  // the writing pass keeps the gains
    fill(buf, 8, 0.5, -0.25);
    run(*stage, buf, 8);
    EXPECT_EQ(buf.ch(0)[7], 1.0);
    EXPECT_EQ(buf.ch(1)[7], -1.0);

    // the limiter after the gains of the average and RMS normalisers
    for (int mode : {kNormalAverage, kNormalRms}) {
        c.settings.normal_mode = mode;
        std::unique_ptr<Stage> limited = make(kNormaliserFamily, c);
        fill(buf, 8, 0.5, -0.25);
        run(*limited, buf, 8, BlockContext{.pass = Pass::measuring});
        testing::internal::CaptureStderr();
        limited->end_pass(Pass::measuring, 8);
        testing::internal::GetCapturedStderr();
        fill(buf, 8, 0.5, -0.25);
        run(*limited, buf, 8);
        EXPECT_LT(buf.ch(0)[7], 1.0) << mode;
        EXPECT_EQ(buf.ch(1)[7], -buf.ch(0)[7]) << mode;
    }
}

TEST(NormaliserFamily, AverageAndRmsReportTheLimiterAfterMeasuring)
{
    for (int mode : {kNormalPeak, kNormalAverage, kNormalRms}) {
        Config c = stereo_config();
        c.settings.normal_mode = mode;
        std::unique_ptr<Stage> stage = make(kNormaliserFamily, c);
        ASSERT_NE(stage, nullptr);
        ChannelBuffers buf;
        buf.allocate(2, 2);
        buf.ch(0)[0] = 0.5;
        buf.ch(0)[1] = -0.5;
        buf.ch(1)[0] = buf.ch(1)[1] = 0.0;
        run(*stage, buf, 2, BlockContext{.pass = Pass::measuring});
        testing::internal::CaptureStderr();
        stage->end_pass(Pass::measuring, 2);
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines.find("limiter after normalizer:\n") != std::string::npos, mode != kNormalPeak) << lines;
        EXPECT_EQ(dynamic_cast<NormaliserStage&>(*stage).gain(0), 2.0) << mode;
    }
}

// Every pass starts the generator from the seed the run gave the stage: the passes repeat each
// other and follow the model of that seed.
TEST(DitherFamily, EveryPassStartsFromTheRunsSeed)
{
    Config c = stereo_config();
    EXPECT_EQ(make(kDitherFamily, c), nullptr);
    c.settings.dither_on = 1;
    c.settings.dither_amp = 0.5;
    const uint32_t seed = 4711;
    std::unique_ptr<Stage> stage = make(kDitherFamily, c, 300, seed);
    ASSERT_NE(stage, nullptr);
    ChannelBuffers buf;
    buf.allocate(300, 2);
    for (int pass = 0; pass < 2; ++pass) {
        stage->reset();
        tk::DitherModel model(seed);
        for (int block = 0; block < 3; ++block) {
            fill(buf, 300, 12.0, -40.0);
            run(*stage, buf, 300);
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < 300; ++i)
                    ASSERT_NEAR(buf.ch(ch)[i], model.step(ch == 0 ? 12.0 : -40.0, ch, 0.5), 1e-9)
                        << "pass " << pass << " block " << block << " ch " << ch << " frame " << i;
        }
    }
}
