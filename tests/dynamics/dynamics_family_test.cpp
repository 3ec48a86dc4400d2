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
    const Status s = family.make(StageSetup{c, block_frames, seed}, stage);
    EXPECT_TRUE(s.ok()) << s.message();
    return stage;
}

// Runs `stage` over the first `frames` frames of `buf` as the chain would.
void run(Stage& stage, ChannelBuffers& buf, size_t frames, const BlockContext& ctx = BlockContext{})
{
    Block b{.buf = buf, .ctx = ctx, .frames = frames, .channels = 2, .out_frames = frames};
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

TEST(NormaliserFamily, EachPassTypeMetersOrApplies)
{
    Config c = stereo_config();
    EXPECT_EQ(make(kNormaliserFamily, c), nullptr);  // no normaliser: no stage
    ChannelBuffers buf;
    buf.allocate(8, 2);
    struct Case {
        int pass;
        double left, right;          // samples after the step
        double abs_sum, sq_sum;      // channel 0 sums after the step
    };
    const Case cases[] = {
        {kNormalOff, 0.5, -0.25, 0.0, 0.0},
        {kNormalPeak, 0.5, -0.25, 0.0, 0.0},
        {kNormalAverage, 0.5, -0.25, 4.0, 0.0},
        {kNormalRms, 0.5, -0.25, 0.0, 2.0},
        {kNormalApply, 1.0, -1.0, 0.0, 0.0},
    };
    // the peak normaliser applies its gains without the limiter
    c.settings.normal_mode = kNormalPeak;
    std::unique_ptr<Stage> stage = make(kNormaliserFamily, c);
    ASSERT_NE(stage, nullptr);
    const auto& normaliser = dynamic_cast<NormaliserStage&>(*stage);
    BlockContext ctx;
    ctx.normal_gain[0] = 2.0;
    ctx.normal_gain[1] = 4.0;
    for (const Case& k : cases) {
        stage->reset();
        fill(buf, 8, 0.5, -0.25);
        ctx.normal_mode = k.pass;
        run(*stage, buf, 8, ctx);
        EXPECT_EQ(buf.ch(0)[7], k.left) << k.pass;
        EXPECT_EQ(buf.ch(1)[7], k.right) << k.pass;
        EXPECT_EQ(normaliser.sums().abs_sum(0), k.abs_sum) << k.pass;
        EXPECT_EQ(normaliser.sums().sq_sum(0), k.sq_sum) << k.pass;
    }
    // the limiter after the gains of the average and RMS normalisers
    for (int mode : {kNormalAverage, kNormalRms}) {
        c.settings.normal_mode = mode;
        std::unique_ptr<Stage> limited = make(kNormaliserFamily, c);
        fill(buf, 8, 0.5, -0.25);
        ctx.normal_mode = kNormalApply;
        run(*limited, buf, 8, ctx);
        EXPECT_LT(buf.ch(0)[7], 1.0) << mode;
        EXPECT_EQ(buf.ch(1)[7], -buf.ch(0)[7]) << mode;
    }
}

TEST(NormaliserFamily, AverageAndRmsReportTheLimiterAfterMeasuring)
{
    WaveFormat in;
    set_wave_format(in, 2, 44100, 16, 1);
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
        BlockContext ctx;
        ctx.normal_mode = mode;
        run(*stage, buf, 2, ctx);
        Meter peaks(2);
        peaks.add_peak(buf.ch(0), 2, 0);
        double gain[2];
        testing::internal::CaptureStderr();
        normaliser_measured(c.settings, gain, 8, in, peaks, dynamic_cast<NormaliserStage&>(*stage));
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines.find("limiter after normalizer:\n") != std::string::npos, mode != kNormalPeak) << lines;
        EXPECT_EQ(gain[0], 2.0) << mode;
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
