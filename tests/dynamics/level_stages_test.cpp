#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "stage/settings.h"
#include "dynamics/auto_dc_offset.h"
#include "dynamics/dc_offset.h"
#include "dynamics/fade.h"
#include "dynamics/sine.h"
#include "run/chain.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

WaveFormat fmt(unsigned ch, unsigned rate, unsigned bits, unsigned tag = 1)
{
    WaveFormat f;
    set_wave_format(f, ch, rate, bits, tag);
    return f;
}

}  // namespace

TEST(DcOffset, AddsTheValueToEverySample)
{
    std::vector<double> x = {0.0, -3.0, 100.5};
    dc_offset_add(x.data(), x.size(), 2.5);
    EXPECT_EQ(x, (std::vector<double>{2.5, -0.5, 103.0}));
    dc_offset_add(x.data(), 0, 7.0);  // empty block: nothing
    EXPECT_EQ(x[0], 2.5);
}

TEST(AutoDcOffset, ConstantInputIsZeroFromTheFirstBlock)
{
    AutoDcOffset offset(fmt(2, 1000, 16), 5);
    ChannelBuffers buf;
    buf.allocate(64, 2);
    for (int block = 0; block < 3; ++block) {
        for (size_t i = 0; i < 64; ++i) {
            buf.ch(0)[i] = 0.25;
            buf.ch(1)[i] = -0.125;
        }
        offset.process(buf, 64);
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(buf.ch(0)[i], 0.0) << "block " << block << " sample " << i;
            ASSERT_EQ(buf.ch(1)[i], 0.0) << "block " << block << " sample " << i;
        }
    }
    EXPECT_DOUBLE_EQ(offset.offset(0), 0.25);
    EXPECT_DOUBLE_EQ(offset.offset(1), -0.125);
}

TEST(AutoDcOffset, MeasurementFreezesOnceTheWindowIsFullAndRestartsOnReset)
{
    // window: 5 s at 10 Hz = 50 samples; blocks of 30: the first two are measured (the second
    // runs past the window), the third is only corrected
    AutoDcOffset offset(fmt(1, 10, 16), 5);
    ChannelBuffers buf;
    buf.allocate(30, 2);
    auto block = [&](double v) {
        for (size_t i = 0; i < 30; ++i)
            buf.ch(0)[i] = v;
        offset.process(buf, 30);
    };
    block(0.1);
    EXPECT_NEAR(buf.ch(0)[0], 0.0, 1e-15);
    block(0.3);  // mean over 60 samples is 0.2
    EXPECT_NEAR(buf.ch(0)[0], 0.1, 1e-15);
    block(0.5);  // frozen at 0.2
    EXPECT_NEAR(buf.ch(0)[0], 0.3, 1e-15);
    EXPECT_NEAR(offset.offset(0), 0.2, 1e-15);
    EXPECT_EQ(offset.offset(1), 0.0);  // mono: the second channel stays 0

    offset.reset();
    EXPECT_EQ(offset.offset(0), 0.0);
    block(0.5);  // measured again from the start
    EXPECT_NEAR(buf.ch(0)[0], 0.0, 1e-15);
}

TEST(AutoDcOffset, TheWindowEndsExactlyAtItsLength)
{
    // 5 s at 10 Hz: a window of 50 samples. A block that starts at sample 49 is still measured,
    // one that starts at sample 50 is not.
    AutoDcOffset offset(fmt(1, 10, 16), 5);
    ChannelBuffers buf;
    buf.allocate(64, 2);
    auto block = [&](size_t n, double v) {
        for (size_t i = 0; i < n; ++i)
            buf.ch(0)[i] = v;
        offset.process(buf, n);
    };

    block(49, 0.0);
    block(10, 0.59);  // measured: the mean of 59 samples is 0.1
    EXPECT_NEAR(offset.offset(0), 0.1, 1e-15);

    offset.reset();
    block(25, 0.1);
    block(25, 0.1);  // the window is full
    block(10, 0.7);  // not measured: corrected by the frozen 0.1
    EXPECT_NEAR(offset.offset(0), 0.1, 1e-15);
    EXPECT_NEAR(buf.ch(0)[0], 0.6, 1e-15);
}

