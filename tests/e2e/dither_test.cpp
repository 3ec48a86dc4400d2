#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dither_model.h"
#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::has;

// The millisecond tick count the program seeds its generator with.
uint32_t tick_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Interleaved samples of a WAVE file written by the program as integers.
std::vector<int64_t> samples_of(const std::string& path, unsigned bits)
{
    const std::string data = tk::wave_file_data(path);
    std::vector<int64_t> s;
    if (bits == 8) {
        for (unsigned char b : data)
            s.push_back(static_cast<int64_t>(b) - 128);
    } else {
        for (int16_t v : tk::unpack16(data))
            s.push_back(v);
    }
    return s;
}

struct SequenceCase {
    const char* name;
    unsigned channels, rate, out_bits;
    std::vector<std::string> extra;  // options besides -dither
    size_t block;                    // frames of one block of the chain
    int16_t left, right;             // the constant input
    double amp;
};

}  // namespace

// The written samples are the model's for the seed the run took from the tick count; the seed is
// searched among the milliseconds between the start and the end of the run.
TEST(Dither, WritesTheExactShapedSequenceOfTheRunsSeed)
{
    const SequenceCase cases[] = {
        {"mono 16-bit", 1, 44100, 16, {}, 65536, 100, 0, 0.7},
        // -buf 1 at 8000 Hz stereo: 4096-byte buffers, blocks of 1024 frames
        {"stereo 16-bit, short blocks", 2, 8000, 16, {"-buf", "1"}, 1024, -7, 300, 0.5},
        // one unit is one 8-bit step; the input is scaled by 127 / 32767
        {"8-bit output", 1, 44100, 8, {"-bit8"}, 65536, 16384, 0, 1.5},
    };
    const size_t frames = 5000;
    for (const SequenceCase& k : cases) {
        SCOPED_TRACE(k.name);
        tk::TempDir dir;
        std::vector<int16_t> in;
        for (size_t j = 0; j < frames; ++j) {
            in.push_back(k.left);
            if (k.channels == 2)
                in.push_back(k.right);
        }
        tk::write_file(dir.file("in.wav"), tk::make_wav(k.channels, k.rate, 16, 1, tk::pcm16(in)));
        std::vector<std::string> args = k.extra;
        for (const char* w : {"-dither", "", "in.wav", "out.wav"})
            args.push_back(w);
        args[args.size() - 3] = std::to_string(k.amp);

        const uint32_t before = tick_now();
        tk::RunResult r = tk::run_tonekit(args, dir.path);
        const uint32_t after = tick_now();
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int64_t> got = samples_of(dir.file("out.wav"), k.out_bits);
        ASSERT_EQ(got.size(), frames * k.channels);

        const double f = k.out_bits == 8 ? 127.0 : 32767.0;
        std::vector<double> constant = {static_cast<double>(k.left) / 32767.0 * f};
        if (k.channels == 2)
            constant.push_back(static_cast<double>(k.right) / 32767.0 * f);
        // the first frames of the first block rule out most seeds; a seed whose head agrees is
        // then compared over the whole run (a loaded machine gives many candidates, and a short
        // head of small values can agree by chance)
        bool found = false;
        for (uint32_t seed = before; seed != after + 1 && !found; ++seed) {
            tk::DitherModel probe(seed);
            auto head = probe.run(constant, std::min(k.block, frames), k.block, k.amp, f);
            bool same = true;
            for (size_t j = 0; j < 64 && same; ++j)
                for (size_t ch = 0; ch < k.channels; ++ch)
                    same = same && head[ch][j] == got[j * k.channels + ch];
            if (!same)
                continue;
            tk::DitherModel model(seed);
            auto want = model.run(constant, frames, k.block, k.amp, f);
            found = true;
            for (size_t j = 0; j < frames && found; ++j)
                for (size_t ch = 0; ch < k.channels; ++ch)
                    found = found && got[j * k.channels + ch] == want[ch][j];
        }
        EXPECT_TRUE(found) << "no seed between " << before << " and " << after << " gives exactly these samples";
    }
}

TEST(Dither, SteadyLevelsOfTwoStepsStayWithTinyDither)
{
    // a rounding that truncated toward zero, or an error fed back with the wrong sign, moved them
    tk::TempDir dir;
    std::vector<int16_t> in;
    for (int j = 0; j < 20000; ++j) {
        in.push_back(-2);
        in.push_back(2);
    }
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tk::pcm16(in)));
    tk::RunResult r = tk::run_tonekit({"-dither", "1e-9", "in.wav", "out.wav"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tk::wave_file_data(dir.file("out.wav")), tk::pcm16(in));

    r = tk::run_tonekit({"-dither", "1e-9", "-text", "in.wav", "out.txt"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (int j = 0; j < 20000; ++j)
        want += "          -2            2\r\n";
    EXPECT_EQ(tk::read_file(dir.file("out.txt")), want);
}

TEST(Dither, WideOutputsAreWrittenWithoutDither)
{
    tk::TempDir dir;
    std::vector<int16_t> in;
    for (int j = 0; j < 3000; ++j)
        in.push_back(static_cast<int16_t>((j * 7919) % 65536 - 32768));
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tk::pcm16(in)));
    for (const char* bits : {"-bit24", "-bit32long", "-bit32float", "-bit64"}) {
        SCOPED_TRACE(bits);
        tk::RunResult plain = tk::run_tonekit({bits, "in.wav", "plain.wav"}, dir.path);
        tk::RunResult dithered = tk::run_tonekit({bits, "-dither", "3", "in.wav", "dithered.wav"}, dir.path);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(dithered.status, 0) << dithered.err;
        EXPECT_FALSE(has(dithered.err, "dither:")) << dithered.err;
        EXPECT_EQ(tk::read_file(dir.file("dithered.wav")), tk::read_file(dir.file("plain.wav")));
    }
}

