#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// What a WAVE file written by the program holds.
struct Wav {
    unsigned channels = 0, rate = 0, bits = 0, block = 0;
    uint64_t announced = 0;  // data size in the header
    std::string data;
};

Wav read_wav(const std::string& path)
{
    std::string s = tk::read_file(path);
    Wav w;
    const tk::WaveFile f = tk::parse_wave(s);
    EXPECT_TRUE(f.ok) << path;
    if (!f.ok)
        return w;
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    w.channels = f.channels;
    w.rate = f.rate;
    w.block = f.block_align;
    w.bits = f.bits;
    w.announced = f.data_size;
    w.data = f.data;
    return w;
}

// 16-bit WAVE file from interleaved samples.
void write16(const std::string& path, unsigned channels, unsigned rate, const std::vector<int16_t>& samples)
{
    tk::write_file(path, tk::make_wav(channels, rate, 16, 1, tk::pcm16(samples)));
}

tk::RunResult run_in(const tk::TempDir& dir, std::vector<std::string> args)
{
    return tk::run_tonekit(args, dir.path);
}

using tk::has;

}  // namespace

// The first thing a new user runs: three minutes of a full-scale 1 kHz cosine.
TEST(Level, AddsinOnNosignalWritesAFullScaleCosine)
{
    tk::TempDir dir;
    auto r = run_in(dir, {"-addsin", "1", "1000", "0", "90", "nosignal", "tone.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nsynthesize sine waves:\n[ 0] 1000 hz, 0.000000 db, 90 degrees\n")) << r.err;

    Wav w = read_wav(dir.file("tone.wav"));
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.bits, 16u);
    EXPECT_EQ(w.announced, 31752000u);
    ASSERT_EQ(w.data.size(), 31752000u);
    std::vector<int16_t> s = tk::unpack16(w.data);
    const size_t frames = s.size() / 2;
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], 32767);
    int16_t lo = 0, hi = 0;
    size_t bad = 0;
    for (size_t n = 0; n < frames; ++n) {
        // check the first two seconds, then every 97th frame up to the very end
        if (n >= 88200 && n % 97 != 0 && n != frames - 1)
            continue;
        const double want = 32767.0 * std::cos(2 * kPi * 1000.0 * static_cast<double>(n) / 44100.0);
        if (std::fabs(s[2 * n] - want) > 1.0 || s[2 * n + 1] != s[2 * n])
            ++bad;
        lo = std::min(lo, s[2 * n]);
        hi = std::max(hi, s[2 * n]);
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(hi, 32767);
    EXPECT_LE(lo, -32766);
}

TEST(Level, SinePhaseIsContinuousAcrossBlocks)
{
    // the same two tones with the smallest and the largest buffer: identical output, and every
    // sample on the ideal curve (blocks of 1024 frames do not divide either period)
    tk::TempDir dir;
    std::vector<std::string> tones = {"-format", "3", "8000", "1", "16", "1",
                                      "-addsin", "2", "997", "-6", "33", "1234", "-10", "0"};
    auto small = tones, large = tones;
    small.insert(small.end(), {"-buf", "1", "nosignal", "small.wav"});
    large.insert(large.end(), {"-buf", "50", "nosignal", "large.wav"});
    auto r1 = run_in(dir, small);
    auto r2 = run_in(dir, large);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_TRUE(has(r1.err, "buffer size: 2k\n")) << r1.err;
    Wav a = read_wav(dir.file("small.wav"));
    Wav b = read_wav(dir.file("large.wav"));
    ASSERT_EQ(a.data.size(), 48000u);
    EXPECT_TRUE(a.data == b.data);

    std::vector<int16_t> s = tk::unpack16(a.data);
    const double a1 = std::pow(10.0, -0.3), a2 = std::pow(10.0, -0.5);
    size_t bad = 0;
    for (size_t n = 0; n < s.size(); ++n) {
        const double t = static_cast<double>(n);
        const double want = 32767.0 * (a1 * std::sin(2 * kPi * 997.0 * t / 8000.0 + 33.0 * kPi / 180.0) +
                                       a2 * std::sin(2 * kPi * 1234.0 * t / 8000.0));
        if (std::fabs(s[n] - want) > 1.0)
            ++bad;
    }
    EXPECT_EQ(bad, 0u);
}

