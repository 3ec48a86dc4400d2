// Silence detection end to end: splitting at pauses, head cutting, the FIR in front of the
// detector and the recorder stop, on a file of tone bursts and pauses of known lengths.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

constexpr unsigned kRate = 8000;  // 8 frames a millisecond
constexpr size_t kMs = 8;

// Input frame ranges, in milliseconds, [from, to).
using Ranges = std::vector<std::pair<size_t, size_t>>;

struct Part {
    size_t ms;
    enum Kind { silence, burst, left_burst, hum_right, soft } kind;
};

// 16-bit stereo at 8000 Hz, 9.2 s:
//   0 silence, 300 burst, 800 silence, 2300 burst on the left only, 2700 pause with a -70 dB hum
//   on the right, 3900 soft passage at -50 dB, 4500 silence, 7000 burst, 7300 silence (400 ms),
//   7700 burst, 8000 silence to 9200.
const Part kParts[] = {{300, Part::silence},    {500, Part::burst},     {1500, Part::silence},
                       {400, Part::left_burst}, {1200, Part::hum_right}, {600, Part::soft},
                       {2500, Part::silence},   {300, Part::burst},     {400, Part::silence},
                       {300, Part::burst},      {1200, Part::silence}};

// Interleaved samples of the test signal. Every burst sample lies at least 0.38 x 0.5 of full
// scale from zero (1 kHz with a phase of 22.5 degrees), so each burst starts with sound.
std::vector<int16_t> bursts_and_pauses()
{
    std::vector<int16_t> s;
    const double pi = 3.141592653589793;
    for (const Part& p : kParts)
        for (size_t i = 0; i < p.ms * kMs; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const auto tone = static_cast<int16_t>(std::lround(16384 * std::sin(2 * pi * 1000 * t + pi / 8)));
            int16_t l = 0, r = 0;
            switch (p.kind) {
            case Part::silence: break;
            case Part::burst: l = r = tone; break;
            case Part::left_burst: l = tone; break;
            case Part::hum_right: r = static_cast<int16_t>(std::lround(10 * std::sin(2 * pi * 50 * t))); break;  // -70 dB
            case Part::soft: l = r = static_cast<int16_t>(i % 2 ? -104 : 104); break;  // -50 dB
            }
            s.push_back(l);
            s.push_back(r);
        }
    return s;
}

// The sample bytes of the input frames in `ranges`.
std::string frames_of(const std::string& data, const Ranges& ranges)
{
    std::string out;
    for (auto [from, to] : ranges)
        out += data.substr(from * kMs * 4, (to - from) * kMs * 4);
    return out;
}

std::vector<std::string> files_in(const TempDir& d, const std::string& except)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path))
        if (e.path().filename() != except)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_in(const TempDir& d, std::vector<std::string> args)
{
    return run_tonekit(args, d.path);
}

std::string numbered(const std::string& stem, size_t k)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%03zu.wav", stem.c_str(), k);
    return buf;
}

const std::vector<std::string> kBuffers[] = {{}, {"-buf", "1"}, {"-buf", "50"}};  // 8192, 1024, 65536 frames

}  // namespace

