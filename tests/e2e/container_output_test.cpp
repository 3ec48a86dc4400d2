// Output files in the container their names choose (W64, CAF, AU, MP3, Opus, Ogg Vorbis): what
// ffprobe and ffmpeg make of them, what the program reads back, the encoder settings and the
// refusals before anything is written. ffprobe and ffmpeg are optional: without them the checks
// that need them are skipped with a note.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/sound_container.h"
#include "test_support.h"

namespace {

using tk::sh;

using tk::has;

using tk::file_size;

bool have_ffmpeg() { return sh("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null"); }

struct Container {
    const char* ext;
    const char* report;  // the container in the report's output line
    const char* codec;   // as ffprobe names it
    unsigned rate;       // the rate of the file (Opus: 48 kHz)
    bool lossless;
};

constexpr Container kContainers[] = {
    {"w64", "W64", "pcm_s16le", 44100, true},      {"caf", "CAF", "pcm_s16be", 44100, true},
    {"au", "AU", "pcm_s16be", 44100, true},        {"mp3", "MP3", "mp3", 44100, false},
    {"opus", "Opus", "opus", 48000, false},        {"ogg", "Ogg Vorbis", "vorbis", 44100, false},
    {"oga", "Ogg Vorbis", "vorbis", 44100, false},
};

struct ContainerOutput : ::testing::Test {
    tk::TempDir d;
    void SetUp() override
    {
        ASSERT_TRUE(sh("command -v sox >/dev/null")) << "sox is needed (scripts/build-packages)";
        // 10 s of stereo tones, 16-bit
        ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 in.wav synth 10 sine 440 sine 1000 vol 0.4"));
    }
    tk::RunResult run(const std::vector<std::string>& args) { return tk::run_tonekit(args, d.path); }

