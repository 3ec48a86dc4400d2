// The loudness the report measures of each output file ("output measured:") and the ReplayGain
// tags of -replaygain: both describe what the file holds, as the information mode reads the
// written file; the tags go into FLAC files only, and no other output changes. flac and metaflac
// read the files (test dependencies).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using tk::sh;

using tk::has;

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Readings as the report prints them (two decimals), kept as text to compare them exactly.
struct Reading {
    std::string i, tp;
};

// Every "output measured:" line of a run's report, in order.
std::vector<Reading> measured_lines(const std::string& err)
{
    static const std::regex line(R"(output measured: I = (\S+) LUFS, true peak = (\S+) dBTP\n)");
    std::vector<Reading> v;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        v.push_back({(*it)[1].str(), (*it)[2].str()});
    return v;
}

// The normaliser's prediction, printed before the applying pass.
Reading predicted_line(const std::string& err)
{
    static const std::regex line(R"(\noutput: I = (\S+) LUFS, true peak = (\S+) dBTP\n)");
    std::smatch m;
    return std::regex_search(err, m, line) ? Reading{m[1].str(), m[2].str()} : Reading{};
}

// The information mode's reading of a written file.
Reading info_reading(const tk::TempDir& d, const std::string& name)
{
    auto r = tk::run_tonekit({"-info", name}, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    static const std::regex line(R"(\nloudness: I = (\S+) LUFS, LRA = \S+ LU, true peak = (\S+) dBTP)");
    std::smatch m;
    return std::regex_search(r.err, m, line) ? Reading{m[1].str(), m[2].str()} : Reading{};
}

// One tag of a FLAC file as metaflac reads it ("" when it has none).
std::string flac_tag(const tk::TempDir& d, const std::string& name, const std::string& tag)
{
    const std::string out = d.file(name + "." + tag);
    if (!sh("metaflac --show-tag=" + tag + " " + d.file(name) + " > " + out))
        return "metaflac failed";
    std::string text = tk::read_file(out);
    const std::string head = tag + "=";
    if (text.rfind(head, 0) != 0)
        return "";
    text = text.substr(head.size());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool flac_accepts(const tk::TempDir& d, const std::string& name) { return tk::flac_accepts(d.file(name)); }

using tk::flac_samples;

// 6 s of stereo programme at 44.1 kHz, 16 bit: tones over noise whose level steps every 2 s
// (so that the parts of a 2 s split differ), with crests that the limiter of -normal_lufs -16
// has to take.
std::string programme_wav()
{
    const std::vector<double> n = tk::noise(6 * 44100, 11);
    const double levels[3] = {0.08, 0.16, 0.04};
    std::vector<int16_t> s;
    for (size_t i = 0; i < n.size(); ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const double g = levels[i / (2 * 44100)];
        const double crest = (i % 22050) < 40 ? 0.4 : 0.0;
        const double l = g * (0.5 * std::sin(2 * M_PI * 440 * t) + 0.3 * n[i]) + crest;
        const double r = g * (0.4 * std::sin(2 * M_PI * 3150 * t) + 0.3 * n[(i * 7) % n.size()]) - crest;
        s.push_back(static_cast<int16_t>(std::lround(l * 32767.0)));
        s.push_back(static_cast<int16_t>(std::lround(r * 32767.0)));
    }
    return tk::make_wav(2, 44100, 16, 1, tk::pcm16(s));
}

struct OutputLoudness : ::testing::Test {
    tk::TempDir d;
    void SetUp() override
    {
        ASSERT_TRUE(sh("command -v flac >/dev/null && command -v metaflac >/dev/null"))
            << "flac and metaflac are needed (scripts/build-packages)";
        tk::write_file(d.file("in.wav"), programme_wav());
    }
};

}  // namespace

// The measured line reads what the file holds: after the resampler, after the dither and the
// rounding of a 16-bit output, with the encoder's clipping and the head and tail space, and from
// a FLAC file that holds 8-bit output as 16-bit samples; it equals the information mode's reading of the written file to the printed 0.01.
TEST_F(OutputLoudness, MeasuredLineEqualsTheInformationModeOfTheWrittenFile)
{
    const struct Case {
        std::vector<std::string> options;
        const char* output;
    } cases[] = {
        {{"-normal_lufs", "-16", "-rate", "48000"}, "rate.wav"},
        {{"-normal_lufs", "-16", "-dither", "0.5", "-dither_seed", "3"}, "dither.wav"},
        {{"-normal_lufs", "-16", "-rate", "48000", "-bit24"}, "rate24.flac"},
        {{"-replaygain", "-rate", "32000", "-dither", "1", "-dither_seed", "5"}, "tagged.flac"},
        {{"-replaygain", "-bit8"}, "eight.flac"},
        {{"-replaygain", "-vol", "4"}, "clipped.wav"},  // the encoder's clipping is in the file
        {{"-replaygain", "-addspc", "1", "1"}, "space.flac"},  // head and tail space are in the file too
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.output);
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {"in.wav", k.output});
        auto r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Reading> measured = measured_lines(r.err);
        ASSERT_EQ(measured.size(), 1u) << r.err;
        const Reading info = info_reading(d, k.output);
        EXPECT_EQ(measured[0].i, info.i) << r.err;
        EXPECT_EQ(measured[0].tp, info.tp) << r.err;
    }
}

