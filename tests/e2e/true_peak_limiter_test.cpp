// The loudness normaliser's true-peak limiter on generated programmes: the outputs reach the
// target (ffmpeg's ebur128 and the program's own -info), their true peak by an ideal
// reconstruction (numpy, tests/e2e/true_peak_model.py) stays under the ceiling, the signal is the
// input times the gain wherever the limiter does not act, and -normal_linear is the gain alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using tk::sh;

bool have_ffmpeg() { return sh("command -v ffmpeg >/dev/null"); }

std::string model(const std::string& args, const tk::TempDir& d)
{
    const std::string out = d.file("model.txt");
    if (!sh("/usr/bin/python3 '" + tk::source_path("tests/e2e/true_peak_model.py") + "' " + args + " > '" + out + "'"))
        return "failed";
    return tk::read_file(out);
}

// Makes `kind` (speech, music, noise, clicks) of `seconds` as in.wav.
void make_input(const tk::TempDir& d, const std::string& kind, int seconds)
{
    ASSERT_EQ(model("make " + kind + " " + std::to_string(seconds) + " '" + d.file("in.wav") + "'", d), "");
}

double ideal_true_peak(const tk::TempDir& d, const std::string& wav)
{
    return std::strtod(model("peak '" + d.file(wav) + "'", d).c_str(), nullptr);
}

// The runs of frames where out.wav is not the gain times in.wav.
std::vector<std::pair<long, long>> coloured_runs(const tk::TempDir& d, const std::string& wav)
{
    std::istringstream text(model("diff '" + d.file(wav) + "' '" + d.file("in.wav") + "'", d));
    std::vector<std::pair<long, long>> runs;
    for (long a, b; text >> a >> b;)
        runs.emplace_back(a, b);
    return runs;
}

// ffmpeg's integrated loudness of `wav`, at full precision.
double ffmpeg_lufs(const tk::TempDir& d, const std::string& wav)
{
    const std::string meta = d.file("meta.txt");
    if (!sh("ffmpeg -nostdin -v error -i " + d.file(wav) + " -af ebur128=metadata=1,ametadata=mode=print:file=" + meta +
            " -f null -"))
        return NAN;
    const std::string text = tk::read_file(meta);
    const size_t at = text.rfind("lavfi.r128.I=");
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + 13, nullptr);
}

// The number after the last `head` in `text` when `tail` follows it, NAN without.
double number_after(const std::string& text, const std::string& head, const std::string& tail)
{
    const size_t at = text.rfind(head);
    if (at == std::string::npos)
        return NAN;
    char* end = nullptr;
    const double v = std::strtod(text.c_str() + at + head.size(), &end);
    return text.compare(static_cast<size_t>(end - text.c_str()), tail.size(), tail) == 0 ? v : NAN;
}

double info_lufs(const tk::TempDir& d, const std::string& wav)
{
    const tk::RunResult r = tk::run_tonekit({"-info", wav}, d.path);
    return number_after(r.err, "\nloudness: I = ", " LUFS, ");
}

// The report's "largest reduction" of the limiter, NAN without the line.
double largest_reduction(const std::string& err)
{
    return number_after(err, "\ntrue-peak limiter: largest reduction ", " dB, ");
}

double reached_lufs(const std::string& err)
{
    return number_after(err, "\noutput: I = ", " LUFS, true peak = ");
}

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words)
        s += " " + w;
    return s;
}

}  // namespace

