// Sound files other than WAVE: FLAC, AIFF and AIFF-C read as the same audio in a WAVE file is
// read; Ogg Vorbis, Opus and MP3 decoded as ffmpeg decodes them; unknown and damaged files.
// The fixtures are made here by flac, sox, ffmpeg and lame (test dependencies).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fail_io_run.h"
#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::sh;

bool have_tools()
{
    return sh("command -v sox >/dev/null && command -v ffmpeg >/dev/null && command -v flac >/dev/null && "
              "command -v lame >/dev/null");
}

// Two different tones (a swapped or shifted channel shows), 1.5 s at 44100 Hz, as 16- and
// 24-bit WAVE files in `dir`.
void make_sources(const tk::TempDir& d)
{
    const std::string tones = "ffmpeg -nostdin -y -v error -f lavfi -i "
                              "'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):s=44100:d=1.5' ";
    ASSERT_TRUE(sh("cd " + d.path + " && " + tones + "-c:a pcm_s16le src16.wav && " + tones +
                   "-c:a pcm_s24le src24.wav"));
}

// Mean square of the 16-bit samples `data`, in dB.
double level_db(const std::string& data)
{
    const std::vector<int16_t> s = tk::unpack16(data);
    double sum = 0;
    for (int16_t v : s)
        sum += static_cast<double>(v) * v;
    return 10 * std::log10(sum / static_cast<double>(s.empty() ? 1 : s.size()));
}

// The samples of any sound file as sox decodes them, as 32-bit integers (no dither).
std::string decoded_by_sox(const tk::TempDir& d, const std::string& name)
{
    const std::string raw = d.file(name + ".raw");
    if (!sh("sox -D " + d.file(name) + " -t raw -e signed-integer -b 32 " + raw))
        return "sox could not decode " + name;
    return tk::read_file(raw);
}

using tk::flac_accepts;

// Each test in a folder of its own that holds the WAVE sources.
struct SoundFormats : ::testing::Test {
    tk::TempDir d;
    void SetUp() override
    {
        ASSERT_TRUE(have_tools()) << "flac, sox, ffmpeg and lame are needed (scripts/build-packages)";
        make_sources(d);
    }
};

}  // namespace

TEST_F(SoundFormats, LosslessFilesGiveTheOutputOfTheSameAudioAsWave)
{
    struct Case {
        const char* make;   // makes in.<ext> from the WAVE source
        const char* input;
        const char* wave;   // the WAVE file holding the same audio
        const char* report; // how the input report names the format
    } cases[] = {
        {"flac -s -f -o in.flac src16.wav", "in.flac", "src16.wav", "in.flac (FLAC, 16 bit)"},
        {"flac -s -f -o in.flac src24.wav", "in.flac", "src24.wav", "in.flac (FLAC, 24 bit)"},
        {"sox src16.wav in.aiff", "in.aiff", "src16.wav", "in.aiff (AIFF, 16 bit)"},
        {"sox src24.wav in.aif", "in.aif", "src24.wav", "in.aif (AIFF, 24 bit)"},
        {"sox src16.wav -t aifc in.aifc", "in.aifc", "src16.wav", "in.aifc (AIFF, 16 bit)"},
    };
    // plain copy, a cut range by time and by bytes, two passes (normaliser), the information mode
    // and a FLAC file mixed in
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"-cut", "0.25", "1.0"},
        {"-cutb", "3000", "60000"},
        {"-normal", "-1"},
        {"-normal_rms", "-20", "-bit24"},
        {"-mixfile", "1", "0.5", "0.1", "0.2", "mix.flac"},
    };
    ASSERT_TRUE(sh("cd " + d.path + " && flac -s -f -o mix.flac src16.wav"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.make);
        ASSERT_TRUE(sh(std::string("cd ") + d.path + " && " + k.make));
        for (const auto& options : option_sets) {
            SCOPED_TRACE(options.empty() ? std::string("copy") : options[0]);
            std::vector<std::string> a = options, b = options;
            // the WAVE inputs carry ffmpeg's INFO tags, which -nometa leaves behind
            a.insert(a.begin(), {"-noextrahdr", "-nometa"});
            b.insert(b.begin(), {"-noextrahdr", "-nometa"});
            a.insert(a.end(), {k.input, "from_file.wav"});
            b.insert(b.end(), {k.wave, "from_wave.wav"});
            auto ra = tk::run_tonekit(a, d.path);
            auto rb = tk::run_tonekit(b, d.path);
            ASSERT_EQ(ra.status, 0) << ra.err;
            ASSERT_EQ(rb.status, 0) << rb.err;
            EXPECT_NE(ra.err.find(std::string("input file: ") + k.report + "\n"), std::string::npos) << ra.err;
            const std::string want = tk::read_file(d.file("from_wave.wav"));
            ASSERT_GT(want.size(), 44u);
            EXPECT_TRUE(tk::read_file(d.file("from_file.wav")) == want);
        }
        auto ia = tk::run_tonekit({"-info", k.input}, d.path);
        auto ib = tk::run_tonekit({"-info", k.wave}, d.path);
        ASSERT_EQ(ia.status, 0) << ia.err;
        const size_t at_a = ia.err.find("peak:"), at_b = ib.err.find("peak:");
        ASSERT_NE(at_a, std::string::npos) << ia.err;
        ASSERT_NE(at_b, std::string::npos) << ib.err;
        EXPECT_EQ(ia.err.substr(at_a), ib.err.substr(at_b));
    }
}