TEST(AutoDcOffset, ResultLines)
{
    AutoDcOffset offset(fmt(1, 100, 16), 5);
    ChannelBuffers buf;
    buf.allocate(10, 2);
    for (size_t i = 0; i < 10; ++i)
        buf.ch(0)[i] = 0.1;
    offset.process(buf, 10);
    testing::internal::CaptureStderr();
    offset.print_result();
    std::string err = testing::internal::GetCapturedStderr();
    // 0.1 is 20 dB below full scale; the correction is -0.1 x 32767 input units; the silent
    // right channel of a mono input shows an infinite distance
    EXPECT_EQ(err, "\nauto DC offset: L =  20.000 dB (-3276.70), R =     inf dB (0.00)\n");
}

TEST(AutoDcOffset, ResultLineNamesChannelsBeyondTwoByNumber)
{
    AutoDcOffset offset(fmt(3, 100, 16), 5);
    ChannelBuffers buf;
    buf.allocate(10, 3);
    for (size_t i = 0; i < 10; ++i) {
        buf.ch(0)[i] = 0.1;
        buf.ch(2)[i] = -0.01;
    }
    offset.process(buf, 10);
    EXPECT_NEAR(buf.ch(2)[0], 0.0, 1e-15);  // the third channel is corrected too
    testing::internal::CaptureStderr();
    offset.print_result();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\nauto DC offset: L =  20.000 dB (-3276.70), R =     inf dB (0.00), 3 =  40.000 dB (327.67)\n");
}

TEST(Sine, ZeroDbAtNinetyDegreesIsAFullScaleCosine)
{
    SineSynth sines(1);
    const int32_t freq[] = {1000};
    const double db[] = {0.0};
    const int32_t phase[] = {90};
    std::vector<double> x(441, 0.0);
    sines.add(x.data(), x.size(), 44100, 0, 1, freq, db, phase);
    for (size_t j = 0; j < x.size(); ++j)
        ASSERT_NEAR(x[j], std::cos(2 * kPi * 1000.0 * j / 44100.0), 1e-12) << j;
    EXPECT_DOUBLE_EQ(x[0], 1.0);
}

TEST(Sine, AddsToTheSignalAndSumsSeveralTones)
{
    SineSynth sines(1);
    const int32_t freq[] = {100, 250};
    const double db[] = {-6.0, -20.0};
    const int32_t phase[] = {0, 180};
    std::vector<double> x(200, 0.5);
    sines.add(x.data(), x.size(), 8000, 0, 2, freq, db, phase);
    const double a1 = std::pow(10.0, -0.3), a2 = 0.1;
    for (size_t j = 0; j < x.size(); ++j) {
        double want = 0.5 + a1 * std::sin(2 * kPi * 100.0 * j / 8000.0) +
                      a2 * std::sin(2 * kPi * 250.0 * j / 8000.0 + kPi);
        ASSERT_NEAR(x[j], want, 1e-12) << j;
    }
}

TEST(Sine, PhaseIsContinuousAcrossBlocksAndChannelsKeepTheirOwnIndex)
{
    const int32_t freq[] = {997};
    const double db[] = {-3.0};
    const int32_t phase[] = {33};
    SineSynth sines(2);
    std::vector<double> whole(1000, 0.0);
    sines.add(whole.data(), whole.size(), 48000, 0, 1, freq, db, phase);

    sines.reset();
    std::vector<double> left(1000, 0.0), right(1000, 0.0);
    // uneven blocks; the right channel is fed in other block sizes than the left
    const size_t lblocks[] = {1, 63, 400, 536};
    const size_t rblocks[] = {500, 7, 493};
    size_t at = 0;
    for (size_t n : lblocks) {
        sines.add(left.data() + at, n, 48000, 0, 1, freq, db, phase);
        at += n;
    }
    at = 0;
    for (size_t n : rblocks) {
        sines.add(right.data() + at, n, 48000, 1, 1, freq, db, phase);
        at += n;
    }
    EXPECT_EQ(left, whole);
    EXPECT_EQ(right, whole);
}

TEST(Fade, FadeInRisesFromZeroToOneAtItsLength)
{
    std::vector<double> x(100, 1.0);
    fade_apply(x.data(), x.size(), 40, 0, 0, 250000);
    for (size_t j = 0; j <= 40; ++j)
        ASSERT_DOUBLE_EQ(x[j], j / 40.0) << j;
    for (size_t j = 41; j < x.size(); ++j)
        ASSERT_EQ(x[j], 1.0) << j;

    // a later block continues the ramp at its position
    std::vector<double> y(10, 1.0);
    fade_apply(y.data(), y.size(), 40, 0, 30, 250000);
    for (size_t j = 0; j < y.size(); ++j)
        ASSERT_DOUBLE_EQ(y[j], j + 30 <= 40 ? (j + 30) / 40.0 : 1.0) << j;
}