TEST(TruePeakLimiter, OutputsReachTheTargetUnderTheCeiling)
{
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (scripts/build-packages)";
    struct Case {
        const char* kind;
        std::vector<std::string> options;
        double target;
        bool limits;  // the limiter has work to do
    };
    // speech: bursts with clicks about 19 dB above its loudness; music: chords with drum hits
    // about 12 dB above it; white noise about 10 dB
    const Case cases[] = {
        {"speech", {"-normal_lufs", "-16"}, -16.0, true},
        {"speech", {"-normal_lufs", "-14", "-normal_limit", "10", "-bit24"}, -14.0, true},
        {"speech", {"-normal_lufs", "-23", "-bit16"}, -23.0, false},
        {"music", {"-normal_lufs", "-16", "-bit24"}, -16.0, true},
        {"music", {"-normal_lufs", "-14", "-normal_limit", "10"}, -14.0, true},
        {"music", {"-normal_lufs", "-23"}, -23.0, false},
        {"noise", {"-normal_lufs", "-16", "-bit16"}, -16.0, false},
        {"noise", {"-normal_lufs", "-14"}, -14.0, false},
        {"noise", {"-normal_lufs", "-23"}, -23.0, false},
        {"noise", {"-normal_lufs", "-10", "-bit24"}, -10.0, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.kind) + joined(c.options);
        tk::TempDir d;
        make_input(d, c.kind, 20);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.err.find("gain lowered"), std::string::npos) << what << r.err;
        EXPECT_NE(r.err.find("\ntrue-peak limiter: look-ahead 2.02 ms, release "), std::string::npos) << what << r.err;
        const double reduction = largest_reduction(r.err);
        EXPECT_EQ(reduction > 0.0, c.limits) << what << r.err;
        EXPECT_NEAR(reached_lufs(r.err), c.target, 0.005) << what << r.err;
        EXPECT_NEAR(ffmpeg_lufs(d, "out.wav"), c.target, 0.1) << what;
        EXPECT_NEAR(info_lufs(d, "out.wav"), c.target, 0.1) << what;
        EXPECT_LE(ideal_true_peak(d, "out.wav"), -1.0) << what;
        // the output has the input's frames
        EXPECT_EQ(model("frames '" + d.file("out.wav") + "'", d), std::to_string(20 * 48000) + "\n") << what;
    }
}

