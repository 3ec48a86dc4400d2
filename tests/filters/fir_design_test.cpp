#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/fir_design.h"

namespace {

// The truncated 19-term series, evaluated in long double.
long double series_i0(long double x)
{
    long double sum = 1.0L, term = 1.0L;
    for (int k = 1; k <= 19; ++k) {
        term *= (x * 0.5L) / k;
        sum += term * term;
    }
    return sum;
}

long double beta_of(long double a)
{
    if (a < -50.0L)
        return 0.1102L * (-a - 8.7L);
    if (a < -21.0L)
        return 0.5842L * std::pow(-a - 21.0L, 0.4L) + 0.0788L * (-a - 21.0L);
    return 0.0L;
}

// Each tap n evaluated directly from its offset to the centre, in long double.
std::vector<double> reference_design(unsigned type, unsigned n_taps, double fs, double a, unsigned f1, unsigned f2)
{
    const long double pi = 3.141592653589793238462643383279L;
    const long double w1 = f1 / (fs * 0.5L), w2 = f2 / (fs * 0.5L);
    const int m = static_cast<int>((n_taps - 1) / 2);
    const long double beta = beta_of(a);
    std::vector<double> h(n_taps, 0.0);
    for (int n = 0; n < 2 * m + 1; ++n) {
        const int i = std::abs(n - m);
        long double ideal;
        if (i == 0) {
            ideal = type == 1 ? w1 : type == 2 ? 1 - w1 : type == 3 ? w2 - w1 : 1 - (w2 - w1);
        } else {
            const long double s1 = std::sin(pi * w1 * i) / (pi * i), s2 = std::sin(pi * w2 * i) / (pi * i);
            ideal = type == 1 ? s1 : type == 2 ? -s1 : type == 3 ? s2 - s1 : -(s2 - s1);
        }
        const long double r = 2.0L * i / (n_taps - 1);
        const long double win = i == 0 ? 1.0L : series_i0(beta * std::sqrt(1 - r * r)) / series_i0(beta);
        h[n] = static_cast<double>(ideal * win);
    }
    return h;
}

}  // namespace

TEST(Bessel, SeriesOfNineteenTerms)
{
    EXPECT_EQ(bessel_i0(0.0), 1.0);
    // small arguments: the truncation is invisible, the series is the true function
    for (double x : {0.1, 1.0, 2.5, 5.0})
        EXPECT_NEAR(bessel_i0(x), std::cyl_bessel_i(0.0, x), 1e-13 * std::cyl_bessel_i(0.0, x)) << x;
    // large arguments: exactly the 19 terms, which fall short of the true function
    for (double x : {8.0, 21.08126, 40.0}) {
        const double want = static_cast<double>(series_i0(x));
        EXPECT_NEAR(bessel_i0(x), want, 1e-13 * want) << x;
    }
    EXPECT_LT(bessel_i0(40.0), 0.5 * std::cyl_bessel_i(0.0, 40.0));
}

TEST(KaiserBeta, FormulaBoundaries)
{
    struct Case { double a, beta; } cases[] = {
        {-200.0, 21.08126},
        {-100.0, 0.1102 * 91.3},
        {-50.0001, 0.1102 * (50.0001 - 8.7)},
        {-50.0, 0.5842 * std::pow(29.0, 0.4) + 0.0788 * 29.0},
        {-30.0, 0.5842 * std::pow(9.0, 0.4) + 0.0788 * 9.0},
        {-21.0, 0.0},
        {-20.0, 0.0},
    };
    for (auto& k : cases)
        EXPECT_NEAR(kaiser_beta(k.a), k.beta, 1e-12) << k.a;
    // 0.0788, not 0.07886
    EXPECT_NEAR(kaiser_beta(-22.0), 0.5842 + 0.0788, 1e-15);
}