// Where no stage after the normaliser changes the level, the prediction printed before the
// applying pass and the measurement of the file agree within 0.1 LU (and 0.1 dB of true peak),
// with the limiter and with the gain alone. Such a run measures its file only when asked for
// tags; without them the prediction stands alone.
TEST_F(OutputLoudness, PredictionAndMeasurementAgreeWithoutLaterStages)
{
    const std::vector<std::string> cases[] = {
        {"-normal_lufs", "-16"},
        {"-normal_lufs", "-23", "-normal_linear"},
        {"-normal_lufs", "-14", "-bit24"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options[1]);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        EXPECT_TRUE(measured_lines(tk::run_tonekit(args, d.path).err).empty());
        args.insert(args.begin(), "-replaygain");
        auto r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const Reading predicted = predicted_line(r.err);
        const std::vector<Reading> measured = measured_lines(r.err);
        ASSERT_FALSE(predicted.i.empty()) << r.err;
        ASSERT_EQ(measured.size(), 1u) << r.err;
        EXPECT_NEAR(std::stod(measured[0].i), std::stod(predicted.i), 0.1) << r.err;
        EXPECT_NEAR(std::stod(measured[0].tp), std::stod(predicted.tp), 0.1) << r.err;
        // the prediction stays where it was, before the second pass
        EXPECT_LT(r.err.find("\noutput: I = "), r.err.find("[block 0")) << r.err;
    }
}

// -replaygain tags a FLAC file with the gain to -18 LUFS and the true peak that the information
// mode reads of the file, and the reference loudness; the file stays valid (its MD5 too) and its
// samples are those of the same run without tags. With -quiet the report is left out and the
// tags are written all the same.
TEST_F(OutputLoudness, ReplayGainTagsDescribeTheFlacFile)
{
    auto plain = tk::run_tonekit({"-normal_lufs", "-16", "in.wav", "plain.flac"}, d.path);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(flac_tag(d, "plain.flac", "REPLAYGAIN_TRACK_GAIN"), "");
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-quiet" : "report");
        std::vector<std::string> args = {"-normal_lufs", "-16", "-replaygain", "in.wav", "tagged.flac"};
        if (quiet)
            args.insert(args.begin(), "-quiet");
        auto r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        if (quiet) {
            EXPECT_EQ(r.err, "");
        }
        ASSERT_TRUE(flac_accepts(d, "tagged.flac"));
        EXPECT_EQ(flac_samples(d, "tagged.flac"), flac_samples(d, "plain.flac"));

        const Reading info = info_reading(d, "tagged.flac");
        char gain[32];
        std::snprintf(gain, sizeof gain, "%+.2f dB", -18.0 - std::stod(info.i));
        EXPECT_EQ(flac_tag(d, "tagged.flac", "REPLAYGAIN_TRACK_GAIN"), gain);
        const double peak = std::stod(flac_tag(d, "tagged.flac", "REPLAYGAIN_TRACK_PEAK"));
        // the information mode prints the true peak to 0.01 dB
        EXPECT_NEAR(20.0 * std::log10(peak), std::stod(info.tp), 0.005 + 1e-9);
        EXPECT_EQ(flac_tag(d, "tagged.flac", "REPLAYGAIN_REFERENCE_LOUDNESS"), "-18.00 LUFS");
        if (!quiet) {
            EXPECT_TRUE(has(r.err, std::string("replaygain: track gain ") + gain + ", track peak ")) << r.err;
        }
    }
}