// Where the limiter has to reduce more than -normal_limit, the gain stops where it reduces that
// much and the report tells the loudness the output reaches, which it does.
TEST(TruePeakLimiter, BeyondTheLimitTheGainIsLowered)
{
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (scripts/build-packages)";
    tk::TempDir d;
    make_input(d, "speech", 20);
    const tk::RunResult r = tk::run_tonekit({"-normal_lufs", "-14", "-normal_limit", "4", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const double reaches =
        number_after(r.err, "\ngain lowered by the true-peak ceiling of -1.00 dBTP: the output reaches ", " LUFS\n");
    ASSERT_FALSE(std::isnan(reaches)) << r.err;
    EXPECT_LT(reaches, -14.5);
    EXPECT_DOUBLE_EQ(largest_reduction(r.err), 4.0) << r.err;
    EXPECT_NEAR(ffmpeg_lufs(d, "out.wav"), reaches, 0.1);
    EXPECT_LE(ideal_true_peak(d, "out.wav"), -1.0);
}

// A steady tone with two loud clicks (3 s and 11 s): the output is the input times the gain,
// to float rounding, except from the look-ahead before each click to the end of its release;
// -normal_linear is the input times the gain everywhere, with the report's lines of the gain
// alone.
TEST(TruePeakLimiter, TheSignalIsTheInputTimesTheGainWhereItDoesNotAct)
{
    tk::TempDir d;
    make_input(d, "clicks", 20);
    const tk::RunResult r = tk::run_tonekit({"-normal_lufs", "-16", "-bit32float", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(largest_reduction(r.err), 1.0) << r.err;
    const std::vector<std::pair<long, long>> runs = coloured_runs(d, "out.wav");
    ASSERT_EQ(runs.size(), 2u);
    const long clicks[2] = {3 * 48000, 11 * 48000};
    for (int k = 0; k < 2; ++k) {
        EXPECT_GE(runs[k].first, clicks[k] - 100) << k;   // the look-ahead, 2 ms
        EXPECT_LE(runs[k].first, clicks[k]) << k;
        EXPECT_LE(runs[k].second, clicks[k] + 2 * 48000) << k;  // the release's tail
    }
    EXPECT_LE(ideal_true_peak(d, "out.wav"), -1.0);

    const tk::RunResult linear =
        tk::run_tonekit({"-normal_lufs", "-16", "-normal_linear", "-bit32float", "in.wav", "linear.wav"}, d.path);
    ASSERT_EQ(linear.status, 0) << linear.err;
    EXPECT_TRUE(coloured_runs(d, "linear.wav").empty());
    EXPECT_EQ(linear.err.find("true-peak limiter"), std::string::npos) << linear.err;
    EXPECT_NE(linear.err.find("gain lowered by the true-peak ceiling of -1.00 dBTP"), std::string::npos) << linear.err;
}

// Where the limiter never acts, its delay is compensated to the frame: the output equals the
// gain alone byte for byte, through the rate converter (down, and up with a small buffer), the
// resampler, a shift, a fade-out, several threads and cut ranges; and -normal_comp keeps its own
// limiter without the true-peak limiter.
TEST(TruePeakLimiter, ItsDelayIsCompensated)
{
    tk::TempDir d;
    make_input(d, "music", 6);
    const std::vector<std::string> runs[] = {
        {"-normal_lufs", "-23", "-bit16"},
        {"-normal_lufs", "-23", "-rate", "44100"},
        {"-normal_lufs", "-23", "-rate", "192000", "-buf", "1"},  // the drain's output four times its input
        {"-normal_lufs", "-23", "-rsmp", "-bit24"},
        {"-normal_lufs", "-23", "-shift", "50", "-fout", "1", "-threads", "3"},
        {"-normal_lufs", "-23", "-cutm", "2", "0.5", "2", "3", "4.5"},
    };
    for (const std::vector<std::string>& options : runs) {
        const std::string what = joined(options);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.wav", "limited.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(largest_reduction(r.err), 0.0) << what << r.err;
        args = options;
        args.insert(args.end(), {"-normal_linear", "in.wav", "linear.wav"});
        const tk::RunResult lin = tk::run_tonekit(args, d.path);
        ASSERT_EQ(lin.status, 0) << what << lin.err;
        EXPECT_EQ(tk::read_file(d.file("limited.wav")), tk::read_file(d.file("linear.wav"))) << what;
    }
    // inputs shorter than the limiter's delay, and one just long enough to measure that the
    // limiter works on: as many frames out as in
    for (size_t frames : {size_t{1}, size_t{100}, size_t{30000}}) {
        std::vector<int16_t> s(frames);
        for (size_t i = 0; i < frames; ++i)
            s[i] = static_cast<int16_t>(i % 7 == 0 ? 30000 : 3000.0 * std::sin(0.3 * static_cast<double>(i)));
        tk::write_file(d.file("short.wav"), tk::make_wav(1, 48000, 16, 1, tk::pcm16(s)));
        const tk::RunResult r = tk::run_tonekit({"-normal_lufs", "-5", "short.wav", "short_out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << frames << r.err;
        const std::string out = tk::checked_data_of(d.file("short_out.wav"));
        EXPECT_EQ(out.size(), 2 * frames) << frames;
        if (frames < 19200) {  // too short to measure: gain 1, nothing limited
            EXPECT_EQ(out, tk::pcm16(s)) << frames;
        } else {
            EXPECT_GT(largest_reduction(r.err), 0.0) << r.err;
        }
    }
    const tk::RunResult comp =
        tk::run_tonekit({"-normal_lufs", "-10", "-normal_comp", "1000", "-6", "5", "100", "0", "in.wav", "c.wav"}, d.path);
    ASSERT_EQ(comp.status, 0) << comp.err;
    EXPECT_EQ(comp.err.find("true-peak limiter"), std::string::npos) << comp.err;
    EXPECT_NE(comp.err.find("limiter after normalizer:"), std::string::npos) << comp.err;
}