TEST_F(SoundFormats, LossyFilesDecodeAtTheirRateChannelsLengthAndLevel)
{
    struct Case {
        const char* make;
        const char* input;
        unsigned rate, channels;
        size_t frame;  // frames of one codec frame at `rate`
        const char* report;
    } cases[] = {
        {"ffmpeg -nostdin -y -v error -i src16.wav -c:a libvorbis -q:a 6 in.ogg", "in.ogg", 44100, 2, 2048,
         "in.ogg (Ogg Vorbis)"},
        {"ffmpeg -nostdin -y -v error -i src16.wav -c:a libopus -b:a 128k in.opus", "in.opus", 48000, 2, 960,
         "in.opus (Opus)"},
        {"lame --quiet -b 192 src16.wav in.mp3", "in.mp3", 44100, 2, 1152, "in.mp3 (MP3)"},
        {"ffmpeg -nostdin -y -v error -i src16.wav -ac 1 -ar 22050 -c:a libmp3lame in.mp3", "in.mp3", 22050, 1, 576,
         "in.mp3 (MP3)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.make);
        ASSERT_TRUE(sh(std::string("cd ") + d.path + " && " + k.make));
        ASSERT_TRUE(sh(std::string("cd ") + d.path + " && ffmpeg -nostdin -y -v error -i " + k.input +
                       " -c:a pcm_s16le -f wav -bitexact ref.wav"));
        auto r = tk::run_tonekit({"-noextrahdr", k.input, "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("input file: ") + k.report + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tag = 3, "), std::string::npos) << "decoded to 32-bit float: " << r.err;
        const std::string out = tk::checked_data_of(d.file("out.wav"));
        const std::string wav = tk::read_file(d.file("out.wav"));
        EXPECT_EQ(tk::get32(wav, 24), k.rate);
        EXPECT_EQ(wav[22], static_cast<char>(k.channels));
        EXPECT_EQ(wav[34], 16) << "16-bit output by default";
        // the reference: ffmpeg's decoding (its header may hold more chunks: take the data by sox)
        ASSERT_TRUE(sh(std::string("cd ") + d.path + " && sox ref.wav -t raw ref.raw"));
        const std::string ref = tk::read_file(d.file("ref.raw"));
        const long frames = static_cast<long>(out.size() / (2 * k.channels));
        const long ref_frames = static_cast<long>(ref.size() / (2 * k.channels));
        EXPECT_LE(std::labs(frames - ref_frames), static_cast<long>(k.frame)) << frames << " vs " << ref_frames;
        EXPECT_NEAR(level_db(tk::wave_data(wav)), level_db(ref), 0.2);
    }
}

TEST_F(SoundFormats, UnknownAndDamagedFilesAreRefusedWithoutOutput)
{
    ASSERT_TRUE(sh("cd " + d.path + " && flac -s -f -o good.flac src16.wav"));
    const std::string flac = tk::read_file(d.file("good.flac"));
    ASSERT_GT(flac.size(), 4000u);

    tk::write_file(d.file("notes.txt"), "These are not samples.\n");
    auto r = tk::run_tonekit({"notes.txt", "out.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input: \nThe format of 'notes.txt' is unknown: it is neither WAVE nor a sound file this "
                         "program reads.\nFatal error.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(tk::file_exists(d.file("out.wav")));
    for (const char* mode : {"-info", "-mixfile"}) {
        SCOPED_TRACE(mode);
        auto m = std::string(mode) == "-info"
                     ? tk::run_tonekit({"-info", "notes.txt"}, d.path)
                     : tk::run_tonekit({"-mixfile", "1", "1", "0", "0", "notes.txt", "src16.wav", "out.wav"}, d.path);
        EXPECT_EQ(m.status, 1);
        EXPECT_NE(m.err.find("The format of 'notes.txt' is unknown"), std::string::npos) << m.err;
        EXPECT_NE(m.err.find("Fatal error.\n"), std::string::npos) << m.err;
    }

    // damaged FLAC: a message and status 1, or the frames that decode; never a crash or a hang
    std::string flipped = flac;
    for (size_t at = 200; at < flipped.size(); at += 997)
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    const struct { const char* what; std::string bytes; } damaged[] = {
        {"cut in the header", flac.substr(0, 30)},
        {"cut in the frames", flac.substr(0, flac.size() / 2)},
        {"bits flipped in the frames", flipped},
        {"a header and noise", flac.substr(0, 8192 < flac.size() ? 42 : 0) + std::string(20000, '\x55')},
    };
    for (const auto& k : damaged) {
        SCOPED_TRACE(k.what);
        tk::write_file(d.file("bad.flac"), k.bytes);
        auto b = tk::run_tonekit({"-noextrahdr", "bad.flac", "bad.wav"}, d.path);
        EXPECT_TRUE(b.status == 0 || b.status == 1) << b.status << b.err;
        if (b.status == 1) {
            EXPECT_NE(b.err.find("Fatal error.\n"), std::string::npos) << b.err;
        } else {
            tk::checked_data_of(d.file("bad.wav"));
        }
    }
}

// Output named .flac, .aif or .aiff: a file flac accepts (FLAC) that sox decodes to the samples
// the WAVE output of the same options holds, a split into .flac files among them.
TEST_F(SoundFormats, FlacAndAiffOutputsHoldTheSamplesOfTheWaveOutput)
{
    struct Case {
        const char* out;
        std::vector<std::string> options;
        const char* input;
        const char* report;  // a line the report must hold, or ""
    } cases[] = {
        {"out.flac", {}, "src16.wav", ""},
        {"out.flac", {"-vol", "0.5"}, "src24.wav", ""},
        {"out.flac", {"-bit24", "-fout", "0.5"}, "src16.wav", ""},
        {"out.flac", {"-bit8"}, "src16.wav", "8-bit output is written as 16-bit FLAC.\n"},
        {"OUT.FLAC", {"-mix", "0.5"}, "src16.wav", ""},
        {"out.aiff", {}, "src16.wav", ""},
        {"out.aif", {"-bit24"}, "src16.wav", ""},
        {"out.aif", {"-bit8"}, "src16.wav", ""},
        {"out.aiff", {"-bit32long", "-vol", "0.7"}, "src24.wav", ""},
        {"out.aiff", {"-bit32float"}, "src16.wav", ""},
        {"out.aiff", {"-bit64", "-normal", "-3"}, "src16.wav", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.out) + " " + (k.options.empty() ? "" : k.options[0]));
        std::vector<std::string> a = k.options, b = k.options;
        a.insert(a.end(), {k.input, k.out});
        b.insert(b.end(), {k.input, "same.wav"});
        auto ra = tk::run_tonekit(a, d.path);
        auto rb = tk::run_tonekit(b, d.path);
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        if (*k.report) {
            EXPECT_NE(ra.err.find(k.report), std::string::npos) << ra.err;
        }
        const std::string file = tk::read_file(d.file(k.out));
        ASSERT_GE(file.size(), 4u);
        const bool flac = std::string(k.out).find(".flac") != std::string::npos ||
                          std::string(k.out).find(".FLAC") != std::string::npos;
        EXPECT_EQ(file.substr(0, 4), flac ? "fLaC" : "FORM");
        if (flac) {
            EXPECT_TRUE(flac_accepts(d.file(k.out)));
        }
        const std::string want = decoded_by_sox(d, "same.wav");
        ASSERT_GT(want.size(), 1000u);
        EXPECT_TRUE(decoded_by_sox(d, k.out) == want);
    }

    // each file of a split
    auto rs = tk::run_tonekit({"-split3", "2", "0.5", "1.0", "src24.wav", "part.flac"}, d.path);
    auto rw = tk::run_tonekit({"-split3", "2", "0.5", "1.0", "src24.wav", "part.wav"}, d.path);
    ASSERT_EQ(rs.status, 0) << rs.err;
    ASSERT_EQ(rw.status, 0) << rw.err;
    for (const char* n : {"000", "001", "002"}) {
        SCOPED_TRACE(n);
        const std::string f = std::string("part-") + n + ".flac";
        ASSERT_TRUE(tk::file_exists(d.file(f)));
        EXPECT_TRUE(flac_accepts(d.file(f)));
        EXPECT_TRUE(decoded_by_sox(d, f) == decoded_by_sox(d, std::string("part-") + n + ".wav"));
    }
}

// A format FLAC cannot hold is refused before any file is made, naming the option and the
// format (a deeper input without such an option is written as 24-bit FLAC: sound_output_test);
// streams stay WAVE whatever -pipeout's file is named.
TEST_F(SoundFormats, FloatAndWideFormatsIntoFlacAreRefusedBeforeWriting)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-bit32float", "src16.wav", "out.flac"},
         "\n-bit32float: 32-bit float samples cannot be written into FLAC (16 or 24 bit).\nFatal error.\n"},
        {{"-bit32long", "src16.wav", "out.flac"},
         "\n-bit32long: 32-bit integer samples cannot be written into FLAC (16 or 24 bit).\nFatal error.\n"},
        {{"-bit64", "src16.wav", "out.flac"},
         "\n-bit64: 64-bit float samples cannot be written into FLAC (16 or 24 bit).\nFatal error.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        auto r = tk::run_tonekit(k.args, d.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_FALSE(tk::file_exists(d.file("out.flac")));
    }
    tk::RunSpec s;
    s.args = {"-noextrahdr", "src16.wav", "-"};
    s.cwd = d.path;
    auto r = tk::run_tonekit(s);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
}

