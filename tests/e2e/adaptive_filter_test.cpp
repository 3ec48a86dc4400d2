// The adaptive filter on real files: against an independent model, on a tone in noise, with
// training, and its report and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

using tk::has;

// Interleaved 16-bit samples: channel 0 a 50 Hz tone, channel 1 a 440 Hz tone, each 0.3 of
// full scale with uniform noise of 0.1.
std::vector<int16_t> stereo_tones(size_t frames, double rate)
{
    const std::vector<double> n = noise(2 * frames, 21);
    std::vector<int16_t> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<int16_t>(std::lrint(32767 * (0.3 * std::sin(2 * M_PI * 50 * i / rate) + 0.1 * n[2 * i])));
        s[2 * i + 1] =
            static_cast<int16_t>(std::lrint(32767 * (0.3 * std::sin(2 * M_PI * 440 * i / rate) + 0.1 * n[2 * i + 1])));
    }
    return s;
}

// The program's samples of a 64-bit output file (44-byte header).
std::vector<double> samples64(const std::string& path)
{
    const std::string out = read_file(path);
    return unpack64(tk::wave_data(out));
}

// Runs the numpy model of tests/e2e/adaptive_filter_model.py on a 16-bit file.
std::vector<double> model(const TempDir& d, const std::string& in, const std::vector<std::string>& params)
{
    std::string cmd = "/usr/bin/python3 '" + source_path("tests/e2e/adaptive_filter_model.py") + "' '" + d.file(in) +
                      "' '" + d.file("model.raw") + "'";
    for (const std::string& p : params)
        cmd += " " + p;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return unpack64(read_file(d.file("model.raw")));
}

}  // namespace

// 2.5 s of stereo at 8000 Hz: the default buffer holds 8192 frames, -buf 1 1024 frames.
TEST(AdaptiveFilter, EqualsAnIndependentModelSampleBySample)
{
    const size_t frames = 20000;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> params;  // level tap delay db, frames trained on
    } cases[] = {
        {"delay longer than a small block", {"-buf", "1", "-adp_detail", "0.5", "31", "300", "0", "-100"},
         {"0.5", "31", "300", "-100", "0"}},
        {"delay longer than the default block", {"-adp_detail", "0.5", "31", "1100", "0", "-100"},
         {"0.5", "31", "1100", "-100", "0"}},
        // training ends at the first block boundary past 1 s: one block of 8192 frames
        {"1 s of training", {"-adp_detail", "0.5", "31", "20", "1", "-100"}, {"0.5", "31", "20", "-100", "8192"}},
        // eight blocks of 1024 frames; -40 dB takes the other Kaiser formula
        {"1 s of training in small blocks, -40 dB", {"-buf", "1", "-adp_detail", "0.4", "31", "20", "1", "-40"},
         {"0.4", "31", "20", "-40", "8192"}},
        {"training longer than the input", {"-adp_detail", "0.5", "31", "20", "5", "-100"},
         {"0.5", "31", "20", "-100", "20000"}},
    };
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 8000, 16, 1, pcm16(stereo_tones(frames, 8000))));
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        for (const char* a : {"-bit64", "in.wav", "out.wav"})
            args.push_back(a);
        const RunResult r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << k.what << "\n" << r.err;
        const std::vector<double> got = samples64(d.file("out.wav"));
        const std::vector<double> want = model(d, "in.wav", k.params);
        ASSERT_EQ(got.size(), 2 * frames) << k.what;
        ASSERT_EQ(want.size(), 2 * frames) << k.what;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-9) << k.what << ", sample " << i / 2 << " channel " << i % 2;
        EXPECT_EQ(has(r.err, "Now, trainig the coefficients of ADP filter ...\n"), k.params[4] != "0") << k.what;
    }
}

