#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dynamics/gain_curve.h"
#include "dynamics/limiter_plan.h"
#include "dynamics/true_peak.h"
#include "dynamics/true_peak_limiter.h"

// Random needs, sparse and dense: every gain stays at or below the needs of its step and its
// neighbours, reaches the deepest need, returns to exactly 1 after a release, and moves in
// small steps (no jump at the attack).
TEST(GainCurve, HoldsEveryNeedAndItsNeighboursAndReturnsToOne)
{
    struct Case {
        size_t attack;
        double release_coef;
        double density;  // share of steps with a need below 1
    };
    const Case cases[] = {{1, 0.9, 0.01}, {49, 0.9995, 0.001}, {49, 0.9995, 0.3}, {7, 0.99, 1.0}};
    for (const Case& c : cases) {
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // the release's tail ends (1e-7) well inside the last 60000 steps
        const size_t n = 100000;
        std::vector<double> need(n, 1.0);
        for (size_t k = 0; k < 40000; ++k)
            if (u(gen) < c.density)
                need[k] = 0.25 + 0.75 * u(gen);
        GainCurve curve(c.attack, c.release_coef);
        std::vector<double> gain;
        for (size_t k = 0; k < n + curve.delay(); ++k) {
            const double a = curve.push(k < n ? need[k] : 1.0);
            if (k >= curve.delay())
                gain.push_back(a);
        }
        ASSERT_EQ(gain.size(), n);
        double deepest = 1.0;
        for (size_t k = 0; k < n; ++k) {
            for (size_t j = k ? k - 1 : 0; j <= std::min(n - 1, k + 1); ++j)
                ASSERT_LE(gain[k], need[j] + 1e-12) << c.attack << " at " << k;
            deepest = std::min(deepest, gain[k]);
            if (k > 0) {
                EXPECT_LE(std::fabs(gain[k] - gain[k - 1]), 0.75 / static_cast<double>(c.attack) + 1e-12) << k;
            }
        }
        EXPECT_NEAR(deepest, *std::min_element(need.begin(), need.end()), 1e-12);
        EXPECT_EQ(gain.back(), 1.0) << c.attack;  // exactly: the end needs nothing
    }
}

// The limiter in blocks of several sizes, drained at the end: as many frames out as in, the
// output frame k is the input frame k times the limiter's gain (exactly the input where it has
// nothing to do), and the envelope of the output stays at the ceiling.
TEST(TruePeakLimiter, DelaysToTheFrameAndKeepsTheCeiling)
{
    const double rate = 48000.0;
    const size_t n = 30000;
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> x[2] = {std::vector<double>(n), std::vector<double>(n)};
    for (size_t k = 0; k < n; ++k) {
        const bool loud = k >= 12000 && k < 12400;  // a burst well over the ceiling
        x[0][k] = noise(gen) * (loud ? 12.0 : 1.0);
        x[1][k] = 0.5 * x[0][k] + noise(gen) * 0.2;
    }
    const double ceiling = 0.5;
    for (size_t block : {size_t{1000}, size_t{4096}, size_t{333}}) {
        TruePeakLimiter lim(2, rate, block, ceiling, 50.0);
        ChannelBuffers buf;
        buf.allocate(block, 2);
        std::vector<double> y[2];
        for (size_t at = 0; at < n; at += block) {
            const size_t m = std::min(block, n - at);
            for (int c = 0; c < 2; ++c)
                std::copy(x[c].begin() + at, x[c].begin() + at + m, buf.ch(c));
            const size_t out = lim.process(buf, m, 2);
            EXPECT_LE(out, m);
            for (int c = 0; c < 2; ++c)
                y[c].insert(y[c].end(), buf.ch(c), buf.ch(c) + out);
        }
        EXPECT_EQ(lim.held(), lim.delay());
        for (size_t out; (out = lim.drain(buf, buf.capacity, 2)) != 0;)
            for (int c = 0; c < 2; ++c)
                y[c].insert(y[c].end(), buf.ch(c), buf.ch(c) + out);
        ASSERT_EQ(y[0].size(), n) << block;
        EXPECT_EQ(lim.held(), 0u);
        // unchanged to the bit before the look-ahead of the burst, and again long after it
        for (size_t k = 0; k < n; ++k) {
            if (k + lim.look_ahead() + 2 < 12000 || k > 12400 + 20000) {
                ASSERT_EQ(y[0][k], x[0][k]) << block << " at " << k;
                ASSERT_EQ(y[1][k], x[1][k]) << block << " at " << k;
            } else {
                // one gain for both channels
                const double g0 = x[0][k] != 0.0 ? y[0][k] / x[0][k] : 1.0;
                const double g1 = x[1][k] != 0.0 ? y[1][k] / x[1][k] : 1.0;
                ASSERT_NEAR(g0, g1, 1e-9) << k;
                ASSERT_LE(g0, 1.0 + 1e-12);
            }
        }
        EXPECT_GT(lim.largest_reduction_db(), 6.0);
        EXPECT_GT(lim.frames_reduced(), 400u);
        // the output's true peak, read by a scanner of its own: at the ceiling, up to what the
        // gain's movement between two frames adds to the reconstruction (thousandths of a dB,
        // well inside the normaliser's 0.1 dB margin)
        TruePeakScanner scan(2);
        const double* p[2] = {y[0].data(), y[1].data()};
        scan.process(p, n);
        scan.flush();
        EXPECT_LE(scan.peak(), ceiling * std::pow(10.0, 0.01 / 20.0)) << block;
        EXPECT_GT(scan.peak(), ceiling * std::pow(10.0, -0.1 / 20.0)) << block;
    }
}