// An interrupt during a FLAC write leaves a file flac accepts, holding what was written: the
// run ends it itself after one signal; a second one at once ends the run from the interrupt
// thread, which ends the file as the run may be writing into it.
TEST_F(SoundFormats, InterruptedFlacOutputIsValid)
{
    const std::vector<std::vector<int>> signal_sets = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGINT, SIGTERM}};
    for (const std::vector<int>& signals : signal_sets) {
        SCOPED_TRACE(::testing::PrintToString(signals));
        tk::TempDir run_dir;  // a new output file for each case
        tk::Running run({"-buf", "1", "stdin", "out.flac"}, run_dir.path, run_dir.path);
        // a stream header announcing far more than is sent, then 3 s of a tone
        std::string data;
        for (int i = 0; i < 3 * 44100; ++i) {
            const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.05));
            data += tk::pcm16({v, static_cast<int16_t>(-v)});
        }
        const std::string header = tk::make_wav(2, 44100, 16, 1, "").substr(0, 40) + tk::le32(50000000);
        ASSERT_TRUE(run.feed(header + data));
        ASSERT_TRUE(tk::wait_until([&] { return run.err().find("[3.0 s]") != std::string::npos; })) << run.err();
        for (int sig : signals)
            kill(run.pid, sig);
        const int status = run.wait_end();
        ASSERT_NE(status, -1) << "still running\n" << run.err();
        ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
        EXPECT_TRUE(flac_accepts(run_dir.file("out.flac"))) << run.err();
        // the samples sent, as sox decodes 16-bit samples into 32 bits
        std::string sent;
        for (size_t at = 0; at + 1 < data.size(); at += 2)
            sent += std::string(2, '\0') + data.substr(at, 2);
        const std::string got = decoded_by_sox(run_dir, "out.flac");
        if (signals.size() == 1) {
            EXPECT_EQ(WTERMSIG(status), signals[0]) << run.err();
            // the run wrote every frame it had read before it ended the file
            EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
        } else {
            // ended by whichever thread came first: what was written so far, in whole frames
            EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << run.err();
            EXPECT_TRUE(got.size() % 8 == 0 && got == sent.substr(0, got.size())) << got.size() << " bytes";
        }
    }
}

