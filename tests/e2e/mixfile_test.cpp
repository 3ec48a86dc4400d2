#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

namespace {

constexpr unsigned kRate = 8000;
constexpr size_t kInputFrames = 12000;  // 1.5 s: two default blocks, twelve of -buf 1

using tk::le16;
using tk::le32;

// Stereo 16-bit noise at half scale, interleaved.
std::vector<int16_t> input_samples()
{
    std::vector<double> n = tk::noise(2 * kInputFrames, 7);
    std::vector<int16_t> v(n.size());
    for (size_t i = 0; i < n.size(); ++i)
        v[i] = static_cast<int16_t>(std::lround(n[i] * 16000.0));
    return v;
}

// A mixed file's samples: the bytes of its data chunk and each sample as the decoder must
// read it (integer units, or the value of a float).
struct MixData {
    std::string bytes;
    std::vector<double> values;
    double full_scale = 1.0;
};

MixData make_mix(unsigned bits, unsigned tag, size_t frames)
{
    MixData m;
    const std::vector<double> n = tk::noise(2 * frames, 11);
    for (double d : n) {
        if (bits == 8) {
            long v = std::lround(d * 127.0);
            m.bytes += static_cast<char>(v + 128);
            m.values.push_back(static_cast<double>(v));
            m.full_scale = 127.0;
        } else if (bits == 16 || bits == 24 || (bits == 32 && tag == 1)) {
            const double fs = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483647.0;
            long long v = std::llround(d * (fs - 1.0));
            for (unsigned b = 0; b < bits / 8; ++b)
                m.bytes += static_cast<char>((static_cast<unsigned long long>(v) >> (8 * b)) & 0xFF);
            m.values.push_back(static_cast<double>(v));
            m.full_scale = fs;
        } else if (bits == 32) {
            const float f = static_cast<float>(d * 1.25);
            m.bytes += le32(std::bit_cast<uint32_t>(f));
            m.values.push_back(f);
        } else {
            m.bytes += tk::le64(std::bit_cast<uint64_t>(d * 1.25));
            m.values.push_back(d * 1.25);
        }
    }
    return m;
}

// A stereo WAVE file around `data`: a plain or an extensible format chunk (the sub-format in
// the GUID's first two bytes), optionally a chunk after the data, and the data size the header
// announces (0: the true size).
std::string wave(unsigned rate, unsigned bits, unsigned tag, bool extensible, const std::string& data,
                 const std::string& after = "", unsigned channels = 2, uint32_t announced = 0)
{
    const unsigned block = channels * bits / 8;
    std::string fmt = le16(static_cast<uint16_t>(extensible ? 65534 : tag)) + le16(static_cast<uint16_t>(channels)) +
                      le32(rate) + le32(rate * block) + le16(static_cast<uint16_t>(block)) +
                      le16(static_cast<uint16_t>(bits));
    if (extensible)
        fmt += le16(22) + le16(static_cast<uint16_t>(bits)) + le32(3) + le16(static_cast<uint16_t>(tag)) +
               std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    std::string body = "WAVE" + std::string("fmt ") + le32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                       le32(announced ? announced : static_cast<uint32_t>(data.size())) + data + after;
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// The rule, evaluated literally over the processed stream (the input followed by the frames
// that -shift feeds after it): from frame trunc(rate x t1) on, while the mixed file read from
// frame trunc(rate x t2) lasts, x l1 + m / full scale x l2; the input unchanged elsewhere.
// The output is the processed stream without its first `shift` frames.
std::vector<double> expected(const std::vector<int16_t>& in, const MixData& mix, double l1, double l2, double t1,
                             double t2, size_t shift)
{
    const size_t total = kInputFrames + shift;
    std::vector<double> y(2 * total, 0.0);
    for (size_t i = 0; i < in.size(); ++i)
        y[i] = in[i] / 32767.0;
    const size_t s = static_cast<size_t>(std::trunc(kRate * t1));
    const size_t k = static_cast<size_t>(std::trunc(kRate * t2));
    const size_t mix_frames = mix.values.size() / 2;
    for (size_t n = s; n < total && n - s + k < mix_frames; ++n)
        for (size_t ch = 0; ch < 2; ++ch)
            y[2 * n + ch] = y[2 * n + ch] * l1 + mix.values[2 * (n - s + k) + ch] / mix.full_scale * l2;
    return std::vector<double>(y.begin() + static_cast<long>(2 * shift), y.end());
}

std::vector<double> output64(const std::string& path)
{
    std::string s = tk::read_file(path);
    EXPECT_GE(s.size(), 44u);
    return tk::unpack64(tk::wave_data(s));
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i)
        if (!(std::fabs(got[i] - want[i]) <= 1e-12)) {
            ++bad;
            ADD_FAILURE() << what << ": sample " << i << " (frame " << i / 2 << ") is " << got[i] << ", expected "
                          << want[i];
        }
}

using tk::has;

}  // namespace