TEST(Level, VolumeOneLeavesSamplesBitForBit)
{
    tk::TempDir dir;
    // every 16-bit value but -32768, which lies beyond full scale (32767) and is clipped by the
    // encoder like any overload
    std::vector<int16_t> in;
    for (int v = -32767; v <= 32767; ++v) {
        in.push_back(static_cast<int16_t>(v));
        in.push_back(static_cast<int16_t>(-v));
    }
    write16(dir.file("in.wav"), 2, 44100, in);
    const std::string data = tk::pcm16(in);

    auto r = run_in(dir, {"-vol", "1", "in.wav", "one.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "volume:")) << r.err;
    EXPECT_TRUE(read_wav(dir.file("one.wav")).data == data);

    r = run_in(dir, {"-vol", "0.5", "in.wav", "half.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "volume: 0.500000\n")) << r.err;
    std::vector<int16_t> half = tk::unpack16(read_wav(dir.file("half.wav")).data);
    ASSERT_EQ(half.size(), in.size());
    size_t bad = 0;
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(half[i] - in[i] / 2.0) > 1.0)
            ++bad;
    EXPECT_EQ(bad, 0u);
}

TEST(Level, MixMakesStereoMonoAndIsIgnoredForMono)
{
    tk::TempDir dir;
    std::vector<int16_t> stereo, mono;
    for (int i = 0; i < 1000; ++i) {
        stereo.push_back(static_cast<int16_t>(4 * i));
        stereo.push_back(static_cast<int16_t>(-8 * i));
        mono.push_back(static_cast<int16_t>(7 * i - 3000));
    }
    write16(dir.file("st.wav"), 2, 22050, stereo);
    write16(dir.file("mo.wav"), 1, 22050, mono);

    auto r = run_in(dir, {"-mix", "0.25", "st.wav", "mix.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "LR-mixing: L:R =  0.250 :  0.750\n")) << r.err;
    Wav w = read_wav(dir.file("mix.wav"));
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.block, 2u);
    EXPECT_EQ(w.announced, 2000u);
    std::vector<int16_t> s = tk::unpack16(w.data);
    ASSERT_EQ(s.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(s[i], 0.25 * 4 * i + 0.75 * -8 * i, 1.0) << i;

    r = run_in(dir, {"-mix", "0.25", "mo.wav", "mono.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "LR-mixing")) << r.err;
    w = read_wav(dir.file("mono.wav"));
    EXPECT_EQ(w.channels, 1u);
    EXPECT_TRUE(w.data == tk::pcm16(mono));
}

TEST(Level, AutoOffsetTakesAConstantToZeroFromTheFirstBlock)
{
    tk::TempDir dir;
    std::vector<int16_t> in;
    for (int i = 0; i < 44100; ++i) {
        in.push_back(1000);
        in.push_back(-500);
    }
    write16(dir.file("dc.wav"), 2, 44100, in);
    // with a manual offset as well: the automatic one replaces it, without a "DC offset:" line
    for (auto args : {std::vector<std::string>{"-autoofs", "5", "-buf", "1", "dc.wav", "out.wav"},
                      std::vector<std::string>{"-ofs", "300", "300", "-autoofs", "2", "dc.wav", "out.wav"}}) {
        auto r = run_in(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "Auto DC offset: 5 sec\n")) << r.err;
        EXPECT_FALSE(has(r.err, "DC offset: left")) << r.err;
        Wav w = read_wav(dir.file("out.wav"));
        EXPECT_TRUE(w.data == std::string(in.size() * 2, '\0'));
        EXPECT_TRUE(has(r.err, "\nauto DC offset: L =  30.309 dB (-1000.00), R =  36.329 dB (500.00)\n")) << r.err;
    }
    auto quiet = run_in(dir, {"-silent", "-autoofs", "5", "dc.wav", "out.wav"});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_FALSE(has(quiet.err, "auto DC offset:"));
}

TEST(Level, ManualOffsetIsInInputUnits)
{
    tk::TempDir dir;
    std::vector<int16_t> in = {0, 0, 100, -100, -32768, 32767};
    write16(dir.file("in.wav"), 2, 8000, in);
    auto r = run_in(dir, {"-ofs", "3", "-2", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "DC offset: left += 3.000000 right += -2.000000\n")) << r.err;
    EXPECT_EQ(tk::unpack16(read_wav(dir.file("out.wav")).data),
              (std::vector<int16_t>{3, -2, 103, -102, -32765, 32765}));
}

namespace {

// Mono 16-bit input at 8000 Hz of `frames` samples of `level`.
void write_constant(const std::string& path, size_t frames, int16_t level)
{
    write16(path, 1, 8000, std::vector<int16_t>(frames, level));
}

// Gain of frame j by the fade rules, with lengths and total in bytes (2 bytes per frame).
double fade_gain(size_t j, double fin, double fout, double total)
{
    const double p = 2.0 * static_cast<double>(j);
    if (fin > 0 && p <= fin)
        return std::min(1.0, p / fin);
    if (fout > 0 && p >= total - fout)
        return std::max(0.0, 1.0 - (p - (total - fout)) / fout);
    return 1.0;
}

size_t fade_mismatches(const std::vector<int16_t>& s, int16_t level, double fin, double fout, double total)
{
    size_t bad = 0;
    for (size_t j = 0; j < s.size(); ++j)
        if (std::fabs(s[j] - level * fade_gain(j, fin, fout, total)) > 1.0)
            ++bad;
    return bad;
}

}  // namespace

TEST(Level, FadeRampsLandWhereTheBytePositionsSay)
{
    tk::TempDir dir;
    write_constant(dir.file("in.wav"), 16000, 10000);  // 2 s, 32000 bytes
    // small blocks (1024 frames), so the ramps cross block boundaries
    auto r = run_in(dir, {"-buf", "1", "-fin", "0.5", "-fout", "0.25", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nfade in: 0.500000 sec\nfade out: 0.250000 sec\n")) << r.err;
    std::vector<int16_t> s = tk::unpack16(read_wav(dir.file("out.wav")).data);
    ASSERT_EQ(s.size(), 16000u);
    EXPECT_EQ(fade_mismatches(s, 10000, 8000, 4000, 32000), 0u);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[2000], 5000);    // half way up
    EXPECT_EQ(s[4000], 10000);   // the fade-in ends at 8000 bytes
    EXPECT_EQ(s[14000], 10000);  // the fade-out starts 4000 bytes before the end
    EXPECT_EQ(s[15000], 5000);
    EXPECT_LE(s[15999], 6);      // one frame before the end

    // fade-in alone: nothing happens at the end
    r = run_in(dir, {"-fin", "0.5", "in.wav", "in_only.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    s = tk::unpack16(read_wav(dir.file("in_only.wav")).data);
    EXPECT_EQ(fade_mismatches(s, 10000, 8000, 0, 32000), 0u);
    EXPECT_EQ(s.back(), 10000);
}

TEST(Level, FadeLongerThanTheInputIsOneRamp)
{
    tk::TempDir dir;
    write_constant(dir.file("in.wav"), 4000, 8000);  // 0.5 s
    for (auto [opt, fin, fout] : {std::tuple{"-fin", 8000.0, 0.0}, std::tuple{"-fout", 0.0, 8000.0}}) {
        auto r = run_in(dir, {opt, "20", "in.wav", "out.wav"});  // 20 s is clamped to 10
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, std::string(fin > 0 ? "fade in" : "fade out") + ": 10.000000 sec\n")) << r.err;
        std::vector<int16_t> s = tk::unpack16(read_wav(dir.file("out.wav")).data);
        ASSERT_EQ(s.size(), 4000u);
        EXPECT_EQ(fade_mismatches(s, 8000, fin, fout, 8000), 0u) << opt;
    }
}

TEST(Level, FadeOutIsDroppedForStandardInputAndEndlessMode)
{
    tk::TempDir dir;
    write_constant(dir.file("in.wav"), 8000, 10000);
    const std::string wav = tk::read_file(dir.file("in.wav"));

    tk::RunSpec stdin_run;
    stdin_run.args = {"-fout", "1", "-", "a.wav"};
    stdin_run.stdin_data = wav;
    stdin_run.cwd = dir.path;
    auto r = tk::run_tonekit(stdin_run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nfade out: off (standard input)\n")) << r.err;
    EXPECT_TRUE(read_wav(dir.file("a.wav")).data == tk::wave_data(wav));

    r = run_in(dir, {"-endless", "-fout", "1", "in.wav", "b.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nfade out: off (endless mode)\n")) << r.err;
    EXPECT_TRUE(read_wav(dir.file("b.wav")).data == tk::wave_data(wav));
}

TEST(Level, ShiftDropsTheStartAndAppendsSilence)
{
    tk::TempDir dir;
    // 16-bit stereo and 8-bit mono at 44100 Hz: 10 ms are 441 frames
    std::vector<int16_t> st;
    for (int i = 0; i < 44100; ++i) {
        st.push_back(static_cast<int16_t>(i % 20000));
        st.push_back(static_cast<int16_t>(-(i % 20000)));
    }
    write16(dir.file("st.wav"), 2, 44100, st);
    std::string bytes8;
    for (int i = 0; i < 44100; ++i)
        bytes8 += static_cast<char>(i % 97 + 1);  // never the silent value 128
    tk::write_file(dir.file("m8.wav"), tk::make_wav(1, 44100, 8, 1, bytes8));

    auto r = run_in(dir, {"-shift", "10", "st.wav", "st_out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "shift output: 10.00 msec\n")) << r.err;
    Wav w = read_wav(dir.file("st_out.wav"));
    EXPECT_EQ(w.announced, 44100u * 4);
    std::vector<int16_t> s = tk::unpack16(w.data);
    ASSERT_EQ(s.size(), st.size());
    EXPECT_TRUE(std::equal(s.begin(), s.end() - 2 * 441, st.begin() + 2 * 441));
    EXPECT_TRUE(std::all_of(s.end() - 2 * 441, s.end(), [](int16_t v) { return v == 0; }));

    r = run_in(dir, {"-shift", "10", "m8.wav", "m8_out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    w = read_wav(dir.file("m8_out.wav"));
    ASSERT_EQ(w.data.size(), bytes8.size());
    EXPECT_EQ(w.data.substr(0, 44100 - 441), bytes8.substr(441));
    EXPECT_EQ(w.data.substr(44100 - 441), std::string(441, static_cast<char>(128)));
}

TEST(Level, AddspcWritesWholeFramesOfSilenceCountedInTheHeader)
{
    tk::TempDir dir;
    std::string bytes8(800, static_cast<char>(200));
    tk::write_file(dir.file("m8.wav"), tk::make_wav(1, 8000, 8, 1, bytes8));
    std::vector<int16_t> st(2000, 1234);
    write16(dir.file("st.wav"), 2, 44100, st);

    struct Case {
        std::vector<std::string> args;
        size_t head, tail;
        char silence;
        std::string data;
    } cases[] = {
        {{"-addspc", "0.1", "0.2", "m8.wav", "o8.wav"}, 800, 1600, static_cast<char>(128), bytes8},
        // 0.333 s of 176400 bytes per second are 58740.84 bytes: cut back to 58740, whole frames
        {{"-addspc", "0.333", "0.0001", "st.wav", "o16.wav"}, 58740, 16, '\0', tk::pcm16(st)},
        // 6 s are clamped to 5
        {{"-addspc", "6", "0", "m8.wav", "o8b.wav"}, 40000, 0, static_cast<char>(128), bytes8},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.args.back());
        auto r = run_in(dir, k.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "add space: ")) << r.err;
        Wav w = read_wav(dir.file(k.args.back()));
        const std::string want = std::string(k.head, k.silence) + k.data + std::string(k.tail, k.silence);
        EXPECT_EQ(w.announced, want.size());
        EXPECT_TRUE(w.data == want) << "sizes " << w.data.size() << " vs " << want.size();
    }
}

TEST(Level, PhaseInversionBalanceAndTheirReportLines)
{
    tk::TempDir dir;
    write16(dir.file("in.wav"), 2, 8000, {1000, -2000, 30000, 500});
    auto r = run_in(dir, {"-phinv", "-balance", "0.5", "2", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "balance: L = 0.500, R = 2.000\n")) << r.err;
    EXPECT_TRUE(has(r.err, "invert phase:\n")) << r.err;
    // 30000 is not clipped, 500 x 2 = 1000; -2000 x 2 = -4000 inverted
    EXPECT_EQ(tk::unpack16(read_wav(dir.file("out.wav")).data), (std::vector<int16_t>{-500, 4000, -15000, -1000}));
}

TEST(Level, AddsinWithTooFewWordsFails)
{
    tk::TempDir dir;
    auto r = run_in(dir, {"-addsin", "3", "1000", "0", "nosignal", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "\n-addsin: -addsin n freq1 db1 ph1 ...\nFatal error.\n")) << r.err;
    EXPECT_FALSE(tk::file_exists(dir.file("out.wav")));
}