namespace {

using tk::failing_reads;

using tk::has;

}  // namespace

// A read of a FLAC or AIFF input that fails, while its header is read, among its frames or
// near its end, fails the run with the reason, as the same failure in a WAVE input does: in a
// writing run (which keeps the input for -del), in information mode and for a mixing file.
// It is never an unknown format and never a shorter decoding.
TEST_F(SoundFormats, AFailedReadOfAFlacOrAiffInputStopsTheRun)
{
    ASSERT_TRUE(sh("cd " + d.path + " && flac -s -f -o in.flac src16.wav && sox src16.wav in.aiff && "
                   "cp src16.wav main.wav"));
    const std::string main = tk::read_file(d.file("main.wav"));
    for (const char* name : {"in.flac", "in.aiff"}) {
        const std::string bytes = tk::read_file(d.file(name));
        ASSERT_GT(bytes.size(), 20000u);
        const std::vector<std::vector<std::string>> modes = {
            {"-del", name, "out.wav"},
            {"-info", name},
            {"-del", "-mixfile", "1", "1", "0", "0", name, "main.wav", "out.wav"},
        };
        // the first bytes, the header, among the frames, near and at the end
        const size_t points[] = {2, 20, 300, bytes.size() / 3, bytes.size() / 2, bytes.size() - 200,
                                 bytes.size() - 1};
        for (size_t after : points) {
            for (const auto& args : modes) {
                SCOPED_TRACE(std::string(name) + " failing after " + std::to_string(after) + " bytes, " + args[1]);
                auto r = tk::run_tonekit(failing_reads(d, args, name, after));
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(has(r.err, "\nCould not read '" + std::string(name) + "': Input/output error\nFatal error.\n"))
                    << r.err;
                EXPECT_FALSE(has(r.err, "done. (tonekit2)")) << r.err;
                EXPECT_FALSE(has(r.err, "is unknown")) << r.err;
                EXPECT_FALSE(has(r.err, "shorter")) << r.err;
                EXPECT_TRUE(tk::read_file(d.file(name)) == bytes) << "the input is kept";
                EXPECT_TRUE(tk::read_file(d.file("main.wav")) == main) << "the input is kept";
                tk::write_file(d.file(name), bytes);
                tk::write_file(d.file("main.wav"), main);
            }
        }
    }
}