// Every part of a split output is measured and tagged on its own: each part's tags and report
// line are the information mode's reading of that part.
TEST_F(OutputLoudness, SplitPartsGetTheirOwnTags)
{
    auto r = tk::run_tonekit({"-replaygain", "-split", "2", "in.wav", "part.flac"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Reading> measured = measured_lines(r.err);
    ASSERT_EQ(measured.size(), 3u) << r.err;
    std::vector<std::string> gains;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "part-00" + std::to_string(k) + ".flac";
        SCOPED_TRACE(name);
        ASSERT_TRUE(flac_accepts(d, name));
        const Reading info = info_reading(d, name);
        EXPECT_EQ(measured[static_cast<size_t>(k)].i, info.i);
        EXPECT_EQ(measured[static_cast<size_t>(k)].tp, info.tp);
        char gain[32];
        std::snprintf(gain, sizeof gain, "%+.2f dB", -18.0 - std::stod(info.i));
        gains.push_back(flac_tag(d, name, "REPLAYGAIN_TRACK_GAIN"));
        EXPECT_EQ(gains.back(), gain);
    }
    EXPECT_NE(gains[0], gains[1]);
    EXPECT_NE(gains[1], gains[2]);
    EXPECT_FALSE(tk::file_exists(d.file("part-003.flac")));
}

// Outputs that take no tags: WAVE and AIFF files, standard output and the null sink are measured
// and named once each as taking no tags; the run goes on and writes what it writes without
// -replaygain.
TEST_F(OutputLoudness, OutputsWithoutTagsAreMeasuredAndLeftAsTheyAre)
{
    for (const char* output : {"out.wav", "out.aiff", "stdout", "null"}) {
        SCOPED_TRACE(output);
        const bool file = std::string(output).find('.') != std::string::npos;
        auto plain = tk::run_tonekit({"in.wav", output}, d.path);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const std::string plain_file = file ? tk::read_file(d.file(output)) : "";
        auto r = tk::run_tonekit({"-replaygain", "in.wav", output}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(measured_lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(count_of(r.err, std::string("replaygain: '") + output + "' takes no tags yet (FLAC files only)\n"), 1u)
            << r.err;
        EXPECT_TRUE(has(r.err, "done.")) << r.err;
        EXPECT_TRUE(r.out == plain.out);
        if (file) {
            EXPECT_TRUE(tk::read_file(d.file(output)) == plain_file);
        }
    }
}

// A silent file, and one too short to measure, get no tags; the report says so and the file is
// a valid FLAC file.
TEST_F(OutputLoudness, UnmeasurableFilesGetNoTags)
{
    const std::vector<std::string> cases[] = {
        {"-vol", "0", "in.wav"},
        {"-cut", "0", "0.2", "in.wav"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = {"-replaygain"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("out.flac");
        auto r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "replaygain: no tags in 'out.flac': its loudness cannot be measured (silent or too "
                               "short)\n"))
            << r.err;
        EXPECT_TRUE(has(r.err, "output measured: I = -inf LUFS")) << r.err;
        EXPECT_TRUE(flac_accepts(d, "out.flac"));
        EXPECT_EQ(flac_tag(d, "out.flac", "REPLAYGAIN_TRACK_GAIN"), "");
        EXPECT_EQ(flac_tag(d, "out.flac", "REPLAYGAIN_TRACK_PEAK"), "");
    }
}

// The tags cannot be written (the disk is full once the file is complete): a write failure that
// fails the run, and the file stays the valid FLAC file it was.
TEST_F(OutputLoudness, FailedTagWriteFailsTheRun)
{
    auto full = tk::run_tonekit({"-replaygain", "in.wav", "full.flac"}, d.path);
    ASSERT_EQ(full.status, 0) << full.err;
    // what the encoder writes: the file, then STREAMINFO again (34 bytes); the tags come after
    const long long written = static_cast<long long>(tk::read_file(d.file("full.flac")).size()) + 34;
    tk::RunSpec s;
    s.args = {"-replaygain", "in.wav", "out.flac"};
    s.cwd = d.path;
    s.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
    s.env["TONEKIT2_FAIL_WRITE_PATH"] = d.file("out.flac");
    s.env["TONEKIT2_FAIL_WRITE_AFTER"] = std::to_string(written);
    s.env["TONEKIT2_FAIL_WRITE_ERRNO"] = std::to_string(ENOSPC);
    auto r = tk::run_tonekit(s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, std::string("\nCould not write to 'out.flac': ") + std::strerror(ENOSPC) + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
    EXPECT_FALSE(has(r.err, "done.")) << r.err;
    EXPECT_TRUE(flac_accepts(d, "out.flac"));
    EXPECT_EQ(flac_samples(d, "out.flac"), flac_samples(d, "full.flac"));
}

// The measurement runs on the run's threads: its readings and the tags are the same with one
// thread and with several, on a resampled output whose blocks the threads share.
TEST_F(OutputLoudness, MeasurementIsTheSameOnThreads)
{
    std::vector<std::string> reports;
    std::vector<std::string> files;
    for (const char* threads : {"1", "4"}) {
        auto r = tk::run_tonekit({"-threads", threads, "-normal_lufs", "-16", "-replaygain", "-rate", "96000", "in.wav",
                                  std::string("t") + threads + ".flac"},
                                 d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Reading> measured = measured_lines(r.err);
        ASSERT_EQ(measured.size(), 1u) << r.err;
        reports.push_back(measured[0].i + " " + measured[0].tp);
        files.push_back(tk::read_file(d.file(std::string("t") + threads + ".flac")));
    }
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_TRUE(files[0] == files[1]);
}