TEST(FirDesign, MatchesDirectEvaluationOfTheFormulas)
{
    struct Case { unsigned type, n; double fs, a; unsigned f1, f2; } cases[] = {
        {1, 63, 44100, -100.0, 1000, 0},      // low-pass
        {2, 63, 44100, -100.0, 1000, 0},      // high-pass
        {3, 101, 48000, -80.0, 300, 3400},    // band-pass
        {4, 255, 44100, -60.0, 900, 1100},    // band-stop
        {1, 3, 44100, -100.0, 5000, 0},       // one windowed pair
        {3, 3, 8000, -40.0, 500, 1500},
        {1, 63, 44100, -50.0, 2000, 0},       // middle beta formula at its boundary
        {1, 63, 44100, -50.0001, 2000, 0},    // upper beta formula
        {2, 31, 44100, -200.0, 100, 0},       // lowest clamp of -firdb
        {1, 31, 44100, -20.0, 8000, 0},       // highest clamp: rectangular window
        {1, 8191, 44100, -100.0, 15000, 0},   // longest length
        {4, 63, 22050, -70.0, 12000, 20000},  // edges past Nyquist are not an error
    };
    for (auto& k : cases) {
        std::vector<double> h(k.n, -1.0);
        fir_design(k.type, h.data(), k.n, k.fs, k.a, k.f1, k.f2);
        const std::vector<double> want = reference_design(k.type, k.n, k.fs, k.a, k.f1, k.f2);
        for (unsigned i = 0; i < k.n; ++i) {
            ASSERT_NEAR(h[i], want[i], 1e-14) << "type " << k.type << " N " << k.n << " A " << k.a << " tap " << i;
            ASSERT_EQ(h[i], h[k.n - 1 - i]) << "symmetry, tap " << i;
        }
    }
}

TEST(FirDesign, DegenerateBands)
{
    std::vector<double> h(63);
    // cut-off 0 Hz: silence
    fir_design(1, h.data(), 63, 44100, -100.0, 0, 0);
    for (double v : h)
        EXPECT_EQ(v, 0.0);
    // f2 raised to f1 (as the report repairs reversed edges): a band-pass passes nothing,
    fir_design(3, h.data(), 63, 44100, -100.0, 5000, 5000);
    for (double v : h)
        EXPECT_EQ(v, 0.0);
    // a band-stop is a unit impulse at the centre
    fir_design(4, h.data(), 63, 44100, -100.0, 5000, 5000);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(h[i], i == 31 ? 1.0 : 0.0) << i;
    // a low-pass at fs/2 is an identity up to rounding
    fir_design(1, h.data(), 63, 44100, -100.0, 22050, 0);
    for (int i = 0; i < 63; ++i)
        EXPECT_NEAR(h[i], i == 31 ? 1.0 : 0.0, 1e-15) << i;
}

TEST(FirDesign, ThreeTapsUseTheLastWindowValue)
{
    double h[3];
    fir_design(1, h, 3, 44100, -100.0, 11025, 0);
    const double beta = 0.1102 * 91.3;
    const double pair = std::sin(3.141592653589793 * 0.5) / 3.141592653589793 / bessel_i0(beta);
    EXPECT_DOUBLE_EQ(h[1], 0.5);
    EXPECT_DOUBLE_EQ(h[0], pair);
    EXPECT_DOUBLE_EQ(h[2], pair);
}

TEST(FirDesign, EvenLengthFillsAllButTheLastTap)
{
    std::vector<double> h(64, 7.0);
    fir_design(1, h.data(), 64, 44100, -100.0, 1000, 0);
    const std::vector<double> odd = reference_design(1, 64, 44100, -100.0, 1000, 0);
    for (int i = 0; i < 63; ++i)
        EXPECT_NEAR(h[i], odd[i], 1e-14) << i;
    EXPECT_EQ(h[63], 0.0);
}

TEST(FirDesign, UnknownTypeIsSilence)
{
    std::vector<double> h(15, 3.0);
    fir_design(9, h.data(), 15, 44100, -100.0, 1000, 2000);
    for (double v : h)
        EXPECT_EQ(v, 0.0);
}

TEST(FirDesign, LowPassResponseReachesTheStopBand)
{
    // 255 taps at 44100 Hz, cut-off 1000 Hz, -100 dB window: unit gain in the pass band,
    // deep attenuation far in the stop band; no gain normalisation is applied.
    std::vector<double> h(255);
    fir_design(1, h.data(), 255, 44100, -100.0, 1000, 0);
    auto gain_db = [&](double f) {
        double re = 0, im = 0;
        for (int i = 0; i < 255; ++i) {
            re += h[i] * std::cos(2 * M_PI * f * i / 44100);
            im -= h[i] * std::sin(2 * M_PI * f * i / 44100);
        }
        return 20 * std::log10(std::hypot(re, im));
    };
    EXPECT_NEAR(gain_db(0), 0.0, 0.01);
    EXPECT_NEAR(gain_db(200), 0.0, 0.01);
    EXPECT_NEAR(gain_db(1000), -6.02, 0.2);
    EXPECT_LT(gain_db(5000), -90.0);
}
