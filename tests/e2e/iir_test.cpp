// The Butterworth filter and the emphasis, shelving and peaking equalisers on real files.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "iir_reference.h"
#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// Runs `options` on 64-bit float input of `channels` interleaved channels; returns the result.
RunResult run_file(const std::vector<std::string>& options, unsigned rate, unsigned channels,
                   const std::vector<double>& x, std::vector<double>& y)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(channels, rate, 64, 3, pack64(x)));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-bit64", "in.wav", "out.wav"});
    const RunResult r = run_tonekit(args, d.path);
    y.clear();
    if (r.status == 0) {
        y = unpack64(tk::wave_file_data(d.file("out.wav")));
    }
    EXPECT_EQ(file_exists(d.file("out.wav")), r.status == 0);
    return r;
}

std::vector<double> impulse(size_t n, double amp)
{
    std::vector<double> x(n, 0.0);
    x[0] = amp;
    return x;
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

const IirReference& reference(const std::string& options)
{
    for (const IirReference& r : iir_references())
        if (options == r.options)
            return r;
    ADD_FAILURE() << "no reference for " << options;
    return iir_references()[0];
}

}  // namespace

TEST(IirFile, ImpulseResponseOfEachStageEqualsTheReferenceRecursion)
{
    // every reference design, each at its own input rate
    for (const IirReference& r : iir_references()) {
        const std::vector<double> x = impulse(3000, 0.5);
        std::vector<double> y;
        const RunResult res = run_file(words(r.options), r.rate, 1, x, y);
        ASSERT_EQ(res.status, 0) << r.options << "\n" << res.err;
        ASSERT_EQ(y.size(), x.size()) << r.options;
        EXPECT_LT(max_difference(y, recurse(x, r.b, r.a)), 1e-13) << r.options << " at " << r.rate;
    }
}

TEST(IirFile, AllFiveStagesOnStereoNoiseEqualTheCascade)
{
    // -buf 1 makes blocks of 4096 frames: the histories carry across block ends
    const std::string stages[] = {"-iir_bpf 1000 4000", "-demp", "-sveq_l 200 -6", "-sveq_h 5000 6", "-pkeq 1000 10 2"};
    std::vector<std::string> options = {"-buf", "1"};
    for (const std::string& s : stages)
        for (const std::string& w : words(s))
            options.push_back(w);
    const size_t n = 30000;
    std::vector<double> left = noise(n, 31), right = noise(n, 32), x;
    for (size_t i = 0; i < n; ++i)
        x.insert(x.end(), {0.5 * left[i], 0.5 * right[i]});
    std::vector<double> y;
    const RunResult r = run_file(options, 44100, 2, x, y);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(y.size(), 2 * n);

    // the equalisers' lines come early, the IIR section after the FIR checks
    EXPECT_NE(r.err.find("de-emphasis:\nshelving EQ: low, 200 Hz, -6.000 dB\nshelving EQ: high, 5000 Hz, 6.000 dB\n"
                         "peaking EQ: 1000 Hz(750 - 1250 Hz), 10.000 dB, Q = 2.000\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nIIR filter: BPF  1000 hz - 4000 hz\n"), std::string::npos) << r.err;

    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double> want(n), got(n);
        for (size_t i = 0; i < n; ++i) {
            want[i] = x[2 * i + ch];
            got[i] = y[2 * i + ch];
        }
        for (const std::string& s : stages)
            want = recurse(want, reference(s).b, reference(s).a);
        EXPECT_LT(max_difference(got, want), 1e-12) << "channel " << ch;
    }
}

TEST(IirFile, ReportLinesAndClamps)
{
    struct Case {
        const char* options;
        const char* line;
    } cases[] = {
        {"-iir_lpf 1000", "\nIIR filter: LPF  1000 hz\n"},
        {"-iir_hpf 250", "\nIIR filter: HPF  250 hz\n"},
        {"-iir_bpf 4000 1000", "\nIIR filter: BPF  1000 hz - 4000 hz\n-iir_bpf: edges given high first, swapped.\n"},
        {"-iir_lpf -10", "\nIIR filter: LPF  0 hz\n"},
        {"-emp -demp", "\nde-emphasis:\n"},
        {"-demp -emp", "\nemphasis:\n"},
        {"-sveq_l 1000 25", "shelving EQ: low, 1000 Hz, 20.000 dB\n"},
        {"-sveq_h -5 -33.5", "shelving EQ: high, 0 Hz, -20.000 dB\n"},
        {"-pkeq 1000 -30 150", "peaking EQ: 1000 Hz(995 - 1005 Hz), -20.000 dB, Q = 100.000\n"},
        {"-pkeq 1001 3 0.7", "peaking EQ: 1001 Hz(287 - 1715 Hz), 3.000 dB, Q = 0.700\n"},
        {"-pkeq 0 3 2", "peaking EQ: 0 Hz(0 - 0 Hz), 3.000 dB, Q = 2.000\n"},
    };
    for (const Case& c : cases) {
        std::vector<double> y;
        const RunResult r = run_file(words(c.options), 44100, 1, impulse(100, 0.5), y);
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.options << "\n" << r.err;
    }
}

