#include <gtest/gtest.h>

#include "test_support.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/adaptive_filter.h"
#include "filters/dot_product.h"
#include "filters/fir_design.h"

using tk::noise;

namespace {

const DotPath kAllPaths[] = {DotPath::plain, DotPath::sse2, DotPath::avx2};

// The predictor written out the long way: a ring of L + d samples, the window copied out of
// it and shifted by one after every sample, the sum in index order.
struct Model {
    size_t len, hist_len, pos = 0;
    std::vector<double> mu, w, hist;

    Model(uint32_t length, double atten_db, double level, size_t delay)
        : len(length), hist_len(length + delay), mu(length), w(length, 0.0), hist(length + delay, 0.0)
    {
        const size_t m = length / 2;
        const double mu0 = 2.0 / length * level;
        const double beta = kaiser_beta(atten_db);
        for (long i = -static_cast<long>(m); i <= static_cast<long>(m); ++i) {
            const double r = 2.0 * i / (length - 1.0);
            mu[m + i] = bessel_i0(beta * std::sqrt(1.0 - r * r)) * mu0 / bessel_i0(beta);
        }
    }

    void run(double* x, size_t count)
    {
        std::vector<double> a(len);
        for (size_t j = 0; j < len; ++j)
            a[j] = hist[(j + pos) % hist_len];
        for (size_t i = 0; i < count; ++i) {
            hist[pos] = x[i];
            double pred = 0.0;
            for (size_t j = 0; j < len; ++j)
                pred += a[j] * w[j];
            const double e = x[i] - pred;
            x[i] = e;
            for (size_t k = 0; k < len; ++k)
                w[k] = w[k] + a[k] * mu[k] * e;
            pos = (pos + 1) % hist_len;
            for (size_t j = 0; j + 1 < len; ++j)
                a[j] = a[j + 1];
            a[len - 1] = hist[(len + pos - 1) % hist_len];
        }
    }
};

// A steady tone plus noise, the kind of input the predictor is for.
std::vector<double> tone_and_noise(size_t n, double freq, double rate, unsigned seed)
{
    std::vector<double> x = noise(n, seed);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.3 * std::sin(2.0 * M_PI * freq * i / rate) + 0.1 * x[i];
    return x;
}

void run_blocks(AdaptiveFilter& f, std::vector<double>& x, size_t block, int ch)
{
    for (size_t i = 0; i < x.size(); i += block)
        f.run(x.data() + i, std::min(block, x.size() - i), ch);
}

AdaptiveFilter make(uint32_t length, double atten_db, double level, uint64_t delay, int channels)
{
    AdaptiveFilter f;
    const Status made = AdaptiveFilter::create(length, atten_db, level, delay, channels, f);
    EXPECT_TRUE(made.ok()) << made.message();
    return f;
}

class AdaptiveFilterTest : public ::testing::Test {
protected:
    void TearDown() override { dot_set_path(DotPath::plain); }
};

}  // namespace

TEST_F(AdaptiveFilterTest, DelayInSamplesTruncates)
{
    EXPECT_EQ(adp_delay_samples(50, 44100), 2205u);
    EXPECT_EQ(adp_delay_samples(1, 44100), 44u);
    EXPECT_EQ(adp_delay_samples(1, 999), 0u);
    EXPECT_EQ(adp_delay_samples(5000, 4294967295u), 21474836475u);
}

TEST_F(AdaptiveFilterTest, StepProfileIsAKaiserWindowAroundTheCentreStep)
{
    for (double db : {-100.0, -40.0, -20.0}) {
        const AdaptiveFilter f = make(127, db, 0.5, 10, 1);
        const double* mu = f.steps();
        ASSERT_NE(mu, nullptr);
        const double mu0 = 2.0 / 127 * 0.5;
        EXPECT_DOUBLE_EQ(mu[63], mu0) << db;
        EXPECT_DOUBLE_EQ(mu[0], mu0 / bessel_i0(kaiser_beta(db))) << db;
        for (int k = 0; k < 63; ++k) {
            EXPECT_EQ(mu[k], mu[126 - k]) << db << " tap " << k;
            if (db < -20.0)
                EXPECT_LT(mu[k], mu[k + 1]) << db << " tap " << k;
            else
                EXPECT_DOUBLE_EQ(mu[k], mu0);  // beta 0: every tap gets the centre step
        }
    }
}

