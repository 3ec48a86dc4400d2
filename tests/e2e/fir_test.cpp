// The FIR band filter and the FIR equaliser on real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/fir_design.h"
#include "filters/fir_eq.h"
#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

// A mono 64-bit float WAVE file: the samples reach the filters unchanged.
std::string wav64(unsigned rate, const std::vector<double>& x)
{
    return make_wav(1, rate, 64, 3, pack64(x));
}

std::vector<double> run64(const std::vector<std::string>& options, unsigned rate, const std::vector<double>& x)
{
    TempDir d;
    write_file(d.file("in.wav"), wav64(rate, x));
    std::vector<std::string> args = options;
    args.push_back("in.wav");
    args.push_back("out.wav");
    const RunResult r = run_tonekit(args, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = read_file(d.file("out.wav"));
    return unpack64(tk::wave_data(out));
}

std::vector<double> design(uint32_t type, uint32_t len, double fs, double a, uint32_t f1, uint32_t f2 = 0)
{
    std::vector<double> h(len);
    fir_design(type, h.data(), len, fs, a, f1, f2);
    return h;
}


double response(const std::vector<double>& h, double f, double fs)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        re += h[i] * std::cos(2 * M_PI * f * i / fs);
        im -= h[i] * std::sin(2 * M_PI * f * i / fs);
    }
    return std::hypot(re, im);
}

std::vector<double> tone(size_t n, double f, double fs, double amp)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amp * std::sin(2 * M_PI * f * i / fs);
    return x;
}

}  // namespace

TEST(FirFile, LowPassAttenuatesAsDesignedAndDelaysByHalfTheLength)
{
    const std::vector<double> h = design(kFilterLowPass, 63, 44100, -100.0, 1000);
    const double predicted = response(h, 5000, 44100);
    ASSERT_LT(predicted, 1e-3);

    // a 5 kHz tone: 441 samples hold exactly 50 periods
    const std::vector<double> y = run64({"-fir_lpf", "1000"}, 44100, tone(44100, 5000, 44100, 0.5));
    ASSERT_EQ(y.size(), 44100u);
    const double got = tone_amplitude(y, 5000, 44100, 441, 90 * 441);
    EXPECT_NEAR(20 * std::log10(got / 0.5), 20 * std::log10(predicted), 0.05);

    // an impulse comes out as the coefficients, centred 31 samples after it
    std::vector<double> x(400, 0.0);
    x[100] = 0.5;
    const std::vector<double> z = run64({"-fir_lpf", "1000"}, 44100, x);
    ASSERT_EQ(z.size(), x.size());
    for (size_t i = 0; i < z.size(); ++i)
        ASSERT_NEAR(z[i], i >= 100 && i < 163 ? 0.5 * h[i - 100] : 0.0, 1e-16) << i;
    EXPECT_EQ(std::max_element(z.begin(), z.end()) - z.begin(), 131);
}

TEST(FirFile, SixteenBitStereoKeepsTheLowToneAndDropsTheHighOne)
{
    // both channels: 200 Hz at 8192 plus 5 kHz at 16384; after -fir_lpf 1000 only the 200 Hz tone
    // remains, 31 samples late
    const size_t n = 22050;
    std::vector<int16_t> s;
    for (size_t i = 0; i < n; ++i) {
        const double v = 8192 * std::sin(2 * M_PI * 200 * i / 44100) + 16384 * std::sin(2 * M_PI * 5000 * i / 44100);
        s.push_back(static_cast<int16_t>(std::lround(v)));
        s.push_back(static_cast<int16_t>(std::lround(-v)));
    }
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, pcm16(s)));
    const RunResult r = run_tonekit({"-fir_lpf", "1000", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nFIR filter: LPF\nlength = 63, delay = 31(0.70 msec), loss = -100.00 db, 1000 hz\n"),
              std::string::npos)
        << r.err;
    const std::vector<int16_t> out = unpack16(tk::wave_file_data(d.file("out.wav")));
    ASSERT_EQ(out.size(), 2 * n);
    const double g = response(design(kFilterLowPass, 63, 44100, -100.0, 1000), 200, 44100);
    for (size_t i = 100; i < n; ++i) {
        const double want = 8192 * g * std::sin(2 * M_PI * 200 * (i - 31.0) / 44100);
        ASSERT_NEAR(out[2 * i], want, 3.0) << i;
        ASSERT_NEAR(out[2 * i + 1], -want, 3.0) << i;
    }
}

