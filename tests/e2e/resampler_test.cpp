// The resampler on real files: 48000 Hz in, 44100 Hz out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/resampler.h"
#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

// White noise, 16-bit stereo; left and right from different seeds.
std::vector<int16_t> noise16(size_t frames)
{
    const std::vector<double> l = noise(frames, 21), r = noise(frames, 22);
    std::vector<int16_t> s;
    for (size_t i = 0; i < frames; ++i) {
        s.push_back(static_cast<int16_t>(std::lround(l[i] * 30000)));
        s.push_back(static_cast<int16_t>(std::lround(r[i] * 30000)));
    }
    return s;
}

struct Output {
    RunResult run;
    std::string file;  // the whole output file
};

Output convert(const std::vector<std::string>& options, const std::string& wav)
{
    TempDir d;
    write_file(d.file("in.wav"), wav);
    std::vector<std::string> args = options;
    args.push_back("in.wav");
    args.push_back("out.wav");
    Output o;
    o.run = run_tonekit(args, d.path);
    if (file_exists(d.file("out.wav")))
        o.file = read_file(d.file("out.wav"));
    return o;
}

size_t expected_frames(size_t s)
{
    return s * 147 / 160;
}

}  // namespace

// The independent model: the input zero-stuffed to 7056000 Hz, filtered by 147 h, taken every
// 160 samples starting at the prototype's centre.
TEST(ResamplerFile, NoiseEqualsTheModelForAnyBufferSize)
{
    const size_t S = 30000;
    const std::vector<int16_t> s = noise16(S);
    std::vector<double> x[2];
    for (size_t i = 0; i < S; ++i) {
        x[0].push_back(s[2 * i] / 32767.0);
        x[1].push_back(s[2 * i + 1] / 32767.0);
    }
    std::vector<double> h;
    uint32_t up = 0;
    ASSERT_TRUE(rsmp_design_chr(48000, 44100, 21200, -150.0, 32767, h, up));
    const std::vector<double> want[2] = {upfirdn(x[0], h, 147, 160, 16383, expected_frames(S)),
                                         upfirdn(x[1], h, 147, 160, 16383, expected_frames(S))};

    const std::string wav = make_wav(2, 48000, 16, 1, pcm16(s));
    std::vector<double> first;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-rsmp", "-bit64"}, {"-rsmp", "-bit64", "-buf", "1"},
          {"-rsmp", "-bit64", "-nosse2"}}) {
        const Output o = convert(options, wav);
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_NE(o.run.err.find("\noutput: tag = 3, 2 ch, 44100 Hz, 64 bit\n"), std::string::npos) << o.run.err;
        ASSERT_GE(o.file.size(), 44u);
        EXPECT_EQ(get32(o.file, 40), expected_frames(S) * 16);
        const std::vector<double> y = unpack64(tk::wave_data(o.file));
        ASSERT_EQ(y.size(), 2 * expected_frames(S)) << options.back();
        for (size_t k = 0; k < expected_frames(S); ++k)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(y[2 * k + c], want[c][k], 1e-12) << options.back() << " frame " << k << " channel " << c;
        // the buffer size changes no bit; the plain path only the rounding
        if (first.empty()) {
            first = y;
        } else if (options.back() == "1") {
            EXPECT_EQ(y, first);
        }
    }
}

TEST(ResamplerFile, LengthIsTheFloorOfTheRatioAndTheHeaderSaysSo)
{
    for (size_t S : {0u, 1u, 100u, 222u, 3680u, 4800u, 48000u}) {
        const std::string wav = make_wav(2, 48000, 16, 1, pcm16(noise16(S)));
        const Output o = convert({"-rsmp"}, wav);
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        ASSERT_GE(o.file.size(), 44u);
        EXPECT_EQ(o.file.size() - 44, expected_frames(S) * 4) << S;
        EXPECT_EQ(get32(o.file, 40), expected_frames(S) * 4) << S;
        EXPECT_EQ(get32(o.file, 24), 44100u);

        // on standard output the header is written first, with the announced size
        RunSpec job;
        job.args = {"-rsmp", "-", "stdout"};
        job.stdin_data = wav;
        const RunResult r = run_tonekit(job);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.size() - 44, expected_frames(S) * 4) << S;
        EXPECT_EQ(get32(r.out, 40), r.out.size() - 44) << S;
    }
    EXPECT_EQ(expected_frames(4800) * 160, 4800u * 147);
}