// Every mode at the default, a small and a large buffer: the files hold exactly the predicted
// input frames, and modes 0 and 1 give back the whole input.
TEST(Nosound, FilesOfEveryModeAtThreeBufferSizes)
{
    const std::string data = pcm16(bursts_and_pauses());
    const std::string in = make_wav(2, kRate, 16, 1, data);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool whole;                    // nothing is dropped: the files together are the input
        std::vector<Ranges> files[3];  // per buffer; an empty entry: as at the default
    };
    const Case cases[] = {
        {"split mode 0",
         {"-nosound_detail", "0", "1000", "-60", "-60"},
         true,
         {{{{0, 1800}}, {{1800, 3700}}, {{3700, 5500}}, {{5500, 7000}}, {{7000, 9000}}, {{9000, 9200}}}}},
        {"split mode 1",
         {"-nosound", "1000", "-60"},
         true,
         {{{{0, 1800}}, {{1800, 3800}}, {{3800, 5500}}, {{5500, 9000}}, {{9000, 9200}}}}},
        // the closing pause is dropped and leaves no file
        {"split mode 2",
         {"-nosound_detail", "2", "1000", "-60", "-60"},
         false,
         {{{{300, 1800}}, {{2300, 3800}}, {{3900, 5500}}, {{7000, 9000}}}}},
        // "mode 1 to 2" 500 ms acts on whole blocks: the pause from 5500 is cut to 500 ms, except
        // with the large buffer, whose block holds the returning sound and keeps the pause whole
        {"split mode 1 with suspend and mode 1 to 2",
         {"-nosound_detail2", "1", "1000", "-60", "-60", "200", "500", "14400000"},
         false,
         {{{{0, 1800}}, {{1800, 3700}}, {{3700, 5500}}, {{5500, 6000}, {7000, 9000}}, {{9000, 9200}}},
          {},
          {{{0, 1800}}, {{1800, 3700}}, {{3700, 5500}}, {{5500, 9000}}, {{9000, 9200}}}}},
    };
    for (const Case& k : cases)
        for (int b = 0; b < 3; ++b) {
            const std::vector<Ranges>& want = k.files[b].empty() ? k.files[0] : k.files[b];
            TempDir d;
            write_file(d.file("in.wav"), in);
            std::vector<std::string> args = k.options;
            args.insert(args.end(), kBuffers[b].begin(), kBuffers[b].end());
            args.insert(args.end(), {"-silent", "in.wav", "out.wav"});
            const RunResult r = run_in(d, args);
            ASSERT_EQ(r.status, 0) << k.what << r.err;
            const std::vector<std::string> names = files_in(d, "in.wav");
            ASSERT_EQ(names.size(), want.size()) << k.what << ", buffer " << b;
            std::string all;
            for (size_t f = 0; f < want.size(); ++f) {
                ASSERT_EQ(names[f], numbered("out", f));
                const std::string got = checked_data_of(d.file(names[f]));
                EXPECT_TRUE(got == frames_of(data, want[f])) << k.what << ", buffer " << b << ", file " << f;
                all += got;
            }
            if (k.whole) {
                EXPECT_TRUE(all == data) << k.what << ": the files together are the input";
            }
        }
}

TEST(Nosound, HeadCuttingDropsTheLeadingSilenceOnly)
{
    const std::string data = pcm16(bursts_and_pauses());
    for (const auto& buf : kBuffers) {
        TempDir d;
        write_file(d.file("in.wav"), make_wav(2, kRate, 16, 1, data));
        std::vector<std::string> args = buf;
        args.insert(args.end(), {"-headcutting", "-60", "in.wav", "out.wav"});
        const RunResult r = run_in(d, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nheadcutting: level = -60.00 dB\n"), std::string::npos) << r.err;
        EXPECT_EQ(files_in(d, "in.wav"), std::vector<std::string>{"out.wav"});
        EXPECT_TRUE(checked_data_of(d.file("out.wav")) == frames_of(data, {{300, 9200}}));
    }
}

// An all-silent input: head cutting and split mode 2 write one empty file with a valid header.
TEST(Nosound, AllSilentInput)
{
    const std::string silent = make_wav(2, kRate, 16, 1, std::string(kRate * 4 * 3, '\0'));
    for (const std::vector<std::string>& opts :
         {std::vector<std::string>{"-headcutting", "-50"}, {"-nosound_detail", "2", "500", "-50", "-50"}}) {
        TempDir d;
        write_file(d.file("in.wav"), silent);
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"-silent", "in.wav", "out.wav"});
        const RunResult r = run_in(d, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> names = files_in(d, "in.wav");
        ASSERT_EQ(names.size(), 1u) << opts[0];
        EXPECT_EQ(checked_data_of(d.file(names[0])), "") << opts[0];
    }
}