// Every sample encoding of the mixed file, levels, start times in both forms, block sizes,
// -shift and a chunk behind the data, each against the rule evaluated over the whole stream.
TEST(Mixfile, OutputFollowsTheRuleForEveryEncodingAndTiming)
{
    struct Case {
        const char* name;
        unsigned bits, tag;
        bool extensible;
        size_t mix_frames;
        std::vector<std::string> words;  // l1 l2 t1 t2 as typed
        double l1, l2, t1, t2;           // as they must be used
        std::vector<std::string> extra;
        bool chunk_after = false;
        size_t shift = 0;
        const char* data_end = "";    // bytes of a partial frame at the end of the data
        uint32_t announced = 0;       // data size in the header (0: the true size)
    };
    const Case cases[] = {
        {"8-bit, shorter, start inside the first block", 8, 1, false, 5000, {"1", "1", "0.3", "0"}, 1, 1, 0.3, 0, {}},
        {"16-bit, longer, start in the second block", 16, 1, false, 20000, {"0.5", "2", "1.1", "0.25"}, 0.5, 2,
         1.1, 0.25, {}},
        {"24-bit, time form, input silenced", 24, 1, false, 9000, {"0", "1", "0:0:0.6", "0:0:0.1"}, 0, 1, 0.6, 0.1,
         {}},
        {"32-bit integer, level 20 clamped, negative times", 32, 1, false, 3000, {"1", "20", "0:0:-1", "0:0:-2"}, 1,
         10, 0, 0, {}},
        {"32-bit float with a chunk after the data", 32, 3, false, 4000, {"1", "1", "0.2", "0"}, 1, 1, 0.2, 0, {},
         true},
        {"32-bit extensible float", 32, 3, true, 4000, {"0.7", "0.3", "0.1", "0.05"}, 0.7, 0.3, 0.1, 0.05, {}},
        {"32-bit extensible integer", 32, 1, true, 4000, {"1", "1", "0", "0"}, 1, 1, 0, 0, {}},
        {"64-bit float, -buf 1, start inside a block", 64, 3, false, 6000, {"1", "0.5", "0.3571", "0"}, 1, 0.5,
         0.3571, 0, {"-buf", "1"}},
        {"-shift 10 -buf 1, start after the first block", 16, 1, false, 20000, {"1", "1", "0.2", "0"}, 1, 1, 0.2, 0,
         {"-shift", "10", "-buf", "1"}, false, 80},
        {"-shift 10, start inside the first block", 16, 1, false, 20000, {"1", "1", "0.2", "0"}, 1, 1, 0.2, 0,
         {"-shift", "10"}, false, 80},
        {"start beyond the input", 16, 1, false, 2000, {"0", "1", "2", "0"}, 0, 1, 2, 0, {}},
        {"a partial frame ends the data", 24, 1, false, 3000, {"1", "1", "0.1", "0"}, 1, 1, 0.1, 0, {}, false, 0,
         "\x7f\x7f\x7f\x7f"},
        {"unknown data size: to the end of the file", 16, 1, false, 3000, {"1", "1", "0.1", "0"}, 1, 1, 0.1, 0, {},
         false, 0, "", 0xFFFFFFFFu},
    };
    tk::TempDir dir;
    const std::vector<int16_t> in = input_samples();
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16(in)));
    for (const Case& k : cases) {
        const MixData mix = make_mix(k.bits, k.tag, k.mix_frames);
        // what follows the data chunk is not sound and must stay out of the mix
        const std::string after = k.chunk_after ? "LIST" + le32(400) + std::string(400, '\x55') : "";
        tk::write_file(dir.file("mix.wav"),
                       wave(kRate, k.bits, k.tag, k.extensible, mix.bytes + k.data_end, after, 2, k.announced));
        std::vector<std::string> args = k.extra;
        args.insert(args.end(), {"-bit64", "-mixfile"});
        args.insert(args.end(), k.words.begin(), k.words.end());
        args.insert(args.end(), {"mix.wav", "in.wav", "out.wav"});
        tk::RunResult r = tk::run_tonekit(args, dir.path);
        ASSERT_EQ(r.status, 0) << k.name << "\n" << r.err;
        expect_near_all(output64(dir.file("out.wav")), expected(in, mix, k.l1, k.l2, k.t1, k.t2, k.shift), k.name);
    }
}

