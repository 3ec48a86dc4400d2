#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stage/settings.h"
#include "dynamics/meter.h"
#include "dynamics/normaliser.h"

namespace {

// The peak meter and the normaliser's sums after a pass over the two channels.
struct Pass {
    Meter peaks{2}, sums{2};
};

Pass meter(const std::vector<double>& l, const std::vector<double>& r)
{
    Pass p;
    p.peaks.add_peak(l.data(), l.size(), 0);
    p.sums.add_abs(l.data(), l.size(), 0);
    p.sums.add_sq(l.data(), l.size(), 0);
    p.peaks.add_peak(r.data(), r.size(), 1);
    p.sums.add_abs(r.data(), r.size(), 1);
    p.sums.add_sq(r.data(), r.size(), 1);
    return p;
}

struct Computed {
    std::vector<double> gain;
    std::string lines;
};

Computed compute(const Pass& p, bool link, int mode, double db, uint64_t frames, size_t channels = 2)
{
    Computed c;
    c.gain.assign(channels, 0.0);
    testing::internal::CaptureStderr();
    normal_compute(c.gain, link, mode, db, frames, p.peaks, p.sums);
    c.lines = testing::internal::GetCapturedStderr();
    return c;
}

}  // namespace

TEST(NormalCompute, PeakLinkedAndNot)
{
    const Pass p = meter({0.5, -0.1}, {0.25, 0.0});
    Computed linked = compute(p, true, kNormalPeak, 0.0, 2);
    EXPECT_EQ(linked.gain[0], 2.0);
    EXPECT_EQ(linked.gain[1], 2.0);
    EXPECT_EQ(linked.lines, "\rpeak: L = -6.021 dB ( 0.500), R = -12.041 dB ( 0.250)\n"
                            "gain(stereo link): L = R =  2.000\n"
                            "peak*gain: L =  0.000 dB ( 1.000), R= -6.021 dB ( 0.500)\n");

    Computed apart = compute(p, false, kNormalPeak, 0.0, 2);
    EXPECT_EQ(apart.gain[0], 2.0);
    EXPECT_EQ(apart.gain[1], 4.0);
    EXPECT_EQ(apart.lines, "\rpeak: L = -6.021 dB ( 0.500), R = -12.041 dB ( 0.250)\n"
                           "gain: L =  2.000, R =  4.000\n"
                           "peak*gain: L =  0.000 dB ( 1.000), R=  0.000 dB ( 1.000)\n");

    // the channel that needs the smaller gain sets it, whichever it is
    Computed right = compute(meter({0.1}, {0.4}), true, kNormalPeak, -6.0, 1);
    EXPECT_DOUBLE_EQ(right.gain[0], std::pow(10.0, -0.3) / 0.4);
    EXPECT_EQ(right.gain[0], right.gain[1]);

    // beyond two channels: a louder third channel lowers the linked gain of all (the lines
    // name the first two); apart, each channel gets its own, a silent one 1
    Pass three{Meter{3}, Meter{3}};
    const double a[] = {0.5}, b[] = {0.25}, c[] = {0.8};
    three.peaks.add_peak(a, 1, 0);
    three.peaks.add_peak(b, 1, 1);
    three.peaks.add_peak(c, 1, 2);
    Computed all = compute(three, true, kNormalPeak, 0.0, 1, 3);
    EXPECT_EQ(all.gain, std::vector<double>(3, 1.0 / 0.8));
    EXPECT_EQ(all.lines, "\rpeak: L = -6.021 dB ( 0.500), R = -12.041 dB ( 0.250)\n"
                         "gain(stereo link): L = R =  1.250\n"
                         "peak*gain: L = -4.082 dB ( 0.625), R= -10.103 dB ( 0.312)\n");
    Pass quiet_third{Meter{3}, Meter{3}};
    quiet_third.peaks.add_peak(a, 1, 0);
    quiet_third.peaks.add_peak(b, 1, 1);
    EXPECT_EQ(compute(quiet_third, false, kNormalPeak, 0.0, 1, 3).gain, (std::vector<double>{2.0, 4.0, 1.0}));
}

TEST(NormalCompute, AverageAndRmsLevelsOverTheFramesOfThePass)
{
    // 4 frames: left magnitudes 0.5 each, right 0.5, 0, 0, 0
    const Pass p = meter({0.5, -0.5, 0.5, -0.5}, {0.5, 0.0, 0.0, 0.0});
    Computed avg = compute(p, false, kNormalAverage, -6.0, 4);
    const double g = std::pow(10.0, -0.3);
    EXPECT_DOUBLE_EQ(avg.gain[0], g / 0.5);
    EXPECT_DOUBLE_EQ(avg.gain[1], g / 0.125);
    EXPECT_NE(avg.lines.find("\naverage: L = -6.021 dB, R = -18.062 dB\ngain: L = "), std::string::npos) << avg.lines;

    Computed rms = compute(p, true, kNormalRms, -6.0, 4);
    EXPECT_DOUBLE_EQ(rms.gain[0], g / 0.5);  // right: sqrt(0.25 / 4) = 0.25 needs more
    EXPECT_EQ(rms.gain[1], rms.gain[0]);
    EXPECT_NE(rms.lines.find("\nRMS: L = -6.021 dB, R = -12.041 dB\ngain(stereo link): L = R = "), std::string::npos)
        << rms.lines;
    // the peak normaliser prints no level line
    EXPECT_EQ(compute(p, true, kNormalPeak, 0.0, 4).lines.find("RMS"), std::string::npos);
}