// A FLAC or AIFF file cut short decodes as far as it goes: the run processes that front part
// and says how much of the length its header gives was there, as for a WAVE file; the same in
// information mode and for a mixing file.
TEST_F(SoundFormats, ACutFlacOrAiffInputIsProcessedAndReported)
{
    ASSERT_TRUE(sh("cd " + d.path + " && flac -s -f -o whole.flac src16.wav && sox src16.wav whole.aiff"));
    auto w = tk::run_tonekit({"-noextrahdr", "src16.wav", "from_wave.wav"}, d.path);
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string all = tk::checked_data_of(d.file("from_wave.wav"));
    const struct {
        const char* whole;
        const char* cut;
        double part;  // of the bytes kept
    } cases[] = {
        {"whole.flac", "cut.flac", 0.5},
        {"whole.flac", "cut.flac", 0.97},
        {"whole.aiff", "cut.aiff", 0.5},
        {"whole.aiff", "cut.aiff", 0.97},
    };
    const std::string said = "Input is shorter than its header says: ";
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.cut) + " " + std::to_string(k.part));
        const std::string bytes = tk::read_file(d.file(k.whole));
        tk::write_file(d.file(k.cut), bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * k.part)));

        auto r = tk::run_tonekit({"-noextrahdr", k.cut, "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, " of 1.50 sec.\n")) << r.err;
        const size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(at, r.err.rfind(said)) << "said once";
        const double present = std::atof(r.err.c_str() + at + said.size());
        EXPECT_GT(present, 1.5 * k.part - 0.2);
        EXPECT_LT(present, 1.5);
        const std::string got = tk::checked_data_of(d.file("out.wav"));
        EXPECT_NEAR(static_cast<double>(got.size()) / 176400.0, present, 0.01);
        EXPECT_TRUE(got == all.substr(0, got.size())) << "the front part of the audio";

        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-info", k.cut},
              std::vector<std::string>{"-mixfile", "1", "1", "0", "0", k.cut, "src16.wav", "out.wav"}}) {
            SCOPED_TRACE(args[0]);
            auto m = tk::run_tonekit(args, d.path);
            ASSERT_EQ(m.status, 0) << m.err;
            EXPECT_TRUE(has(m.err, said)) << m.err;
            EXPECT_TRUE(has(m.err, " of 1.50 sec.\n")) << m.err;
        }
    }
}