TEST(Mixfile, TheInputMixedWithItselfIsDoubled)
{
    tk::TempDir dir;
    const std::vector<int16_t> in = input_samples();
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16(in)));
    tk::RunResult r = tk::run_tonekit({"-bit64", "-mixfile", "1", "1", "0", "0", "in.wav", "in.wav", "out.wav"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> want(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        want[i] = 2.0 * in[i] / 32767.0;
    expect_near_all(output64(dir.file("out.wav")), want, "doubled");
}

// The report shows the values in use: levels clamped to 0..10, times before the start at 0.
TEST(Mixfile, ReportShowsTheClampedValues)
{
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16(input_samples())));
    tk::write_file(dir.file("mix.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16({1, 2, 3, 4})));
    tk::RunResult r =
        tk::run_tonekit({"-threads", "2", "-mixfile", "20", "-1", "-5", "0:0:-2", "mix.wav", "in.wav", "null"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "buffer size: 32k\nthreads: 2\n\nfile mixing: mix.wav\nlevel = 10.000 :  0.000, time =  0.0 sec : 0.0 sec\n"))
        << r.err;
    r = tk::run_tonekit({"-mixfile", "0.5", "1", "0:1:30.5", "2.25", "mix.wav", "in.wav", "null"}, dir.path);
    EXPECT_TRUE(has(r.err, "level =  0.500 :  1.000, time =  90.5 sec : 2.2 sec\n")) << r.err;
}

// The measuring pass and the applying pass of the normaliser both mix from the file's start:
// the output is the mixed signal times one gain.
TEST(Mixfile, BothNormaliserPassesMixTheSameSamples)
{
    tk::TempDir dir;
    const std::vector<int16_t> in = input_samples();
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16(in)));
    const MixData mix = make_mix(16, 1, 20000);
    tk::write_file(dir.file("mix.wav"), wave(kRate, 16, 1, false, mix.bytes));
    tk::RunResult r = tk::run_tonekit(
        {"-buf", "1", "-bit64", "-normal", "-6", "-mixfile", "1", "1", "0.4", "0.1", "mix.wav", "in.wav", "out.wav"},
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> want = expected(in, mix, 1, 1, 0.4, 0.1, 0);
    double peak = 0.0;
    for (double v : want)
        peak = std::max(peak, std::fabs(v));
    const double gain = std::pow(10.0, -6.0 / 20.0) / peak;
    for (double& v : want)
        v *= gain;
    expect_near_all(output64(dir.file("out.wav")), want, "normalised");
}

// A mixing file that cannot be used ends the run before the output is opened: the old output
// stays as it was, byte for byte.
TEST(Mixfile, UnusableMixingFilesFailAndLeaveTheOutputAlone)
{
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16(input_samples())));
    tk::write_file(dir.file("mono.wav"), wave(kRate, 16, 1, false, tk::pcm16({1, 2, 3}), "", 1));
    tk::write_file(dir.file("rate.wav"), wave(44100, 16, 1, false, tk::pcm16({1, 2, 3, 4})));
    tk::write_file(dir.file("text.wav"), "this is not a sound file");
    const std::string old = wave(kRate, 16, 1, false, tk::pcm16({5, 6, 7, 8}));
    struct Case {
        std::string mix;
        std::string message;
    };
    const Case cases[] = {
        {"missing.wav", "Could not open 'missing.wav': No such file or directory\nFatal error.\n"},
        {".", "Could not open '.': Is a directory\nFatal error.\n"},
        {"text.wav",
         "The format of 'text.wav' is unknown: it is neither WAVE nor a sound file this program reads.\nFatal error.\n"},
        {"rate.wav", "'rate.wav': Rate of mixing file must be the same as input.\nFatal error.\n"},
        {"mono.wav", "'mono.wav': Channels of mixing file must be the same as input.\nFatal error.\n"},
        {"out.wav", "'out.wav': Mixing file must not be the output file.\nFatal error.\n"},
        {"./link.wav", "'./link.wav': Mixing file must not be the output file.\nFatal error.\n"},
    };
    for (const Case& k : cases) {
        tk::write_file(dir.file("out.wav"), old);
        ::unlink(dir.file("link.wav").c_str());
        ASSERT_EQ(::link(dir.file("out.wav").c_str(), dir.file("link.wav").c_str()), 0);
        tk::RunResult r = tk::run_tonekit({"-mixfile", "1", "1", "0", "0", k.mix, "in.wav", "out.wav"}, dir.path);
        EXPECT_EQ(r.status, 1) << k.mix;
        EXPECT_TRUE(has(r.err, k.message)) << k.mix << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "[block 0")) << k.mix;
        EXPECT_EQ(tk::read_file(dir.file("out.wav")), old) << k.mix;
    }
}

// A pipe can be read only once, but every pass reads the mixed file again: refused, no wait.
TEST(Mixfile, APipeIsRefused)
{
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, kRate, 16, 1, tk::pcm16(input_samples())));
    tk::RunSpec job;
    job.args = {"-mixfile", "1", "1", "0", "0", "/dev/stdin", "in.wav", "out.wav"};
    job.stdin_data = wave(kRate, 16, 1, false, tk::pcm16(std::vector<int16_t>(2000, 100)));
    job.cwd = dir.path;
    tk::RunResult r = tk::run_tonekit(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Mixing file must not be a pipe.\nFatal error.\n")) << r.err;
}
