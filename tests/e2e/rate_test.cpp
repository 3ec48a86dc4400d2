// The rate converter (-rate) on real files: any rate to any rate, without delay, with exact
// lengths, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

struct Output {
    RunResult run;
    std::string file;  // the whole output file
};

Output convert(const std::vector<std::string>& options, const std::string& wav)
{
    TempDir d;
    write_file(d.file("in.wav"), wav);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"in.wav", "out.wav"});
    Output o;
    o.run = run_tonekit(args, d.path);
    if (file_exists(d.file("out.wav")))
        o.file = read_file(d.file("out.wav"));
    return o;
}

uint64_t out_frames(uint64_t in_frames, unsigned in_rate, unsigned out_rate)
{
    return in_frames * out_rate / in_rate;
}

struct Tone {
    double freq, amp, phase;
};

// Stereo tones sampled at `rate`: channel 1 has the tones' phases advanced by 1 radian.
std::vector<double> tones64(const std::vector<Tone>& tones, double rate, size_t frames)
{
    std::vector<double> v;
    v.reserve(2 * frames);
    for (size_t k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c) {
            double s = 0.0;
            for (const Tone& t : tones)
                s += t.amp * std::sin(2 * M_PI * t.freq * static_cast<double>(k) / rate + t.phase + c);
            v.push_back(s);
        }
    return v;
}

std::string wav64(const std::vector<double>& interleaved, unsigned rate)
{
    return make_wav(2, rate, 64, 3, pack64(interleaved));
}

// Signal to error ratio in dB of y against want, over frames [from, to) of both channels.
double snr_db(const std::vector<double>& y, const std::vector<double>& want, size_t from, size_t to)
{
    double sig = 0.0, err = 0.0;
    for (size_t i = 2 * from; i < 2 * to; ++i) {
        sig += want[i] * want[i];
        err += (y[i] - want[i]) * (y[i] - want[i]);
    }
    return 10.0 * std::log10(sig / err);
}

double rms(const std::vector<double>& y, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = 2 * from; i < 2 * to; ++i)
        sum += y[i] * y[i];
    return std::sqrt(sum / static_cast<double>(2 * (to - from)));
}

struct RatePair {
    unsigned in, out;
};

constexpr RatePair kPairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {44100, 96000},
                               {48000, 32000}, {22050, 44100}, {44100, 8000},  {88200, 44100}};

}  // namespace

// Tones up to 0.4 of the lower rate come out as the same tones computed at the new rate: no
// delay, a flat passband. One second of input, 0.1 s left out at either end.
TEST(RateFile, TonesComeOutAsTheSameTonesAtTheNewRate)
{
    for (const RatePair& p : kPairs) {
        SCOPED_TRACE(std::to_string(p.in) + " -> " + std::to_string(p.out));
        const double low = std::min(p.in, p.out);
        const std::vector<Tone> tones = {{0.0123 * low, 0.2, 0.3}, {0.0917 * low, 0.15, 1.1},
                                         {0.2031 * low, 0.15, 2.0}, {0.3337 * low, 0.15, 0.7},
                                         {0.4 * low, 0.15, 2.9}};
        const size_t S = p.in;
        const Output o = convert({"-rate", std::to_string(p.out), "-bit64"}, wav64(tones64(tones, p.in, S), p.in));
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        const std::string format = "\noutput: tag = 3, 2 ch, " + std::to_string(p.out) + " Hz, 64 bit\n";
        EXPECT_NE(o.run.err.find(format), std::string::npos) << o.run.err;
        const std::string report = "\nrate conversion: " + std::to_string(p.in) + " hz -> " + std::to_string(p.out) +
                                   " hz\nconverter: libsoxr-";
        EXPECT_NE(o.run.err.find(report), std::string::npos) << o.run.err;

        const size_t N = out_frames(S, p.in, p.out);
        ASSERT_GE(o.file.size(), 44u);
        EXPECT_EQ(get32(o.file, 24), p.out);
        EXPECT_EQ(get32(o.file, 40), N * 16);
        const std::vector<double> y = unpack64(tk::wave_data(o.file));
        ASSERT_EQ(y.size(), 2 * N);
        const size_t edge = p.out / 10;
        EXPECT_GE(snr_db(y, tones64(tones, p.out, N), edge, N - edge), 90.0);
    }
}

