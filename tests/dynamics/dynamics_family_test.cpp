#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynamics/compressor.h"
#include "dynamics/compressor_family.h"
#include "dynamics/meter.h"
#include "dynamics/normaliser.h"
#include "dynamics/normaliser_family.h"

namespace {

Config stereo_config()
{
    Config c;
    prepare_config(c);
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

}  // namespace

// Without -comp only the limiter gets rings: the compressor step then changes nothing even
// if its switch were set later, and the limiter is ready for the applying pass.
TEST(CompressorFamily, InitAllocatesTheLimiterAlwaysAndTheCompressorOnlyWhenOn)
{
    Config c = stereo_config();
    std::string error;
    ASSERT_TRUE(kCompressorFamily.init(c, 256, error)) << error;
    ChannelBuffers buf;
    buf.allocate(64);
    fill(buf, 64, 0.9, -0.9);
    comp_process(44100, buf, 64, 2, -40.0, 10.0, 0.0, 0.0, kCompCompressor);
    EXPECT_EQ(buf.ch(0)[63], 0.9);
    comp_process(44100, buf, 64, 2, -40.0, 10.0, 0.0, 0.0, kCompLimiter);
    EXPECT_LT(buf.ch(0)[63], 0.9);
    EXPECT_EQ(buf.ch(1)[63], -buf.ch(0)[63]);
    kCompressorFamily.free();
}

TEST(NormaliserFamily, EachPassTypeMetersOrApplies)
{
    Config c = stereo_config();
    std::string error;
    ASSERT_TRUE(kCompressorFamily.init(c, 256, error)) << error;
    FilterSettings& s = c.settings;
    const double gain[2] = {2.0, 4.0};
    ChannelBuffers buf;
    buf.allocate(8);
    struct Case {
        int pass;
        double left, right;          // samples after the step
        double abs_sum, sq_sum;      // channel 0 meters after the step
    };
    const Case cases[] = {
        {kNormalOff, 0.5, -0.25, 0.0, 0.0},
        {kNormalPeak, 0.5, -0.25, 0.0, 0.0},
        {kNormalAverage, 0.5, -0.25, 4.0, 0.0},
        {kNormalRms, 0.5, -0.25, 0.0, 2.0},
        {kNormalApply, 1.0, -1.0, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        meter_reset();
        fill(buf, 8, 0.5, -0.25);
        s.normal_comp_on = 0;
        normaliser_process(s, buf, 8, 2, 44100, k.pass, gain);
        EXPECT_EQ(buf.ch(0)[7], k.left) << k.pass;
        EXPECT_EQ(buf.ch(1)[7], k.right) << k.pass;
        double sums[2];
        meter_get_abs_sum(sums);
        EXPECT_EQ(sums[0], k.abs_sum) << k.pass;
        meter_get_sq_sum(sums);
        EXPECT_EQ(sums[0], k.sq_sum) << k.pass;
    }
    // the limiter after the gains, when the loop switched it on
    fill(buf, 8, 0.5, -0.25);
    s.normal_comp_on = 1;
    normaliser_process(s, buf, 8, 2, 44100, kNormalApply, gain);
    EXPECT_LT(buf.ch(0)[7], 1.0);
    EXPECT_EQ(buf.ch(1)[7], -buf.ch(0)[7]);
    kCompressorFamily.free();
}

TEST(NormaliserFamily, AverageAndRmsSwitchTheLimiterOnAfterMeasuring)
{
    WaveFormat in;
    set_wave_format(in, 2, 44100, 16, 1);
    for (int mode : {kNormalPeak, kNormalAverage, kNormalRms}) {
        Config c = stereo_config();
        c.settings.normal_mode = mode;
        meter_reset();
        const std::vector<double> x = {0.5, -0.5};
        meter_peak_add(x.data(), 2, 0);
        meter_abs_add(x.data(), 2, 0);
        meter_sq_add(x.data(), 2, 0);
        double gain[2];
        testing::internal::CaptureStderr();
        normaliser_measured(c.settings, gain, 8, in);
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.settings.normal_comp_on, mode != kNormalPeak) << mode;
        EXPECT_EQ(lines.find("limiter after normalizer:\n") != std::string::npos, mode != kNormalPeak) << lines;
        EXPECT_EQ(gain[0], 2.0) << mode;
    }
}