TEST_F(AdaptiveFilterTest, MatchesThePredictorWrittenOut)
{
    struct Case { uint32_t length; size_t delay; size_t block; double level; double db; } cases[] = {
        {5, 0, 7, 0.5, -100.0},      // one-step predictor: the window ends right before the sample
        {31, 3, 16, 0.3, -40.0},     // the smaller-attenuation beta formula
        {9, 100, 16, 0.8, -100.0},   // a delay longer than the block
        {127, 2205, 4096, 0.5, -100.0},
        {255, 40, 1, 1.0, -20.0},    // sample by sample, flat steps
    };
    const size_t n = 12000;
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (const Case& k : cases) {
            AdaptiveFilter f = make(k.length, k.db, k.level, k.delay, 2);
            std::vector<double> x[2] = {tone_and_noise(n, 50.0, 8000.0, 1), tone_and_noise(n, 440.0, 8000.0, 2)};
            Model model[2] = {Model(k.length, k.db, k.level, k.delay), Model(k.length, k.db, k.level, k.delay)};
            std::vector<double> want[2] = {x[0], x[1]};
            for (int ch = 0; ch < 2; ++ch) {
                model[ch].run(want[ch].data(), n);
                run_blocks(f, x[ch], k.block, ch);
            }
            ASSERT_EQ(f.length(), k.length);
            for (int ch = 0; ch < 2; ++ch) {
                for (size_t i = 0; i < n; ++i)
                    ASSERT_NEAR(x[ch][i], want[ch][i], 1e-11)
                        << "path " << int(p) << " L " << k.length << " d " << k.delay << " ch " << ch << " i " << i;
                for (uint32_t j = 0; j < k.length; ++j)
                    ASSERT_NEAR(f.weights(ch)[j], model[ch].w[j], 1e-11) << "tap " << j;
            }
        }
    }
}

TEST_F(AdaptiveFilterTest, ClearingHistoryKeepsTheWeightsAndClearingBothStartsAfresh)
{
    const size_t n = 6000;
    AdaptiveFilter f = make(63, -100.0, 0.5, 20, 1);
    Model model(63, -100.0, 0.5, 20);
    std::vector<double> train = tone_and_noise(n, 300.0, 8000.0, 3);
    std::vector<double> want = train;
    run_blocks(f, train, 512, 0);
    model.run(want.data(), n);

    // trained weights, empty history: the next pass starts from the trained predictor
    f.clear_history();
    std::fill(model.hist.begin(), model.hist.end(), 0.0);
    model.pos = 0;
    std::vector<double> x = tone_and_noise(n, 300.0, 8000.0, 4);
    want = x;
    run_blocks(f, x, 512, 0);
    model.run(want.data(), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(x[i], want[i], 1e-11) << i;
    // the trained filter removes the tone from the first samples on
    double first = 0;
    for (size_t i = 100; i < 1000; ++i)
        first += x[i] * x[i];
    EXPECT_LT(std::sqrt(first / 900), 0.15);

    // weights, then history: the same output as a fresh filter
    f.clear_weights();
    f.clear_history();
    std::vector<double> again = tone_and_noise(n, 300.0, 8000.0, 4);
    std::vector<double> fresh = again;
    run_blocks(f, again, 512, 0);
    AdaptiveFilter g = make(63, -100.0, 0.5, 20, 1);
    run_blocks(g, fresh, 512, 0);
    EXPECT_EQ(again, fresh);
}

TEST_F(AdaptiveFilterTest, LevelZeroLeavesTheSamplesAlone)
{
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        AdaptiveFilter f = make(127, -100.0, 0.0, 5, 2);
        const std::vector<double> in = tone_and_noise(5000, 50.0, 8000.0, 5);
        std::vector<double> x = in;
        run_blocks(f, x, 333, 1);
        EXPECT_EQ(x, in);
        for (uint32_t j = 0; j < 127; ++j)
            ASSERT_EQ(f.weights(1)[j], 0.0);
    }
}