// A tone between the new and the old Nyquist frequency is taken out: below -120 dB.
TEST(RateFile, ToneAboveTheNewNyquistFrequencyIsRemoved)
{
    for (const RatePair& p : kPairs) {
        if (p.out > p.in)
            continue;
        SCOPED_TRACE(std::to_string(p.in) + " -> " + std::to_string(p.out));
        // between 1.04 times the new Nyquist frequency and 0.96 times the old one
        const double f = std::min(0.52 * p.out, 0.48 * p.in) + 0.002 * p.out;
        const size_t S = p.in;
        const Output o =
            convert({"-rate", std::to_string(p.out), "-bit64"}, wav64(tones64({{f, 0.9, 0.0}}, p.in, S), p.in));
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        const std::vector<double> y = unpack64(tk::wave_data(o.file));
        const size_t N = out_frames(S, p.in, p.out);
        ASSERT_EQ(y.size(), 2 * N);
        const size_t edge = p.out / 10;
        EXPECT_LT(20.0 * std::log10(rms(y, edge, N - edge) / (0.9 / std::sqrt(2.0))), -120.0) << f << " Hz";
    }
}

// floor(S x out / in) frames for every length, block size (-buf 1 reads 0.1 s per block) and
// at the extreme ratios; the header says so and the buffer size changes no bit. On standard
// output the header comes first with the announced size.
TEST(RateFile, LengthIsTheFloorOfTheRatioForEveryBlockSize)
{
    const RatePair pairs[] = {{44100, 48000}, {48000, 44100}, {22050, 44100}, {1000, 768000}, {768000, 1000}};
    for (const RatePair& p : pairs) {
        for (size_t S : {size_t{0}, size_t{1}, size_t{7}, size_t{p.in / 10 + 3}, size_t{p.in + p.in / 3 + 1}}) {
            SCOPED_TRACE(std::to_string(p.in) + " -> " + std::to_string(p.out) + ", " + std::to_string(S) + " frames");
            const std::vector<int16_t> s = [&] {
                std::vector<int16_t> v;
                const std::vector<double> x = noise(2 * S, 5);
                for (double d : x)
                    v.push_back(static_cast<int16_t>(std::lround(d * 20000)));
                return v;
            }();
            const std::string wav = make_wav(2, p.in, 16, 1, pcm16(s));
            const uint64_t N = out_frames(S, p.in, p.out);
            std::string first;
            for (const char* buf : {"1", "10", "50"}) {
                const Output o = convert({"-rate", std::to_string(p.out), "-buf", buf}, wav);
                ASSERT_EQ(o.run.status, 0) << o.run.err;
                ASSERT_GE(o.file.size(), 44u);
                EXPECT_EQ(o.file.size() - 44, N * 4) << "-buf " << buf;
                EXPECT_EQ(get32(o.file, 40), N * 4) << "-buf " << buf;
                if (first.empty())
                    first = o.file;
                else
                    EXPECT_TRUE(o.file == first) << "-buf " << buf;
            }
            if (S > 100) {
                RunSpec job;
                job.args = {"-rate", std::to_string(p.out), "-", "stdout"};
                job.stdin_data = wav;
                const RunResult r = run_tonekit(job);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(r.out == first);
            }
        }
    }
}

// A split at input frame S0 puts the output frames k with k / out < S0 / in, ceil(S0 x out /
// in) of them, into the files before it; the files together are the unsplit output.
TEST(RateFile, SplitFilesHoldTheOutputOfTheirSpanOfInput)
{
    const size_t S = 3 * 44100 + 500;
    std::vector<int16_t> s;
    for (double d : noise(2 * S, 9))
        s.push_back(static_cast<int16_t>(std::lround(d * 20000)));
    const std::string wav = make_wav(2, 44100, 16, 1, pcm16(s));
    for (unsigned out : {48000u, 32000u}) {
        const Output whole = convert({"-rate", std::to_string(out)}, wav);
        ASSERT_EQ(whole.run.status, 0) << whole.run.err;
        const std::string stream = tk::wave_data(whole.file);
        ASSERT_EQ(stream.size(), out_frames(S, 44100, out) * 4);

        struct Case {
            std::vector<std::string> options;
            std::vector<size_t> lengths;  // input frames of files 0, 1, ...; the last one repeats
        } cases[] = {
            {{"-split", "1"}, {44100}},
            {{"-splitkbyte", "101"}, {25856}},  // 103424 bytes
            {{"-split2", "2", "0.5", "1.25"}, {22050, 55125}},
        };
        for (const Case& k : cases) {
            std::vector<size_t> want;
            size_t start = 0, first = 0;
            for (size_t i = 0; start < S; ++i) {
                start += k.lengths[std::min(i, k.lengths.size() - 1)];
                const size_t next = start < S ? (start * out + 44099) / 44100 : out_frames(S, 44100, out);
                want.push_back(next - first);
                first = next;
            }
            for (const char* buf : {"1", "50"}) {
                std::string what = std::to_string(out) + " -buf " + buf;
                for (const std::string& o : k.options)
                    what += " " + o;
                TempDir d;
                write_file(d.file("in.wav"), wav);
                std::vector<std::string> args = {"-rate", std::to_string(out), "-silent", "-buf", buf};
                args.insert(args.end(), k.options.begin(), k.options.end());
                args.insert(args.end(), {"in.wav", "out.wav"});
                const RunResult r = run_tonekit(args, d.path);
                ASSERT_EQ(r.status, 0) << what << r.err;
                EXPECT_TRUE(joined_split_data(d, want, 4, what) == stream) << what;
            }
        }
    }
}