// The files of a split run through the FIR in front of the detector together equal the input
// filtered by the same design in one piece: the frames carried over a split are filtered again
// from the same history.
TEST(Nosound, FirInFrontWithSplitsEqualsTheFilteredInput)
{
    const std::string in = make_wav(2, kRate, 16, 1, pcm16(bursts_and_pauses()));
    for (const char* taps : {"63", "255"}) {  // 255 taps run as block convolution
        TempDir d;
        write_file(d.file("in.wav"), in);
        RunResult r = run_in(d, {"-buf", "1", "-bit64", "-fir_lpf", "2000", "-firln", taps, "-silent", "in.wav", "ref.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> want = unpack64(tk::wave_file_data(d.file("ref.wav")));
        r = run_in(d, {"-buf", "1", "-bit64", "-nosound", "1000", "-60", "-nosound_fir", "1", "2000", "0", taps, "-100",
                       "in.wav", "out.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("FIR filter before nosound: LPF\nlength = ") + taps), std::string::npos);
        std::vector<double> got;
        size_t files = 0;
        for (; file_exists(d.file(numbered("out", files))); ++files) {
            const std::vector<double> part = unpack64(tk::wave_file_data(d.file(numbered("out", files))));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_GE(files, 4u) << taps;
        ASSERT_EQ(got.size(), want.size()) << taps;
        for (size_t i = 0; i < got.size(); ++i) {
            if (std::string(taps) == "63")
                ASSERT_EQ(got[i], want[i]) << "sample " << i;
            else
                ASSERT_NEAR(got[i], want[i], 1e-12) << "sample " << i;
        }
    }
}

// A type without a design switches the filter off rather than silencing the output.
TEST(Nosound, UnknownFirTypeLeavesTheAudio)
{
    const std::string data = pcm16(bursts_and_pauses());
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, kRate, 16, 1, data));
    const RunResult r = run_in(d, {"-headcutting", "-60", "-nosound_fir", "7", "1000", "2000", "63", "-100", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("FIR filter before nosound"), std::string::npos);
    EXPECT_TRUE(checked_data_of(d.file("out.wav")) == frames_of(data, {{300, 9200}}));
}

TEST(Nosound, StreamOutputWithoutAPipeIgnoresTheDetector)
{
    TempDir d;
    const std::string data = pcm16(bursts_and_pauses());
    write_file(d.file("in.wav"), make_wav(2, kRate, 16, 1, data));
    const RunResult r = run_in(d, {"-headcutting", "-60", "-silent", "in.wav", "stdout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("headcutting"), std::string::npos);
    EXPECT_TRUE(tk::wave_data(r.out) == data);
}

TEST(Nosound, NullOutputNamesEveryFileNull)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, kRate, 16, 1, pcm16(bursts_and_pauses())));
    const RunResult r = run_in(d, {"-nosound", "1000", "-60", "-silent", "in.wav", "null"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("change output\noutput: null\n"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(d, "in.wav"), std::vector<std::string>{});
}

// 1 s of tone, then 5 s of silence in blocks of 1024 frames (mono, 8000 Hz): the silence
// starts inside block 7, whose sound ends the scan, so block k >= 8 ends a run of
// (k - 7) x 1024 frames; runs above 3 s (24000 frames) are blocks 31 to 46.
TEST(Nosound, RecorderGetsTheStopOncePerQualifyingBlock)
{
    std::vector<int16_t> s(kRate * 6, 0);
    for (size_t i = 0; i < kRate; ++i)
        s[i] = static_cast<int16_t>(i % 2 ? -8000 : 8000);
    const std::string in = make_wav(1, kRate, 16, 1, pcm16(s));

    SigintRecorder recorder;
    recorder.start();
    TempDir d;
    write_file(d.file("in.wav"), in);
    const RunResult r = run_in(d, {"-buf", "1", "-recmate", std::to_string(recorder.pid), "-nosound_stop", "3000",
                                   "-50", "-silent", "in.wav", "out.wav"});
    SigintRecorder::Received got;
    const bool reported = recorder.finish(got);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("window handle of Recmate: " + std::to_string(recorder.pid) +
                         "\nnosound_stop: level = -50.00 dB, stop recording = 3000 msec\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count_of(r.err, "\nstopping recmate...\n"), 16u);
    ASSERT_TRUE(reported);
    EXPECT_GE(got.count, 1);  // interrupts that arrive while one is pending merge into it
    EXPECT_EQ(got.code, SI_QUEUE);
    EXPECT_EQ(got.pid, r.pid);
    EXPECT_EQ(got.value, 1003);
    EXPECT_TRUE(checked_data_of(d.file("out.wav")) == pcm16(s));  // nothing is cut

    // without -recmate: the general lines, mode 4, and no stop
    const RunResult quiet = run_in(d, {"-buf", "1", "-nosound_stop", "3000", "-50", "-silent", "in.wav", "out2.wav"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.err.find("\nnosound: mode 4\n0 msec, sound level = -50.00 dB, nosound leve = -50.00 dB\n"
                             "suspend time = 500 msec, mode 1 to 2 = 14400000 msec\nstop recording = 3000 msec\n"),
              std::string::npos)
        << quiet.err;
    EXPECT_EQ(quiet.err.find("stopping recmate"), std::string::npos);
}

// A -recmate number that is no process id (a wrapped -1) announces the stop and sends nothing.
TEST(Nosound, RecorderNumberBeyondProcessIdsSendsNothing)
{
    std::vector<int16_t> s(kRate * 2, 0);
    TempDir d;
    write_file(d.file("in.wav"), make_wav(1, kRate, 16, 1, pcm16(s)));
    const RunResult r = run_in(d, {"-buf", "1", "-recmate", "-1", "-nosound_stop", "0", "-50", "-silent", "in.wav",
                                   "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("window handle of Recmate: 4294967295"), std::string::npos);
    EXPECT_EQ(count_of(r.err, "\nstopping recmate...\n"), 16u);  // every block of 1024 frames
}