TEST(Dither, ReportsTheAmplitudeAndReplacesUnusableOnes)
{
    struct Case { const char* arg; const char* line; } cases[] = {
        {"1", "dither: x 1.000\n"},       {"0.25", "dither: x 0.250\n"}, {"1234.5", "dither: x1234.500\n"},
        {"0", "dither: x 0.500\n"},       {"-3", "dither: x 0.500\n"},   {"-0.0", "dither: x 0.500\n"},
        {"1e999", "dither: x 0.500\n"},
    };
    tk::TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.arg);
        tk::RunResult r = tk::run_tonekit({"-format", "1", "44100", "1", "16", "1", "-dither", k.arg, "nosignal", "null"},
                                          dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, k.line)) << r.err;
    }
}

namespace {

// The seed the report names ("dither seed: %u"), or -1 without that line.
int64_t reported_seed(const std::string& err)
{
    const std::string tag = "\ndither seed: ";
    const size_t at = err.find(tag);
    return at == std::string::npos ? -1 : std::stoll(err.substr(at + tag.size()));
}

}  // namespace

// The report names the seed the run used, given or taken from the clock, and the written samples
// are the model's for that seed; the seed is clamped to 0 .. 2^32 - 1 like any integer option.
TEST(Dither, ReportedSeedIsTheOneTheSamplesCameFrom)
{
    struct Case {
        std::vector<std::string> seed;  // the -dither_seed words, or none
        int64_t want;                   // the seed reported, -1: any
    };
    const Case cases[] = {
        {{}, -1},
        {{"-dither_seed", "12345"}, 12345},
        {{"-dither_seed", "0"}, 0},
        {{"-dither_seed", "4294967295"}, 4294967295},
        {{"-dither_seed", "99999999999"}, 4294967295},
        {{"-dither_seed", "-5"}, 0},
    };
    const size_t frames = 3000;
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(1, 44100, 16, 1, tk::pcm16(std::vector<int16_t>(frames, 100))));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.seed.empty() ? "clock" : k.seed[1]);
        std::vector<std::string> args = k.seed;
        args.insert(args.end(), {"-dither", "0.7", "in.wav", "out.wav"});
        tk::RunResult r = tk::run_tonekit(args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "dither: x 0.700\ndither seed: ")) << r.err;
        const int64_t seed = reported_seed(r.err);
        ASSERT_GE(seed, 0) << r.err;
        if (k.want >= 0) {
            EXPECT_EQ(seed, k.want);
        }
        tk::DitherModel model(static_cast<uint32_t>(seed));
        const std::vector<int64_t> want = model.run({100.0}, frames, 65536, 0.7, 32767.0)[0];
        EXPECT_EQ(samples_of(dir.file("out.wav"), 16), want);
    }
    // a word that is not a whole number is refused
    tk::RunResult r = tk::run_tonekit({"-dither_seed", "x1", "-dither", "1", "in.wav", "out.wav"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "-dither_seed: 'x1' is not a whole number.\n")) << r.err;
}

// With the same seed a dithered render is the same, byte for byte, on every run and with any
// number of threads (a stereo job whose filters and rate conversion share work among threads);
// another seed gives other bytes.
TEST(Dither, SameSeedGivesTheSameBytesWithAnyThreads)
{
    tk::TempDir dir;
    std::vector<int16_t> in;
    const std::vector<double> n = tk::noise(2 * 44100, 7);
    for (double x : n)
        in.push_back(static_cast<int16_t>(x * 20000.0));
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tk::pcm16(in)));
    auto render = [&](const std::vector<std::string>& extra, const std::string& out) {
        std::vector<std::string> args = {"-fir_lpf", "8000", "-rate", "48000", "-bit16", "-dither", "0.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"in.wav", out});
        tk::RunResult r = tk::run_tonekit(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        return tk::read_file(dir.file(out));
    };
    const std::string first = render({"-dither_seed", "2024"}, "a.wav");
    ASSERT_GT(first.size(), 44u);
    EXPECT_TRUE(render({"-dither_seed", "2024"}, "b.wav") == first);
    EXPECT_TRUE(render({"-dither_seed", "2024", "-threads", "1"}, "c.wav") == first);
    EXPECT_TRUE(render({"-dither_seed", "2024", "-threads", "8"}, "d.wav") == first);
    EXPECT_FALSE(render({"-dither_seed", "2025", "-threads", "8"}, "e.wav") == first);
}