TEST(ResamplerFile, ReportAndClampsOfTheOptions)
{
    const std::string wav = make_wav(1, 48000, 16, 1, pcm16(std::vector<int16_t>(4800, 1000)));
    struct Case {
        std::vector<std::string> options;
        const char* report;
    } cases[] = {
        {{"-rsmp"},
         "\nre-sampling: 48000 hz -> 44100 hz\nlength = 32767, loss = -150.000 db, cut off = 21200 hz, up to 7056000 hz\n"},
        {{"-rsmp_detail", "100", "-150", "21200"},
         "\nre-sampling: 48000 hz -> 44100 hz\nlength = 100, loss = -150.000 db, cut off = 21200 hz, up to 7056000 hz\n"},
        {{"-rsmp_detail", "65535", "-150", "20000"},
         "\nre-sampling: 48000 hz -> 44100 hz\nlength = 65535, loss = -150.000 db, cut off = 20000 hz, up to 7056000 hz\n"},
        {{"-rsmp_detail", "1", "-10", "-5"},
         "\nre-sampling: 48000 hz -> 44100 hz\nlength = 4, loss = -20.000 db, cut off = 0 hz, up to 7056000 hz\n"},
    };
    for (const Case& k : cases) {
        const Output o = convert(k.options, wav);
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_NE(o.run.err.find(k.report), std::string::npos) << o.run.err;
        EXPECT_EQ(o.file.size() - 44, expected_frames(4800) * 2);
    }
    // a cut-off of 0 Hz passes nothing
    const Output o = convert({"-rsmp_detail", "1001", "-100", "0"}, wav);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    for (int16_t v : unpack16(tk::wave_data(o.file)))
        ASSERT_EQ(v, 0);
}

TEST(ResamplerFile, OnlyFortyEightKilohertzIsAccepted)
{
    for (unsigned rate : {44100u, 96000u}) {
        const Output o = convert({"-rsmp"}, make_wav(2, rate, 16, 1, pcm16(noise16(1000))));
        EXPECT_EQ(o.run.status, 1);
        EXPECT_NE(o.run.err.find("\n-rsmp: Input frequency must be 48000 hz.\nFatal error.\n"), std::string::npos)
            << o.run.err;
        EXPECT_TRUE(o.file.empty());
    }
}

TEST(ResamplerFile, ShiftKeepsTheExpectedLength)
{
    for (size_t S : {1u, 4800u, 48000u}) {
        const std::string wav = make_wav(2, 48000, 16, 1, pcm16(noise16(S)));
        const Output plain = convert({"-rsmp", "-bit64"}, wav);
        const Output shifted = convert({"-rsmp", "-bit64", "-shift", "10"}, wav);
        ASSERT_EQ(shifted.run.status, 0) << shifted.run.err;
        EXPECT_EQ(shifted.file.size(), plain.file.size()) << S;
        // the output starts 441 frames later in the stream
        const std::vector<double> a = unpack64(tk::wave_data(plain.file)), b = unpack64(tk::wave_data(shifted.file));
        for (size_t i = 0; i + 2 * 441 < a.size() && i < 2000; ++i)
            ASSERT_EQ(b[i], a[i + 2 * 441]) << S << " " << i;
    }
}

// A split at input frame S puts the output frames k with k / 44100 < S / 48000 s, ceil(S x 147
// / 160) of them, into the files before it; the drain at the end goes into the last file. The
// files together are the unsplit output, at every block size (-buf 50 holds the whole input).
TEST(ResamplerFile, SplitFilesHoldTheOutputOfTheirSpanOfInput)
{
    const size_t S = 168000;  // 3.5 s
    const std::string wav = make_wav(2, 48000, 16, 1, pcm16(noise16(S)));
    const Output whole = convert({"-rsmp"}, wav);
    ASSERT_EQ(whole.run.status, 0) << whole.run.err;
    const std::string stream = tk::wave_data(whole.file);
    ASSERT_EQ(stream.size(), expected_frames(S) * 4);

    struct Case {
        std::vector<std::string> options;
        std::vector<size_t> lengths;  // input frames of files 0, 1, ...; the last one repeats
    } cases[] = {
        {{"-split", "1"}, {48000}},
        {{"-splitkbyte", "101"}, {25856}},  // 103424 bytes
        {{"-split2", "3", "0.5", "1.25", "0.3"}, {24000, 60000, 14400}},
        {{"-splitbm", "3", "4", "4", "40000"}, {1, 1, 10000}},  // files shorter than the delay
    };
    for (const Case& k : cases) {
        // the files' frames: from ceil(S0 x 147 / 160) to the next file's start, or to the end
        std::vector<size_t> want;
        size_t start = 0, first = 0;
        for (size_t i = 0; start < S; ++i) {
            start += k.lengths[std::min(i, k.lengths.size() - 1)];
            const size_t next = start < S ? (start * 147 + 159) / 160 : expected_frames(S);
            want.push_back(next - first);
            first = next;
        }
        for (const char* buf : {"1", "10", "50"}) {
            std::string what = "-buf " + std::string(buf);
            for (const std::string& o : k.options)
                what += " " + o;
            TempDir d;
            write_file(d.file("in.wav"), wav);
            std::vector<std::string> args = {"-rsmp", "-silent", "-buf", buf};
            args.insert(args.end(), k.options.begin(), k.options.end());
            args.insert(args.end(), {"in.wav", "out.wav"});
            const RunResult r = run_tonekit(args, d.path);
            ASSERT_EQ(r.status, 0) << what << r.err;
            EXPECT_TRUE(joined_split_data(d, want, 4, what) == stream) << what;
        }
    }
}