// Silence has no level to bring to the target: gain 1, and the linked gain comes from the
// other channel (a mono input has a silent second channel).
TEST(NormalCompute, SilentChannelsKeepGainOne)
{
    struct Case {
        std::vector<double> l, r;
        bool link;
        int mode;
        uint64_t frames;
        double want_l, want_r;
    };
    const Case cases[] = {
        {{0.5}, {0.0}, true, kNormalPeak, 1, 2.0, 2.0},       // mono
        {{0.5}, {0.0}, false, kNormalPeak, 1, 2.0, 1.0},
        {{0.0}, {0.25}, true, kNormalRms, 1, 4.0, 4.0},
        {{0.0}, {0.0}, true, kNormalAverage, 1, 1.0, 1.0},    // digital silence
        {{0.0}, {0.0}, false, kNormalRms, 1, 1.0, 1.0},
        {{}, {}, true, kNormalAverage, 0, 1.0, 1.0},          // empty input
        {{}, {}, false, kNormalRms, 0, 1.0, 1.0},
    };
    for (const Case& k : cases) {
        Computed c = compute(meter(k.l, k.r), k.link, k.mode, 0.0, k.frames);
        EXPECT_EQ(c.gain[0], k.want_l) << c.lines;
        EXPECT_EQ(c.gain[1], k.want_r) << c.lines;
        EXPECT_EQ(c.lines.find("nan"), std::string::npos) << c.lines;
    }
    // a silent channel shows its level as -inf
    EXPECT_EQ(compute(meter({0.5}, {0.0}), true, kNormalPeak, 0.0, 1).lines,
              "\rpeak: L = -6.021 dB ( 0.500), R =   -inf dB ( 0.000)\n"
              "gain(stereo link): L = R =  2.000\n"
              "peak*gain: L =  0.000 dB ( 1.000), R=   -inf dB ( 0.000)\n");
}

TEST(NormalPrintMode, OneLinePerMode)
{
    const std::pair<int, const char*> cases[] = {
        {kNormalPeak, "normalizer (peak): level = -3.000 dB\n"},
        {kNormalAverage, "normalizer (average): level = -3.000 dB\n"},
        {kNormalRms, "normalizer (RMS): level = -3.000 dB\n"},
        {kNormalOff, ""},
    };
    for (const auto& [mode, line] : cases) {
        testing::internal::CaptureStderr();
        normal_print_mode(mode, -3.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    }
}

TEST(LoudnessGain, TargetUnlessTheTruePeakCeilingBinds)
{
    const double inf = HUGE_VAL;
    struct Case {
        double lufs, peak_db, target, ceiling;
        double db;
        bool silent, binds;
        double out_lufs, out_peak;
    };
    // the gain keeps the true peak 0.1 dB below the ceiling
    const Case cases[] = {
        {-27.0, -12.2, -16.0, -1.0, 11.0, false, false, -16.0, -1.2},  // just clear of the ceiling
        {-27.0, -12.0, -16.0, -1.0, 10.9, false, true, -16.1, -1.1},   // the margin lowers it
        {-20.0, -3.0, -23.0, -1.0, -3.0, false, false, -23.0, -6.0},   // turned down
        {-20.0, -3.0, -14.0, -1.0, 1.9, false, true, -18.1, -1.1},     // the ceiling lowers the gain
        {-10.0, 0.5, -10.0, -2.0, -2.6, false, true, -12.6, -2.1},     // even below unity
        {-inf, -inf, -16.0, -1.0, 0.0, true, false, -inf, -inf},       // silence keeps gain 1
        {-inf, -30.0, -16.0, -1.0, 0.0, true, false, -inf, -30.0},     // too short to measure
    };
    // equal infinities, or finite values within rounding
    const auto same = [](double a, double b) { return a == b || std::fabs(a - b) < 1e-9; };
    for (const Case& c : cases) {
        const LoudnessGain g = loudness_gain(c.lufs, c.peak_db, c.target, c.ceiling);
        EXPECT_NEAR(g.db, c.db, 1e-9) << c.lufs << " " << c.target;
        EXPECT_EQ(g.silent, c.silent) << c.lufs;
        EXPECT_EQ(g.ceiling_binds, c.binds) << c.lufs << " " << c.target;
        EXPECT_TRUE(same(g.out_lufs, c.out_lufs)) << c.lufs << ": " << g.out_lufs;
        EXPECT_TRUE(same(g.out_peak_db, c.out_peak)) << c.lufs << ": " << g.out_peak_db;
        EXPECT_FALSE(std::isnan(g.db));
    }
}