    // ffprobe's "codec,rate,channels" of the first stream of `name`.
    std::string probe(const std::string& name)
    {
        const std::string out = d.file(name + ".probe");
        if (!sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of "
                "csv=p=0 " + d.file(name) + " >" + out))
            return "";
        std::string text = tk::read_file(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // ffmpeg's decoding of `name` at 44.1 kHz stereo, as doubles interleaved.
    std::vector<double> decoded(const std::string& name)
    {
        const std::string out = d.file(name + ".f64");
        if (!sh("ffmpeg -v error -y -i " + d.file(name) + " -f f64le -ac 2 -ar 44100 " + out))
            return {};
        return tk::unpack64(tk::read_file(out));
    }
};

double rms_db(const std::vector<double>& v)
{
    double sum = 0.0;
    for (const double x : v)
        sum += x * x;
    return 10.0 * std::log10(sum / static_cast<double>(v.empty() ? 1 : v.size()));
}

}  // namespace

// Each container: the report names it, ffprobe finds its codec, rate and channels, ffmpeg
// decodes its 10 s (within a codec frame) to the input's level within 0.5 dB, and the program
// reads it back: the lossless ones to the input's very samples.
TEST_F(ContainerOutput, EachContainerIsWhatItsNameSays)
{
    const std::string in_data = tk::checked_data_of(d.file("in.wav"));
    const bool ff = have_ffmpeg();
    const std::vector<double> reference = ff ? decoded("in.wav") : std::vector<double>{};
    for (const Container& k : kContainers) {
        SCOPED_TRACE(k.ext);
        const std::string name = std::string("o.") + k.ext;
        const tk::RunResult r = run({"in.wav", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "output file: " + name + " (" + k.report)) << r.err;
        EXPECT_EQ(has(r.err, "rate conversion: 44100 hz -> 48000 hz (Opus takes"), k.rate == 48000) << r.err;
        if (ff) {
            EXPECT_EQ(probe(name), std::string(k.codec) + "," + std::to_string(k.rate) + ",2");
            const std::vector<double> out = decoded(name);
            EXPECT_NEAR(static_cast<double>(out.size()) / 2.0, 441000.0, 1152.0);
            EXPECT_NEAR(rms_db(out), rms_db(reference), 0.5);
        }
        // read back
        const tk::RunResult back = run({"-bit16", "-noextrahdr", name, "back.wav"});
        ASSERT_EQ(back.status, 0) << back.err;
        if (k.lossless) {
            EXPECT_EQ(tk::checked_data_of(d.file("back.wav")), in_data);
        }
    }
    if (!ff)
        GTEST_SKIP() << "ffprobe/ffmpeg not installed: the codec, rate, length and level checks were skipped";
}

// The lossy encoders take the chain's floats: a float input goes in unrounded, the output line
// tells the settings, a dither that was asked for is off and the report says so.
TEST_F(ContainerOutput, LossyEncodersTakeTheFloatsWithoutDither)
{
    const tk::RunResult r = run({"-dither", "1", "-quality", "0.6", "in.wav", "o.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "output file: o.mp3 (MP3, VBR quality 0.6)")) << r.err;
    EXPECT_TRUE(has(r.err, "dither: off (MP3 takes the float samples before any quantisation)")) << r.err;
    EXPECT_FALSE(has(r.err, "dither seed")) << r.err;
    EXPECT_TRUE(has(r.err, "output: tag = 3, 2 ch, 44100 Hz, 32 bit")) << r.err;
    const tk::RunResult b = run({"-bitrate", "96", "in.wav", "o.opus"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(has(b.err, "output file: o.opus (Opus, VBR 96 kbps)")) << b.err;
}

// -quality and -bitrate change the size in the right direction: more quality or more bits, a
// larger file.
TEST_F(ContainerOutput, QualityAndBitrateChangeTheSize)
{
    struct Pair {
        const char* ext;
        std::vector<std::string> low, high;
    };
    const Pair pairs[] = {
        {"mp3", {"-quality", "0.1"}, {"-quality", "0.9"}}, {"ogg", {"-quality", "0.1"}, {"-quality", "0.9"}},
        {"opus", {"-quality", "0.1"}, {"-quality", "0.9"}}, {"mp3", {"-bitrate", "64"}, {"-bitrate", "192"}},
        {"opus", {"-bitrate", "32"}, {"-bitrate", "160"}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.ext) + " " + p.low[0]);
        uint64_t size[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> args = i == 0 ? p.low : p.high;
            const std::string name = std::string(i == 0 ? "low." : "high.") + p.ext;
            args.insert(args.end(), {"in.wav", name});
            const tk::RunResult r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            size[i] = file_size(d.file(name));
        }
        EXPECT_LT(size[0] * 3 / 2, size[1]);
    }
    // a constant MP3 bitrate is the one asked for: 10 s at 128 kbps
    ASSERT_EQ(run({"-bitrate", "128", "in.wav", "cbr.mp3"}).status, 0);
    EXPECT_NEAR(static_cast<double>(file_size(d.file("cbr.mp3"))), 128000.0 / 8.0 * 10.0, 4000.0);
}

// What a container cannot hold, and settings it does not take, are refused before any file is
// made, naming the file, the container and the reason.
TEST_F(ContainerOutput, RefusalsComeBeforeAnyFile)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"-rate", "96000", "in.wav", "o.mp3"},
         "'o.mp3': MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 hz, not 96000 hz.\n"},
        {{"-rate", "32000", "in.wav", "o.opus"},
         "'o.opus': Opus takes 8000, 12000, 16000, 24000 or 48000 hz, not 32000 hz.\n"},
        {{"-quality", "0.5", "in.wav", "o.wav"}, "-quality: 'o.wav' is WAVE, which has no quality setting"},
        {{"-bitrate", "128", "in.wav", "o.ogg"}, "-bitrate: 'o.ogg' is Ogg Vorbis, which takes no bitrate"},
        {{"-bitrate", "500", "in.wav", "o.mp3"}, "-bitrate: MP3 at 44100 hz with 2 channel(s) takes 32 to 320 kbps, not 500"},
        {{"-bitrate", "128", "-quality", "0.5", "in.wav", "o.mp3"}, "-quality and -bitrate cannot be used together.\n"},
        {{"-format", "1", "44100", "7", "16", "1", "nosignal", "o.mp3"}, "'o.mp3': MP3 holds at most 2 channels, not 7.\n"},
        {{"-format", "1", "48000", "9", "16", "1", "nosignal", "o.opus"}, "'o.opus': Opus holds at most 8 channels, not 9.\n"},
        {{"-format", "1", "48000", "9", "16", "1", "nosignal", "o.flac"},
         "'o.flac': 9 channels cannot be written into FLAC (at most 8).\n"},
        {{"-rate", "7000", "in.wav", "o.mp3"},
         "'o.mp3': MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 hz, not 7000 hz.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const tk::RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
        EXPECT_FALSE(tk::file_exists(d.file(c.args.back())));
    }
}

// A write into a lossy output that fails (a full disk) fails the run with the system's reason,
// and the file holds what reached it as whole MP3 frames or Ogg pages that decode.
TEST_F(ContainerOutput, AFailedWriteFailsTheRunAndLeavesWhatDecodes)
{
    for (const char* ext : {"mp3", "ogg", "opus"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("full.") + ext;
        tk::RunSpec s;
        s.args = {"in.wav", name};
        s.cwd = d.path;
        s.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
        s.env["TONEKIT2_FAIL_WRITE_PATH"] = d.file(name);
        s.env["TONEKIT2_FAIL_WRITE_AFTER"] = "30000";
        s.env["TONEKIT2_FAIL_WRITE_ERRNO"] = "28";
        const tk::RunResult r = tk::run_tonekit(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "\nCould not write to '" + name + "': No space left on device\n")) << r.err;
        EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
        EXPECT_EQ(file_size(d.file(name)), 30000u);
        if (have_ffmpeg()) {
            const std::vector<double> out = decoded(name);
            EXPECT_GT(out.size(), 2u * 44100u / 2u);
            EXPECT_LT(out.size(), 2u * 441000u);
        }
    }
}

// The stored-sample containers' files are exactly the size the program takes them at, in every
// sample format and at 1, 2 and 6 channels; their report and progress line stay as a WAVE file's
// (no estimate).
TEST_F(ContainerOutput, StoredSampleFilesAreTheSizeTheyAreTakenAt)
{
    for (const char* ext : {"w64", "caf", "au", "aif"}) {
        for (const char* bits : {"-bit8", "-bit16", "-bit24", "-bit32long", "-bit32float", "-bit64"}) {
            for (const unsigned channels : {1u, 2u, 6u}) {
                const std::string name = std::string("o.") + ext;
                SCOPED_TRACE(name + " " + bits + " " + std::to_string(channels));
                const tk::RunResult r =
                    run({"-format", "1", "44100", std::to_string(channels), "16", "1", bits, "nosignal", name});
                ASSERT_EQ(r.status, 0) << r.err;
                const unsigned b = static_cast<unsigned>(std::atoi(bits + 4));
                WaveFormat fmt;
                set_wave_format(fmt, channels, 44100, b, std::strcmp(bits, "-bit32float") == 0 || b == 64 ? 3 : 1);
                const FileBytes expected = container_file_bytes(container_by_name(name), {}, fmt, 44100u * fmt.block_align);
                EXPECT_EQ(expected.estimate, nullptr);
                EXPECT_EQ(file_size(d.file(name)), expected.total());
                EXPECT_FALSE(has(r.err, "estimated")) << r.err;
                EXPECT_FALSE(has(r.err, "[~")) << r.err;
            }
        }
    }
}

// FLAC and the lossy codecs: the report gives the estimated size and says it is one, the progress
// line marks its size "~", and both are within a factor of two of the file written (10 s of
// stereo pink noise, programme-like); the percentage still ends at 100.
TEST_F(ContainerOutput, CompressedFilesSayTheirSizeIsAnEstimate)
{
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 48000 -c 2 -b 16 pink.wav synth 10 pinknoise vol 0.3"));
    const struct {
        const char* name;
        std::vector<std::string> settings;
        const char* how;
    } cases[] = {
        {"o.flac", {}, "(half the size of its samples)\n"},
        {"o.mp3", {}, "(from a typical bitrate at the library's default quality, 82 kbps)\n"},
        {"q.mp3", {"-quality", "0.9"}, "(from a typical bitrate at its quality, "},
        {"b.mp3", {"-bitrate", "192"}, "(from its bitrate, 192 kbps)\n"},
        {"o.opus", {}, "(from a typical bitrate at the library's default quality, 120 kbps)\n"},
        {"b.opus", {"-bitrate", "64"}, "(from its bitrate, 64 kbps)\n"},
        {"o.ogg", {}, "(from a typical bitrate at the library's default quality, 84 kbps)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = k.settings;
        args.insert(args.end(), {"pink.wav", k.name});
        const tk::RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const double real = static_cast<double>(file_size(d.file(k.name)));
        const size_t at = r.err.find("\nestimated output size: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const double reported = std::atof(r.err.c_str() + at + 24) * 1048576.0;
        EXPECT_TRUE(has(r.err.substr(at), std::string(" Mbyte ") + k.how)) << r.err;
        EXPECT_GT(reported, real / 2.0);
        EXPECT_LT(reported, real * 2.0);
        // the last progress line: "[~N k][10.0 s][100 %]"
        const size_t last = r.err.rfind("\r[~");
        ASSERT_NE(last, std::string::npos) << r.err;
        const double shown = std::atof(r.err.c_str() + last + 3) * (r.err[r.err.find(' ', last) + 1] == 'M' ? 1048576.0 : 1024.0);
        EXPECT_TRUE(has(r.err.substr(last), "[10.0 s][100 %]")) << r.err.substr(last);
        EXPECT_GT(shown, real / 2.0);
        EXPECT_LT(shown, real * 2.0);
    }
}

// The free-space check takes an MP3 at its bitrate: 60 s at 320 kbps (2.3 Mbyte) do not fit into
// 1 Mbyte, and the refusal says what was estimated; at 64 kbps (0.5 Mbyte) they do.
TEST_F(ContainerOutput, FreeSpaceCheckTakesALossyFileAtItsEstimate)
{
    const std::string mnt = d.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (!sh("mount -t tmpfs -o size=1m tmpfs " + mnt + " 2>/dev/null"))
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const std::vector<std::string> minute = {"-format", "60", "44100", "2", "16", "1", "nosignal"};
    std::vector<std::string> big = minute, fits = minute;
    big.insert(big.begin(), {"-bitrate", "320"});
    big.push_back(mnt + "/big.mp3");
    fits.insert(fits.begin(), {"-bitrate", "64"});
    fits.push_back(mnt + "/fits.mp3");
    const tk::RunResult refused = run(big);
    const bool refused_exists = tk::file_exists(mnt + "/big.mp3");
    const tk::RunResult ok = run(fits);
    sh("umount " + mnt);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has(refused.err, "\n'" + mnt + "/big.mp3': Space of hdd (=1 Mbyte) is not enough.\n"
                                 "The MP3 output was estimated at 2.3 Mbyte (from its bitrate).\nFatal error.\n"))
        << refused.err;
    EXPECT_FALSE(refused_exists);
    EXPECT_EQ(ok.status, 0) << ok.err;
}

// The ends of the quality range are taken: the lowest MP3 quality (LAME's VBR quality 9.999) and
// the highest, for each lossy codec; the files decode.
TEST_F(ContainerOutput, TheEndsOfTheQualityRangeAreTaken)
{
    for (const char* ext : {"mp3", "ogg", "opus"}) {
        for (const char* q : {"0", "1"}) {
            const std::string name = std::string("q") + q + "." + ext;
            SCOPED_TRACE(name);
            const tk::RunResult r = run({"-quality", q, "in.wav", name});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_GT(file_size(d.file(name)), 10000u);
            const tk::RunResult back = run({"-silent", name, "back.wav"});
            EXPECT_EQ(back.status, 0) << back.err;
        }
    }
}

// A write into a stored-sample or FLAC output that fails for want of space (rewrites of the blocks
// the file holds still pass, as on a full disk) fails the run with the system's reason, and the
// file is a valid one of the samples that reached it: the program and ffmpeg read it.
TEST_F(ContainerOutput, AFailedWriteLeavesAValidFileOfWhatReachedIt)
{
    for (const char* ext : {"flac", "w64", "caf", "au", "aif"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("full.") + ext;
        tk::RunSpec s;
        s.args = {"-silent", "in.wav", name};
        s.cwd = d.path;
        s.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
        s.env["TONEKIT2_FAIL_WRITE_PATH"] = d.file(name);
        s.env["TONEKIT2_FAIL_WRITE_AFTER"] = "300000";
        s.env["TONEKIT2_FAIL_WRITE_ERRNO"] = "28";
        s.env["TONEKIT2_FAIL_WRITE_INSIDE"] = "1";
        const tk::RunResult r = tk::run_tonekit(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "\nCould not write to '" + name + "': No space left on device\n")) << r.err;
        EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
        // read back: some of the 10 s, never more than reached the file
        const tk::RunResult back = run({"-silent", name, "back.wav"});
        ASSERT_EQ(back.status, 0) << back.err;
        const uint64_t frames = (file_size(d.file("back.wav")) - 44) / 4;
        EXPECT_GT(frames, 10000u);
        EXPECT_LT(frames, 441000u);
        if (std::string(ext) != "flac") {
            EXPECT_LE(frames * 4, 300000u);
        }
        if (have_ffmpeg()) {
            const std::vector<double> out = decoded(name);
            EXPECT_GT(out.size(), 2u * 10000u);
            EXPECT_LT(out.size(), 2u * 441000u);
        }
    }
}