TEST(FirFile, ReversedBandEdgesAreRepairedIntoSilence)
{
    TempDir d;
    write_file(d.file("in.wav"), wav64(44100, tone(4410, 3000, 44100, 0.5)));
    const RunResult r = run_tonekit({"-fir_bpf", "5000", "1000", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nFIR filter: BPF\nlength = 63, delay = 31(0.70 msec), loss = -100.00 db, "
                         "5000 hz - 5000 hz\n"),
              std::string::npos)
        << r.err;
    for (double v : unpack64(tk::wave_file_data(d.file("out.wav"))))
        ASSERT_EQ(v, 0.0);
}

TEST(FirFile, EvenLengthsStopTheRun)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-firln", "64"},
        {"-fir_lpf", "1000", "-firln", "64"},
        {"-fir_eq_detail", "4", "-60", "1.5", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"},
    };
    for (const auto& options : cases) {
        TempDir d;
        write_file(d.file("in.wav"), wav64(44100, tone(441, 100, 44100, 0.1)));
        std::vector<std::string> args = options;
        args.push_back("in.wav");
        args.push_back("out.wav");
        const RunResult r = run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 1) << options[0];
        EXPECT_NE(r.err.find("\nLength of FIR filter must be odd number.\nFatal error.\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(d.file("out.wav"))) << options[0];
    }
}

TEST(FirFile, FlatEqualiserIsADelay)
{
    // all ten levels at 0 dB: tones come out (1023 - 1) / 2 = 511 samples late within 0.1 dB
    const size_t n = 8192;
    for (double f : {100.0, 1000.0, 12000.0}) {
        const std::vector<double> y =
            run64({"-fir_eq", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, 44100, tone(n, f, 44100, 0.5));
        ASSERT_EQ(y.size(), n);
        const double tol = 0.5 * (std::pow(10.0, 0.1 / 20) - 1);
        for (size_t i = 1100; i < n; ++i)
            ASSERT_NEAR(y[i], 0.5 * std::sin(2 * M_PI * f * (i - 511.0) / 44100), tol) << f << " Hz, sample " << i;
    }
}

TEST(FirFile, LongFiltersWithShortBuffersMatchTheConvolution)
{
    // 8000 Hz with -buf 1 gives blocks of 1024 frames, far shorter than the filters
    const size_t n = 12000;
    std::vector<double> x(n);
    uint32_t seed = 7;
    for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.5;
    }
    const std::vector<double> y = run64(
        {"-buf", "1", "-fir_hpf", "300", "-firln", "4095", "-fir_eq3_detail", "2047", "-80", "0.643", "3", "-2", "1"},
        8000, x);
    ASSERT_EQ(y.size(), n);

    const std::vector<double> band = design(kFilterHighPass, 4095, 8000, -100.0, 300);
    const double levels[10] = {3, -2, 1};
    const std::vector<double> eq = fir_eq_design(2047, 3, 8000, -80.0, levels, 0.643);
    const std::vector<double> want = convolve(convolve(x, band), eq);
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(y[i], want[i], 1e-12) << i;
}

TEST(FirFile, PlainPathAgreesWithTheVectorPath)
{
    std::vector<double> x(20000);
    uint32_t seed = 3;
    for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.5;
    }
    const std::vector<std::string> eq = {"-fir_bsf", "2000", "3000", "-fir_eq", "4", "-3", "2", "0", "0",
                                         "1", "-6", "0", "5", "-2"};
    std::vector<std::string> plain = eq;
    plain.insert(plain.begin(), "-nosse2");
    const std::vector<double> a = run64(eq, 44100, x), b = run64(plain, 44100, x);
    ASSERT_EQ(a.size(), x.size());
    ASSERT_EQ(b.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-13) << i;
}