TEST(IirFile, ZeroHertz)
{
    const std::vector<double> x = noise(20000, 41);
    struct Case {
        const char* options;
        bool identity;  // else silence
    } cases[] = {{"-iir_lpf 0", false}, {"-iir_hpf 0", true}, {"-pkeq 0 12 3", true}};
    for (const Case& c : cases) {
        std::vector<double> y;
        ASSERT_EQ(run_file(words(c.options), 44100, 1, x, y).status, 0) << c.options;
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(y[i], c.identity ? x[i] : 0.0) << c.options << " sample " << i;
    }
}

TEST(IirFile, ABandPassGivenHighEdgeFirstIsTheSameBand)
{
    const std::vector<double> x = noise(20000, 42);
    const IirReference& r = reference("-iir_bpf 300 3400");
    std::vector<double> reversed, ordered;
    ASSERT_EQ(run_file(words("-iir_bpf 3400 300"), r.rate, 1, x, reversed).status, 0);
    ASSERT_EQ(run_file(words(r.options), r.rate, 1, x, ordered).status, 0);
    ASSERT_EQ(reversed.size(), x.size());
    EXPECT_EQ(reversed, ordered);
    EXPECT_LT(max_difference(reversed, recurse(x, r.b, r.a)), 1e-12);
}

TEST(IirFile, DesignsThatCannotWorkAtTheInputRateStopTheRun)
{
    struct Case {
        const char* options;
        unsigned rate;
        const char* message;
    } cases[] = {
        {"-iir_lpf 22050", 44100, "IIR filter: LPF  22050 hz\n\n-iir_lpf: frequency must be below 22050 hz.\n"},
        {"-iir_hpf 30000", 48000, "\n-iir_hpf: frequency must be below 24000 hz.\n"},
        {"-iir_bpf 1000 22051", 44101, "\n-iir_bpf: frequency must be below 22051 hz.\n"},
        {"-iir_bpf 50000 1000", 44100, "\n-iir_bpf: frequency must be below 22050 hz.\n"},
        {"-demp", 6000, "de-emphasis:\n\n-demp: sampling rate must be above 6366 Hz.\n"},
        {"-emp", 6366, "\n-emp: sampling rate must be above 6366 Hz.\n"},
        {"-sveq_l 22050 3", 44100, "\n-sveq_l: frequency must be below 22050 Hz.\n"},
        // the frequency given, whatever the design makes of it (the high shelf's lower corner,
        // a band reaching past half the rate)
        {"-sveq_h 30000 6", 44100, "shelving EQ: high, 30000 Hz, 6.000 dB\n\n-sveq_h: frequency must be below 22050 Hz.\n"},
        {"-sveq_h 22050 20", 44100, "\n-sveq_h: frequency must be below 22050 Hz.\n"},
        {"-pkeq 25000 6 1", 44100, "Q = 1.000\n\n-pkeq: frequency must be below 22050 Hz.\n"},
        {"-pkeq 24000 6 0.3", 48000, "\n-pkeq: frequency must be below 24000 Hz.\n"},
        // a band wider than its centre is a low shelf up to the band's upper edge
        {"-pkeq 10000 6 0.4", 44100, "\n-pkeq: shelf corner 22500.0 Hz must be below 22050.0 Hz.\n"},
        {"-pkeq 1000 6 0", 44100, "\n-pkeq: Q must be above 0.\n"},
        {"-pkeq 1000 6 -3", 44100, "\n-pkeq: Q must be above 0.\n"},
    };
    for (const Case& c : cases) {
        std::vector<double> y;
        const RunResult r = run_file(words(c.options), c.rate, 1, impulse(100, 0.5), y);
        EXPECT_EQ(r.status, 1) << c.options;
        EXPECT_NE(r.err.find(std::string(c.message) + "Fatal error.\n"), std::string::npos) << c.options << "\n"
                                                                                              << r.err;
    }
}

TEST(IirFile, DesignsJustInsideTheLimitsRunAndStayFinite)
{
    struct Case {
        const char* options;
        unsigned rate;
    } cases[] = {
        {"-iir_lpf 22049", 44100}, {"-iir_bpf 10 22049", 44100}, {"-demp", 6367},
        {"-sveq_h 22049 6", 44100}, {"-pkeq 20000 6 1", 44100}, {"-pkeq 22049 6 1", 44100}, {"-pkeq 14700 -6 1", 44100},
        {"-pkeq 1000 20 0.3", 44100}, {"-sveq_l 1 20", 8000},
    };
    const std::vector<double> x = noise(20000, 43);
    for (const Case& c : cases) {
        std::vector<double> y;
        const RunResult r = run_file(words(c.options), c.rate, 1, x, y);
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
        ASSERT_EQ(y.size(), x.size());
        double peak = 0;
        for (double v : y) {
            ASSERT_TRUE(std::isfinite(v)) << c.options;
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LT(peak, 100.0) << c.options;
    }
}