TEST(Fade, FadeOutReachesZeroAtTheEndOfTheInput)
{
    // 100 frames in all, fade-out over the last 20 frames; block starts at position 50
    std::vector<double> x(50, 1.0);
    fade_apply(x.data(), x.size(), 0, 20, 50, 100);
    for (size_t j = 0; j < x.size(); ++j) {
        const double p = 50.0 + j;
        ASSERT_DOUBLE_EQ(x[j], p >= 80 ? 1.0 - (p - 80.0) / 20.0 : 1.0) << j;
    }
    EXPECT_NEAR(x[49], 0.05, 1e-12);  // the last sample, one frame before the end
}

TEST(Fade, FadesLongerThanTheInputAndFadeInBeforeFadeOut)
{
    // both fades as long as the whole input (the setup limits them to it): the fade-in wins
    // wherever it applies, so the file is one rising ramp
    std::vector<double> x(50, 1.0);
    fade_apply(x.data(), x.size(), 50, 50, 0, 50);
    for (size_t j = 0; j < x.size(); ++j)
        ASSERT_DOUBLE_EQ(x[j], 2.0 * j / 100.0) << j;

    // a fade-out as long as the input: one falling ramp from the first sample
    std::vector<double> y(50, 1.0);
    fade_apply(y.data(), y.size(), 0, 50, 0, 50);
    for (size_t j = 0; j < y.size(); ++j)
        ASSERT_DOUBLE_EQ(y[j], 1.0 - 2.0 * j / 100.0) << j;

    // no fade: untouched
    std::vector<double> z(5, 0.3);
    fade_apply(z.data(), z.size(), 0, 0, 0, 10);
    EXPECT_EQ(z, std::vector<double>(5, 0.3));
}

// ---- the stages inside the chain ----

namespace {

struct ChainFixture : testing::Test {
    Config c;
    ChannelBuffers buf, spare;
    BlockContext ctx;
    std::unique_ptr<Chain> made;

    // The chain of the settings as they are at the first use.
    Chain& chain()
    {
        if (!made) {
            made = std::make_unique<Chain>(c);
            EXPECT_TRUE(made->build(256).ok());
        }
        return *made;
    }

    void SetUp() override
    {
        made.reset();  // the next use makes the chain of the settings then
        prepare_config(c);
        set_wave_format(c.input, 2, 44100, 16, 1);
        c.output = c.input;
        buf.allocate(256, 2);
        spare.allocate(256, 2);
    }
    void fill(size_t n, double l, double r)
    {
        for (size_t i = 0; i < n; ++i) {
            buf.ch(0)[i] = l + static_cast<double>(i);
            buf.ch(1)[i] = r - static_cast<double>(i);
        }
    }
    size_t run(size_t n)
    {
        Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = n};
        chain().process(b, nullptr);
        EXPECT_FALSE(b.split);
        return b.frames;
    }
};

}  // namespace

TEST_F(ChainFixture, VolumeOneLeavesEverySampleValueBitForBit)
{
    // every value of 8, 16 and a stride of 24-bit input comes back exactly as it went in
    struct Case { unsigned bits; int64_t lo, hi, stride; } cases[] = {
        {8, -128, 127, 1}, {16, -32768, 32767, 1}, {24, -8388608, 8388607, 97},
    };
    for (auto& k : cases) {
        set_wave_format(c.input, 2, 44100, k.bits, 1);
        c.output = c.input;
        for (double vol : {1.0, 1.0000001}) {
            c.settings.vol = vol;
            made.reset();  // a chain for this format and volume
            size_t mismatches = 0;
            for (int64_t v = k.lo; v <= k.hi;) {
                size_t n = 0;
                for (; n < 256 && v <= k.hi; ++n, v += k.stride) {
                    buf.ch(0)[n] = static_cast<double>(v);
                    buf.ch(1)[n] = static_cast<double>(-v - 1);
                }
                ASSERT_EQ(run(n), n);
                for (size_t i = 0; i < n; ++i) {
                    const double want = static_cast<double>(v - static_cast<int64_t>(n - i) * k.stride);
                    if (buf.ch(0)[i] != want || buf.ch(1)[i] != -want - 1)
                        ++mismatches;
                }
            }
            if (vol == 1.0)
                EXPECT_EQ(mismatches, 0u) << k.bits << " bit";
            else
                EXPECT_GT(mismatches, 0u) << k.bits << " bit: a volume just above 1 must multiply";
        }
    }
}

