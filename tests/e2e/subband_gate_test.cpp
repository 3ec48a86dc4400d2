// The subband noise gate on real files: its report, and whole outputs against a plain evaluation
// of the gate's sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "subband_reference.h"
#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

constexpr double kPi = 3.14159265358979323846;

using tk::has;

std::string pcm24(const std::vector<int32_t>& samples)
{
    std::string s;
    for (int32_t v : samples) {
        const uint32_t u = static_cast<uint32_t>(v);
        s += static_cast<char>(u & 0xff);
        s += static_cast<char>((u >> 8) & 0xff);
        s += static_cast<char>((u >> 16) & 0xff);
    }
    return s;
}

// The 64-bit float samples of a written WAVE file, split into channels.
Signal read64(const std::string& path, int channels)
{
    const std::string s = tk::wave_file_data(path);
    Signal y(channels);
    const size_t n = s.size() / 8;
    for (size_t i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, s.data() + 8 * i, 8);
        y[i % channels].push_back(v);
    }
    return y;
}

// Tones in two subbands, one of them quiet, and noise bursts that open and close the others.
Signal test_signal(int channels, size_t n, unsigned rate)
{
    const std::vector<double> r = noise(n, 21);
    Signal x(channels, std::vector<double>(n));
    for (int ch = 0; ch < channels; ++ch)
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double burst = (i / (rate / 4)) % 2 ? 0.2 : 0.0003;
            x[ch][i] = 0.4 * std::sin(2 * kPi * (ch ? 1800.0 : 700.0) * t) + 0.001 * std::sin(2 * kPi * 3000.0 * t) +
                       burst * r[(i + 977 * ch) % n];
        }
    return x;
}

double largest_difference(const Signal& a, const Signal& b)
{
    double d = 0;
    for (size_t ch = 0; ch < a.size(); ++ch) {
        EXPECT_EQ(a[ch].size(), b[ch].size());
        for (size_t i = 0; i < a[ch].size() && i < b[ch].size(); ++i)
            d = std::max(d, std::fabs(a[ch][i] - b[ch][i]));
    }
    return d;
}

}  // namespace

TEST(SubbandGateRun, ReportsItsSettingsClamped)
{
    struct Case {
        std::vector<std::string> args;
        const char* report;
    };
    const Case cases[] = {
        {{"-40", "10", "100", "5"},
         "\nsubband noise gate:\nthreshold =  -40.000 dB\nattack =   10 msec, release =  100 msec, RMS = 5\n"},
        {{"3", "-5", "9999", "200"},
         "\nsubband noise gate:\nthreshold =   0.000 dB\nattack =    0 msec, release = 5000 msec, RMS = 100\n"},
        {{"-900", "7000", "-1", "-3"},
         "\nsubband noise gate:\nthreshold =  -500.000 dB\nattack = 5000 msec, release =    0 msec, RMS = 0\n"},
    };
    for (const Case& c : cases) {
        TempDir d;
        std::vector<std::string> args = {"-ngate_sb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-format", "1", "44100", "2", "16", "1", "nosignal", "null"});
        const RunResult r = run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, c.report)) << r.err;
    }
    // off: no section
    TempDir d;
    const RunResult r = run_tonekit({"nosignal", "null"}, d.path);
    EXPECT_FALSE(has(r.err, "subband noise gate")) << r.err;
}

// 16-bit stereo at 8000 Hz and 24-bit mono at 44100 Hz with the smallest buffer: blocks of 1024
// and 5461 frames, an input length that is no multiple of 32. The output has the input's length.
TEST(SubbandGateRun, WholeOutputsEqualThePlainEvaluation)
{
    struct Case {
        int channels;
        unsigned rate, bits;
        size_t frames;
    };
    for (const Case c : {Case{2, 8000, 16, 30011}, Case{1, 44100, 24, 70007}}) {
        const Signal x = test_signal(c.channels, c.frames, c.rate);
        const double full = c.bits == 16 ? 32767.0 : 8388607.0;
        // quantise to the input format; the stage sees the samples divided by full scale
        Signal in(c.channels, std::vector<double>(c.frames));
        std::vector<int16_t> s16;
        std::vector<int32_t> s24;
        for (size_t i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                const double q = std::round(x[ch][i] * full);
                in[ch][i] = q / full;
                if (c.bits == 16)
                    s16.push_back(static_cast<int16_t>(q));
                else
                    s24.push_back(static_cast<int32_t>(q));
            }
        TempDir d;
        write_file(d.file("in.wav"), make_wav(c.channels, c.rate, c.bits, 1, c.bits == 16 ? pcm16(s16) : pcm24(s24)));
        const Signal want = PlainGate(c.channels, -40.0, false).run(in);
        // attack, release and RMS are reported only: any values give the same sound
        for (const char* atk : {"0", "5000"}) {
            const RunResult r =
                run_tonekit({"-buf", "1", "-bit64", "-ngate_sb", "-40", atk, "20", "7", "in.wav", "out.wav"}, d.path);
            ASSERT_EQ(r.status, 0) << r.err;
            const Signal got = read64(d.file("out.wav"), c.channels);
            ASSERT_EQ(got[0].size(), c.frames);
            EXPECT_LT(largest_difference(got, want), 1e-9) << c.bits << "-bit, attack " << atk;
        }
    }
}

// The peak normaliser runs the input twice; the gate starts both passes alike, so the written
// output is the gate's output brought to -1 dB by one linked gain.
TEST(SubbandGateRun, BothNormaliserPassesSeeTheSameGateOutput)
{
    const size_t frames = 20011;
    const Signal x = test_signal(2, frames, 8000);
    Signal in(2, std::vector<double>(frames));
    std::vector<int16_t> s16;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const double q = std::round(x[ch][i] * 32767.0);
            in[ch][i] = q / 32767.0;
            s16.push_back(static_cast<int16_t>(q));
        }
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 8000, 16, 1, pcm16(s16)));
    Signal want = PlainGate(2, -40.0, false).run(in);
    double peak = 0;
    for (const auto& ch : want)
        for (double v : ch)
            peak = std::max(peak, std::fabs(v));
    for (auto& ch : want)
        for (double& v : ch)
            v *= std::pow(10.0, -0.05) / peak;

    const RunResult r =
        run_tonekit({"-buf", "1", "-bit64", "-ngate_sb", "-40", "0", "0", "0", "-normal", "-1", "in.wav", "out.wav"},
                    d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const Signal got = read64(d.file("out.wav"), 2);
    ASSERT_EQ(got[0].size(), frames);
    EXPECT_LT(largest_difference(got, want), 1e-9);
}