// -shift drops the first output frames and feeds silence after the input: same length, the
// same stream from the shifted frame on.
TEST(RateFile, ShiftKeepsTheLengthAndTheStream)
{
    const size_t S = 22050;
    const std::string wav = wav64(tones64({{1000.0, 0.5, 0.0}, {7000.0, 0.3, 1.0}}, 44100, S), 44100);
    const Output plain = convert({"-rate", "48000", "-bit64"}, wav);
    const Output shifted = convert({"-rate", "48000", "-bit64", "-shift", "10"}, wav);
    ASSERT_EQ(shifted.run.status, 0) << shifted.run.err;
    ASSERT_EQ(shifted.file.size(), plain.file.size());
    const std::vector<double> a = unpack64(tk::wave_data(plain.file)), b = unpack64(tk::wave_data(shifted.file));
    for (size_t i = 0; i + 2 * 480 < a.size(); ++i)
        ASSERT_EQ(b[i], a[i + 2 * 480]) << i;
}

TEST(RateFile, EqualRatesGiveTheSameFile)
{
    std::vector<int16_t> s;
    for (double d : noise(2 * 30000, 3))
        s.push_back(static_cast<int16_t>(std::lround(d * 30000)));
    const std::string wav = make_wav(2, 44100, 16, 1, pcm16(s));
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-bit24"}, {"-vol", "0.5", "-dither", "0.5"}}) {
        std::vector<std::string> with = {"-rate", "44100"};
        with.insert(with.end(), extra.begin(), extra.end());
        const Output a = convert(extra, wav), b = convert(with, wav);
        ASSERT_EQ(b.run.status, 0) << b.run.err;
        ASSERT_FALSE(a.file.empty());
        if (extra.size() == 4)  // the dither's seed is the clock: only the length can agree
            EXPECT_EQ(b.file.size(), a.file.size());
        else
            EXPECT_TRUE(b.file == a.file);
        EXPECT_EQ(b.run.err.find("rate conversion"), std::string::npos);
    }
}

// The normaliser's gain comes before the converter: a peak of -1 dB stays -1 dB (for a signal
// that starts and ends smoothly; an abrupt start or end rings after any band limiting).
TEST(RateFile, PeakNormaliserGivesItsPeakAtTheNewRate)
{
    std::vector<double> x = tones64({{440.0, 0.3, 0.0}}, 44100, 44100);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= std::pow(std::sin(M_PI * static_cast<double>(i / 2) / 44100.0), 2);
    const std::string wav = wav64(x, 44100);
    for (const char* out : {"48000", "32000"}) {
        const Output o = convert({"-rate", out, "-normal", "-1", "-bit64"}, wav);
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        double peak = 0.0;
        for (double v : unpack64(tk::wave_data(o.file)))
            peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 0.01) << out;
    }
}

TEST(RateFile, RefusalsComeBeforeAnyOutput)
{
    const std::string wav = make_wav(2, 48000, 16, 1, pcm16(std::vector<int16_t>(2000, 100)));
    const std::string range = "\n-rate: The output rate must be an integer from 1000 to 768000 hz.\nFatal error.\n";
    const std::string both = "\n-rate: -rsmp and -rsmp_detail cannot be used together with -rate.\nFatal error.\n";
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-rate", "999"}, range},
        {{"-rate", "768001"}, range},
        {{"-rate", "0"}, range},
        {{"-rate", "-44100"}, range},
        {{"-rate", "44100.5"}, range},
        {{"-rate", "44.1k"}, range},
        {{"-rate", "nan"}, range},
        {{"-rate", "99999999999999"}, range},
        {{"-rsmp", "-rate", "44100"}, both},
        {{"-rate", "44100", "-rsmp_detail", "1000", "-150", "20000"}, both},
        {{"-rate", "48000", "-rsmp"}, both},
    };
    for (const Case& k : cases) {
        const Output o = convert(k.options, wav);
        EXPECT_EQ(o.run.status, 1) << k.options[1];
        EXPECT_NE(o.run.err.find(k.message), std::string::npos) << o.run.err;
        EXPECT_TRUE(o.file.empty()) << k.options[1];
    }
    // the input's rate too must lie in the range
    const Output o = convert({"-rate", "48000"}, make_wav(1, 800, 16, 1, pcm16(std::vector<int16_t>(800, 1))));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("\n-rate: The input rate must be from 1000 to 768000 hz.\nFatal error.\n"),
              std::string::npos)
        << o.run.err;
    EXPECT_TRUE(o.file.empty());
}