TEST_F(AdaptiveFilterTest, ChannelsAndFailures)
{
    // a mono filter has one channel; the other leaves its samples alone and has no weights
    AdaptiveFilter f = make(15, -100.0, 0.5, 4, 1);
    std::vector<double> x = tone_and_noise(200, 50.0, 8000.0, 6);
    const std::vector<double> in = x;
    f.run(x.data(), x.size(), 1);
    f.run(x.data(), x.size(), -1);
    EXPECT_EQ(x, in);
    EXPECT_EQ(f.channels(), 1);
    EXPECT_EQ(f.length(), 15u);
    EXPECT_NE(f.weights(0), nullptr);
    EXPECT_EQ(f.weights(1), nullptr);

    f.run(x.data(), 0, 0);  // an empty block changes nothing
    EXPECT_EQ(x, in);

    // a filter without channels does nothing
    AdaptiveFilter none;
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(none.weights(0), nullptr);
    EXPECT_EQ(none.steps(), nullptr);
    none.run(x.data(), x.size(), 0);
    EXPECT_EQ(x, in);

    // refused settings leave the target as it was and say why
    const std::string no_memory = "\nNot enough memory for the delay of the ADP filter.\n";
    struct Case { uint32_t length; uint64_t delay; int channels; bool ok; bool memory; } cases[] = {
        {0, 4, 1, false, false},
        {15, 4, 0, false, false},
        {15, 4, 3, true, false},         // as many channels as the run has
        {15, UINT64_MAX, 2, false, true},  // a history no machine holds
        // the longest accepted history, and one sample more (a delay from an absurd header rate)
        {8191, adp_delay_samples(5000, 768000), 2, true, false},
        {15, kAdpMaxHistory - 15, 1, true, false},
        {15, kAdpMaxHistory - 14, 1, false, true},
    };
    for (const Case& k : cases) {
        AdaptiveFilter g = make(7, -100.0, 0.5, 1, 1);
        const Status made = AdaptiveFilter::create(k.length, -100.0, 0.5, k.delay, k.channels, g);
        EXPECT_EQ(made.ok(), k.ok) << k.length << " " << k.delay << " " << k.channels;
        if (k.ok) {
            EXPECT_EQ(g.length(), k.length);
            EXPECT_EQ(g.channels(), k.channels);
        } else {
            EXPECT_FALSE(made.message().empty());
            if (k.memory) {
                EXPECT_EQ(made.message(), no_memory);
            }
            EXPECT_EQ(g.length(), 7u);
        }
    }
}

TEST_F(AdaptiveFilterTest, TwoFiltersKeepTheirOwnState)
{
    // one filter trained on a tone, the other untouched: the second still gives the output of a
    // fresh filter, and its weights stay zero
    AdaptiveFilter trained = make(31, -100.0, 0.5, 8, 1);
    AdaptiveFilter fresh = make(31, -100.0, 0.5, 8, 1);
    std::vector<double> train = tone_and_noise(4000, 300.0, 8000.0, 7);
    run_blocks(trained, train, 256, 0);
    for (uint32_t j = 0; j < 31; ++j)
        ASSERT_EQ(fresh.weights(0)[j], 0.0) << j;

    const std::vector<double> in = tone_and_noise(3000, 300.0, 8000.0, 8);
    std::vector<double> a = in, b = in;
    run_blocks(fresh, a, 256, 0);
    Model model(31, -100.0, 0.5, 8);
    model.run(b.data(), b.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-11) << i;
}
