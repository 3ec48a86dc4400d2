/*
 * Checks the equaliser's coefficients against a reference put together band by band. One helper
 * designs each band separately and adds the taps, scaled by level; another calls the equaliser
 * with levels padded to ten, and the two are compared tap by tap. A frequency probe then confirms
 * gains in dB, and one case runs the result through the runtime filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/fir_design.h"
#include "filters/fir_eq.h"
#include "filters/fir_runtime.h"

namespace {

// Type 1 is a low-pass, 2 a high-pass and 3 a band-pass; a low-pass row repeats its edge in f2.
// The level is in dB.
struct Band { uint32_t type, f1, f2; double level; };

// The equaliser's coefficients built from the listed bands with the design routine.
std::vector<double> sum_of(const std::vector<Band>& bands, uint32_t len, double fs, double a)
{
    std::vector<double> h(len, 0.0), t(len);
    for (const Band& b : bands) {
        fir_design(b.type, t.data(), len, fs, a, b.f1, b.f2);
        // Converts dB to amplitude: 6 dB gives about 1.995, 0 dB gives 1.
        const double g = std::pow(10.0, b.level * 0.05);
        for (uint32_t i = 0; i < len; ++i)
            h[i] += g * t[i];
    }
    return h;
}

std::vector<double> eq(uint32_t len, uint32_t bands, double fs, double a, const std::vector<double>& levels, double q)
{
    // Missing levels count as 0 dB. At most ten may be passed, since the copy has no limit of its
    // own.
    std::vector<double> lv(10, 0.0);
    std::copy(levels.begin(), levels.end(), lv.begin());
    return fir_eq_design(len, bands, fs, a, lv.data(), q);
}

double gain_db(const std::vector<double>& h, double f, double fs)
{
    // One bin of a Fourier sum, taken at f; the magnitude ignores the filter's delay.
    double re = 0, im = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        re += h[i] * std::cos(2 * M_PI * f * i / fs);
        im -= h[i] * std::sin(2 * M_PI * f * i / fs);
    }
    return 20 * std::log10(std::hypot(re, im));
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-15) << "tap " << i;
}

}  // namespace

TEST(FirEq, DefaultTenBandEdges)
{
    const std::vector<double> levels = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10};
    // Edges are centre ± centre / (2Q), cut to whole hertz: 125 Hz at Q 1.5 gives 83 and 166. The
    // low-pass ends at the second band's lower edge, 63 - 21 = 42.
    const std::vector<Band> bands = {
        {1, 42, 42, 1},        {3, 42, 84, -2},       {3, 83, 166, 3},     {3, 166, 333, -4},
        {3, 333, 666, 5},      {3, 666, 1333, -6},    {3, 1333, 2666, 7},  {3, 2666, 5333, -8},
        {3, 5333, 10666, 9},   {2, 10666, 21333, -10},
    };
    expect_close(eq(1023, 10, 44100, -60.0, levels, 1.5), sum_of(bands, 1023, 44100, -60.0));
}

TEST(FirEq, AllLevelsZeroIsADelay)
{
    const std::vector<double> h = eq(1023, 10, 44100, -60.0, {}, 1.5);
    for (size_t i = 0; i < h.size(); ++i)
        ASSERT_EQ(h[i], h[h.size() - 1 - i]) << "linear phase, delay 511: tap " << i;
    EXPECT_NEAR(h[511], 1.0, 1e-3);
    double worst = 0;
    for (double f = 10; f < 22050; f *= 1.005)
        worst = std::max(worst, std::fabs(gain_db(h, f, 44100)));
    EXPECT_LT(worst, 0.11);

    // through the runtime: an impulse comes out 511 samples later, nearly unchanged
    std::vector<double> x(2048, 0.0);
    x[0] = 1.0;
    FirFilter f(h, 1, 1024);
    f.run(x.data(), x.size(), 0);
    EXPECT_NEAR(x[511], 1.0, 1e-3);
}

TEST(FirEq, NyquistEndsTheBands)
{
    // at 16000 Hz band 8 reaches past 8000 Hz: it becomes a high-pass from 5333 Hz and band 9 is dropped
    std::vector<double> levels = {0, 1, 2, 3, 4, 5, 6, 7, -12, 24};
    const std::vector<Band> bands = {
        {1, 42, 42, 0},     {3, 42, 84, 1},       {3, 83, 166, 2},     {3, 166, 333, 3},
        {3, 333, 666, 4},   {3, 666, 1333, 5},    {3, 1333, 2666, 6},  {3, 2666, 5333, 7},
        {2, 5333, 10666, -12},
    };
    const std::vector<double> h = eq(255, 10, 16000, -70.0, levels, 1.5);
    expect_close(h, sum_of(bands, 255, 16000, -70.0));
    // The last band starts at 10666 Hz, above 8000, so changing its level from 24 to -24 dB must
    // change no tap.
    levels[9] = -24;
    expect_close(eq(255, 10, 16000, -70.0, levels, 1.5), h);
}

TEST(FirEq, ThreeBandPresetEdges)
{
    // 6, 0, -6 dB with 255 taps, -60 dB, Q 0.643
    const std::vector<Band> bands = {{1, 222, 222, 6}, {3, 222, 1777, 0}, {2, 1779, 14220, -6}};
    const std::vector<double> h = eq(255, 3, 44100, -60.0, {6, 0, -6}, 0.643);
    expect_close(h, sum_of(bands, 255, 44100, -60.0));
    EXPECT_NEAR(gain_db(h, 1000, 44100), 0.0, 0.05);
    for (double f : {3000.0, 5000.0, 15000.0})
        EXPECT_NEAR(gain_db(h, f, 44100), -6.0, 0.05) << f;
    // 255 taps resolve only about 173 Hz at 44100 Hz, so the narrow bottom band falls a little
    // short of 6 dB.
    EXPECT_GT(gain_db(h, 30, 44100), 5.5);
}

TEST(FirEq, TinyQGivesFiniteCoefficients)
{
    // Q 0.01 puts the lower edges far below 0 Hz; they are taken as 0 Hz
    const std::vector<double> h = eq(63, 10, 44100, -60.0, {3, 3, 3}, 0.01);
    // Levels past the third are 0 dB. The fifth band's upper edge, 500 * 51 = 25500 Hz, passes
    // 22050, so it closes the list as a high-pass.
    for (double v : h)
        ASSERT_TRUE(std::isfinite(v));
    const std::vector<Band> bands = {
        {1, 0, 0, 3}, {3, 0, 3213, 3}, {3, 0, 6375, 3}, {3, 0, 12750, 0}, {2, 0, 25500, 0},
    };
    expect_close(h, sum_of(bands, 63, 44100, -60.0));
}