// An AIFF file whose "COMM" chunk counts fewer frames than its sound data holds: every frame
// the data holds is read, none of the user's audio is dropped.
TEST_F(SoundFormats, AnAiffCountingTooFewFramesIsReadToTheEndOfItsData)
{
    ASSERT_TRUE(sh("cd " + d.path + " && sox src16.wav whole.aiff"));
    std::string bytes = tk::read_file(d.file("whole.aiff"));
    const size_t comm = bytes.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    // numSampleFrames, big-endian, behind the chunk size and the channel count
    uint32_t frames = 0;
    for (int i = 0; i < 4; ++i)
        frames = frames << 8 | static_cast<uint8_t>(bytes[comm + 10 + i]);
    const uint32_t counted = frames / 2;
    for (int i = 0; i < 4; ++i)
        bytes[comm + 10 + i] = static_cast<char>(counted >> (24 - 8 * i) & 0xFF);
    tk::write_file(d.file("short.aiff"), bytes);

    auto r = tk::run_tonekit({"whole.aiff", "whole.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = tk::run_tonekit({"short.aiff", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tk::wave_file_data(d.file("out.wav")), tk::wave_file_data(d.file("whole.wav")));
    r = tk::run_tonekit({"-info", "short.aiff"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "shorter")) << r.err;
}