// The plan: a programme that fits under the ceiling keeps the plain gain; one whose peaks
// stand far above its loudness gets the gain that makes up for the limiter's loss; past the
// limit, the gain stops where the largest reduction is the limit.
TEST(LimiterPlan, MakesUpForTheLimiterUpToItsLimit)
{
    const double rate = 48000.0;
    const size_t n = 10 * 48000;
    ChannelBuffers buf;
    buf.allocate(n, 2);
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (size_t k = 0; k < n; ++k) {
        // a steady tone with a loud click every second
        const double click = k % 48000 < 200 ? 0.1 * noise(gen) : 0.0;
        buf.ch(0)[k] = 0.05 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(k) / rate) + click;
        buf.ch(1)[k] = buf.ch(0)[k];
    }
    LimiterRecord record(2, rate, n, n);
    record.add(buf, n, 2, nullptr);
    record.finish();
    EXPECT_EQ(record.frames(), n);
    EXPECT_EQ(record.block_frames(), 48u);
    // a record held to 2048 blocks, fed in blocks of 4096 frames, merges its blocks in pairs
    // (here to 384 frames) and plans nearly the same
    LimiterRecord coarse(2, rate, 4096, 0, 2048);
    for (size_t at = 0; at < n; at += 4096) {
        ChannelBuffers part;
        part.allocate(4096, 2);
        const size_t m = std::min<size_t>(4096, n - at);
        for (int c = 0; c < 2; ++c)
            std::copy(buf.ch(c) + at, buf.ch(c) + at + m, part.ch(c));
        coarse.add(part, m, 2, nullptr);
    }
    coarse.finish();
    EXPECT_EQ(coarse.block_frames(), 384u);
    EXPECT_LE(coarse.peaks().size(), 2048u);
    EXPECT_EQ(coarse.peaks().size(), coarse.energies().size());
    EXPECT_EQ(coarse.peak_db(), record.peak_db());
    const double lufs = -23.0;  // only the differences to it matter here
    const double peak = record.peak_db();
    ASSERT_GT(peak, -20.0);
    ASSERT_LT(peak, -3.0);

    // under the ceiling: the plain gain, nothing to reduce
    const double under = lufs + (-1.1 - peak) - 1.0;
    LimiterPlan p = plan_limiter(record, lufs, under, -1.1, 6.0);
    EXPECT_DOUBLE_EQ(p.gain_db, under - lufs);
    EXPECT_EQ(p.reduction_db, 0.0);
    EXPECT_EQ(p.touched, 0.0);
    EXPECT_DOUBLE_EQ(p.out_lufs, under);

    // some reduction: more gain than the plain one, the target reached
    const double target = -23.0 + (-1.1 - peak) + 3.0;  // 3 dB over the ceiling with the plain gain
    p = plan_limiter(record, lufs, target, -1.1, 6.0);
    EXPECT_FALSE(p.limit_binds);
    EXPECT_GE(p.gain_db, target - lufs);
    EXPECT_NEAR(p.out_lufs, target, 0.001);
    EXPECT_NEAR(p.loss_lu, p.gain_db - (target - lufs), 0.001);
    EXPECT_GT(p.reduction_db, 3.0);
    EXPECT_LT(p.reduction_db, 6.0);
    EXPECT_GT(p.touched, 0.0);
    EXPECT_LT(p.touched, 0.9);
    EXPECT_DOUBLE_EQ(p.out_peak_db, -1.1);
    EXPECT_NEAR(plan_limiter(coarse, lufs, target, -1.1, 6.0).gain_db, p.gain_db, 0.2);

    // beyond the limit
    p = plan_limiter(record, lufs, target + 10.0, -1.1, 6.0);
    EXPECT_TRUE(p.limit_binds);
    EXPECT_NEAR(p.reduction_db, 6.0, 1e-9);
    EXPECT_LT(p.out_lufs, target + 10.0);
}