TEST_F(ChainFixture, VolumeBalancePhaseAndOffset)
{
    struct Case {
        const char* what;
        void (*set)(FilterSettings&);
        double l, r;  // expected for an input of 1000 / -2000
    } cases[] = {
        {"vol 0.5", [](FilterSettings& f) { f.vol = 0.5; }, 500, -1000},
        {"vol 1.0000001", [](FilterSettings& f) { f.vol = 1.0000001; }, 1000 * 1.0000001, -2000 * 1.0000001},
        {"balance", [](FilterSettings& f) { f.balance_on = 1; f.balance[0] = 0; f.balance[1] = 1.5; }, 0,
         -3000},
        {"phinv", [](FilterSettings& f) { f.phinv_on = 1; }, -1000, 2000},
        {"ofs in input units", [](FilterSettings& f) { f.ofs_on = 1; f.ofs[0] = 1; f.ofs[1] = -3; }, 1001,
         -2003},
        {"all", [](FilterSettings& f) { f.phinv_on = 1; f.vol = 2; f.balance_on = 1; f.balance[0] = 0.5;
                                        f.balance[1] = 0.25; f.ofs_on = 1; f.ofs[0] = 1000; },
         -2000, 1000},
    };
    for (auto& k : cases) {
        SetUp();
        k.set(c.settings);
        buf.ch(0)[0] = 1000;
        buf.ch(1)[0] = -2000;
        run(1);
        EXPECT_NEAR(buf.ch(0)[0], k.l, 1e-9) << k.what;
        EXPECT_NEAR(buf.ch(1)[0], k.r, 1e-9) << k.what;
    }
}

TEST_F(ChainFixture, LrMixWritesTheMixIntoTheOneOutputChannel)
{
    c.settings.mix_on = 1;
    c.settings.mix_level = 0.25;
    set_wave_format(c.output, 1, 44100, 16, 1);
    c.settings.vol = 2.0;  // later stages see only the mixed channel
    buf.ch(0)[0] = 1000;
    buf.ch(1)[0] = -2000;
    run(1);
    EXPECT_NEAR(buf.ch(0)[0], 2.0 * (0.25 * 1000 + 0.75 * -2000), 1e-9);
    EXPECT_NEAR(buf.ch(1)[0], -2000 / 32767.0, 1e-12);  // not output: scaled on entry only
}

TEST_F(ChainFixture, ResetRestartsTheSinesSoASecondPassRepeatsThem)
{
    c.settings.addsin_count = 2;
    c.settings.addsin_freq[0] = 440;
    c.settings.addsin_db[0] = -6;
    c.settings.addsin_phase[0] = 10;
    c.settings.addsin_freq[1] = 3000;
    c.settings.addsin_db[1] = -12;
    c.settings.addsin_phase[1] = 0;
    auto pass = [&]() {
        chain().reset();
        std::vector<double> got;
        for (int block = 0; block < 5; ++block) {
            fill(200, 0, 0);
            run(200);
            for (size_t i = 0; i < 200; ++i) {
                got.push_back(buf.ch(0)[i]);
                got.push_back(buf.ch(1)[i]);
            }
        }
        return got;
    };
    std::vector<double> first = pass();
    std::vector<double> second = pass();
    EXPECT_EQ(first, second);
    // the tones did not start over within the pass: block 2 differs from block 1
    EXPECT_NE(std::vector<double>(first.begin(), first.begin() + 400),
              std::vector<double>(first.begin() + 400, first.begin() + 800));
}

TEST_F(ChainFixture, FadeUsesThePositionOfTheBlock)
{
    c.settings.fin_frames = 100;
    fill(50, 0, 0);
    for (size_t i = 0; i < 50; ++i)
        buf.ch(0)[i] = buf.ch(1)[i] = 1000;
    ctx.position = 50;
    ctx.remaining = 1 << 20;
    run(50);
    for (size_t i = 0; i < 50; ++i)
        ASSERT_NEAR(buf.ch(0)[i], 1000.0 * (50.0 + i) / 100.0, 1e-9) << i;
}