TEST(AdaptiveFilter, RemovesASteadyToneWhileTheNoisePasses)
{
    const double rate = 44100;
    const size_t n = 3 * 44100;
    std::mt19937 gen(7);
    std::normal_distribution<double> gauss(0.0, 0.05);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.3 * std::sin(2 * M_PI * 50 * i / rate) + gauss(gen);

    TempDir d;
    write_file(d.file("in.wav"), make_wav(1, 44100, 64, 3, pack64(x)));
    const RunResult r = run_tonekit({"-adp_detail", "0.5", "127", "50", "0", "-100", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> y = samples64(d.file("out.wav"));
    ASSERT_EQ(y.size(), n);

    // the model leaves the tone at -22 dB over the first second and at -42 dB after it
    EXPECT_LT(20 * std::log10(tone_amplitude(y, 50, rate, 0, 44100) / 0.3), -19.0);
    EXPECT_LT(20 * std::log10(tone_amplitude(y, 50, rate, 44100, 2 * 44100) / 0.3), -38.0);
    double sum = 0;
    for (size_t i = 44100; i < n; ++i)
        sum += y[i] * y[i];
    const double rms = std::sqrt(sum / (n - 44100));
    EXPECT_GT(rms, 0.045);
    EXPECT_LT(rms, 0.056);
}

TEST(AdaptiveFilter, LevelZeroCopiesTheSamplesBitForBit)
{
    TempDir d;
    const std::vector<int16_t> s = stereo_tones(20000, 16000);
    write_file(d.file("in.wav"), make_wav(2, 16000, 16, 1, pcm16(s)));
    const RunResult r = run_tonekit({"-adp", "0", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tk::wave_file_data(d.file("out.wav")), pcm16(s));
}

// Training adapts the filter only: the stages in front of it start the real pass afresh, so
// with level 0 a trained run equals an untrained one.
TEST(AdaptiveFilter, TrainingLeavesNoTraceInTheOtherStages)
{
    TempDir d;
    std::vector<int16_t> s = stereo_tones(40000, 16000);
    for (int16_t& v : s)
        v = static_cast<int16_t>(v / 2 + 3000);  // a DC offset for the automatic offset to find
    write_file(d.file("in.wav"), make_wav(2, 16000, 16, 1, pcm16(s)));
    const std::vector<std::string> common = {"-buf", "1", "-autoofs", "1", "-addsin", "1", "1234", "-12", "30"};
    std::vector<std::string> trained = common, plain = common;
    for (const char* a : {"-adp_detail", "0", "31", "20", "1", "-100", "in.wav", "trained.wav"})
        trained.push_back(a);
    for (const char* a : {"-adp_detail", "0", "31", "20", "0", "-100", "in.wav", "plain.wav"})
        plain.push_back(a);
    const RunResult t = run_tonekit(trained, d.path);
    const RunResult p = run_tonekit(plain, d.path);
    ASSERT_EQ(t.status, 0) << t.err;
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(has(t.err, "\nNow, trainig the coefficients of ADP filter ...\n"));
    EXPECT_TRUE(has(t.err, "\n----------------\n[block 0 : "));
    const std::string a = read_file(d.file("trained.wav")), b = read_file(d.file("plain.wav"));
    ASSERT_EQ(a.size(), 44 + 4 * 40000u);
    EXPECT_TRUE(a == b);
}

// On standard input the training reads a spool of the stream, and the output is the file
// run's; in endless mode there is no training.
TEST(AdaptiveFilter, StandardInputTrainsOnASpoolUnlessEndless)
{
    TempDir d;
    const std::string wav = make_wav(2, 16000, 16, 1, pcm16(stereo_tones(20000, 16000)));
    write_file(d.file("in.wav"), wav);
    RunSpec job;
    job.args = {"-endless", "-adp_detail", "0.5", "31", "20", "3", "-100", "-bit64", "-", "stdout"};
    job.stdin_data = wav;
    job.cwd = d.path;
    RunResult r = run_tonekit(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "training time = 0 sec, ")) << r.err;
    EXPECT_FALSE(has(r.err, "trainig"));
    RunResult f = run_tonekit({"-adp_detail", "0.5", "31", "20", "0", "-100", "-bit64", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_GE(r.out.size(), 44u);
    EXPECT_TRUE(tk::wave_data(r.out) == tk::wave_file_data(d.file("out.wav")));

    job.args = {"-adp_detail", "0.5", "31", "20", "1", "-100", "-bit64", "-", "stdout"};
    r = run_tonekit(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "training time = 1 sec, ")) << r.err;
    EXPECT_TRUE(has(r.err, "trainig")) << r.err;
    EXPECT_TRUE(has(r.err, "spooled to ")) << r.err;
    f = run_tonekit({"-adp_detail", "0.5", "31", "20", "1", "-100", "-bit64", "in.wav", "trained.wav"}, d.path);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(tk::wave_data(r.out) == tk::wave_file_data(d.file("trained.wav")));
    EXPECT_FALSE(tk::wave_data(r.out) == tk::wave_file_data(d.file("out.wav")));
}

TEST(AdaptiveFilter, ShortInputsGiveAnOutputOfTheirLength)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        size_t frames;  // of the input and so of the output
    } cases[] = {
        {"no frames", {"in0.wav"}, 0},
        {"one frame", {"in1.wav"}, 1},
        {"a delay longer than the input", {"in.wav"}, 4000},
        {"nosignal", {"-format", "1", "8000", "2", "16", "1", "nosignal"}, 8000},
    };
    TempDir d;
    write_file(d.file("in0.wav"), make_wav(2, 16000, 16, 1, ""));
    write_file(d.file("in1.wav"), make_wav(2, 16000, 16, 1, pcm16({1000, -1000})));
    write_file(d.file("in.wav"), make_wav(2, 16000, 16, 1, pcm16(stereo_tones(4000, 16000))));
    for (const Case& k : cases) {
        std::vector<std::string> args = {"-adp_detail", "0.5", "31", "5000", "3", "-100"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back("out.wav");
        const RunResult r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << k.what << "\n" << r.err;
        EXPECT_EQ(read_file(d.file("out.wav")).size(), 44 + 4 * k.frames) << k.what;
    }
}

TEST(AdaptiveFilter, ReportShowsTheClampedSettingsBeforeTheFirFilter)
{
    struct Case {
        std::vector<std::string> args;
        const char* lines;
    } cases[] = {
        {{"-adp", "0.25"},
         "\nADP filter:\nlevel =  0.250, length = 127, delay = 63(1.43 msec)\n"
         "delay time of input = 50 msec, training time = 0 sec, loss = -100.000 db\n"},
        {{"-adp_detail", "2", "9000", "0", "99", "-500"},
         "\nADP filter:\nlevel =  1.000, length = 8191, delay = 4095(92.86 msec)\n"
         "delay time of input = 1 msec, training time = 60 sec, loss = -200.000 db\n"},
        {{"-adp_detail", "-1", "5", "6000", "-3", "-5"},
         "\nADP filter:\nlevel =  0.000, length = 5, delay = 2(0.05 msec)\n"
         "delay time of input = 5000 msec, training time = 0 sec, loss = -20.000 db\n"},
    };
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, pcm16(std::vector<int16_t>(200, 100))));
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        for (const char* a : {"-fir_lpf", "1000", "in.wav", "null"})
            args.push_back(a);
        const RunResult r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find(k.lines);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_LT(at, r.err.find("FIR filter: LPF")) << r.err;
    }
    const RunResult off = run_tonekit({"in.wav", "null"}, d.path);
    EXPECT_FALSE(has(off.err, "ADP filter:"));
}

TEST(AdaptiveFilter, EvenLengthIsRefusedBeforeAnyOutput)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, pcm16(std::vector<int16_t>(200, 100))));
    for (const char* tap : {"64", "2"}) {  // 2 is clamped to 4
        const RunResult r = run_tonekit({"-adp_detail", "0.5", tap, "50", "0", "-100", "in.wav", "out.wav"}, d.path);
        EXPECT_EQ(r.status, 1) << tap;
        EXPECT_TRUE(has(r.err, "\nLength of ADP filter must be odd number.\nFatal error.\n")) << r.err;
        EXPECT_FALSE(file_exists(d.file("out.wav")));
    }
}
