// -quiet: standard error carries nothing but failures, and a failure begins with the name of
// the input it is about. Without -quiet every message stays as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// 16-bit stereo at 8000 Hz: a ramp of `frames` frames at about -6 dB.
std::string ramp_wav(size_t frames)
{
    std::vector<int16_t> v;
    for (size_t i = 0; i < frames; ++i) {
        v.push_back(static_cast<int16_t>((i * 37) % 32000 - 16000));
        v.push_back(static_cast<int16_t>(16000 - (i * 53) % 32000));
    }
    return tk::make_wav(2, 8000, 16, 1, tk::pcm16(v));
}

}  // namespace

TEST(Quiet, ASuccessfulRunPrintsNothingAndWritesWhatALoudRunWrites)
{
    tk::TempDir d;
    tk::write_file(d.file("in.wav"), ramp_wav(24000));
    // runs whose report has lines of many kinds: stages, ranges, splits, the normaliser's
    // measuring pass, timestamps, a deleted input, a pipe to a child
    const std::vector<std::vector<std::string>> runs = {
        {"-vol", "0.5", "-fir_lpf", "2000", "-bit24"},
        {"-cut", "0.5", "1.5", "-cut", "2", "2.5", "-tstamp"},
        {"-split", "0.02", "-normal", "-1"},
        {"-normal_lufs", "-20", "-autoofs", "1", "-rate", "16000"},
        {"-firchr", "-fir_hpf", "300"},
        {"-pipeout", "dd of=%a status=none"},
    };
    for (const auto& options : runs) {
        SCOPED_TRACE(options.front());
        std::vector<std::string> loud = options, quiet = {"-quiet"};
        loud.insert(loud.end(), {"in.wav", "loud.wav"});
        quiet.insert(quiet.end(), options.begin(), options.end());
        quiet.insert(quiet.end(), {"in.wav", "quiet.wav"});
        const tk::RunResult l = tk::run_tonekit(loud, d.path);
        ASSERT_EQ(l.status, 0) << l.err;
        const tk::RunResult q = tk::run_tonekit(quiet, d.path);
        EXPECT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.err, "");
        EXPECT_EQ(q.out, "");
        if (tk::file_exists(d.file("loud.wav"))) {
            EXPECT_TRUE(tk::read_file(d.file("quiet.wav")) == tk::read_file(d.file("loud.wav")));
        }
    }
    // the input deleted after the run: said only without -quiet
    tk::write_file(d.file("del.wav"), ramp_wav(100));
    const tk::RunResult del = tk::run_tonekit({"-quiet", "-del", "del.wav", "null"}, d.path);
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(del.err, "");
    EXPECT_FALSE(tk::file_exists(d.file("del.wav")));
}

// The report's notices about a run that succeeds (an 8-bit FLAC written at 16 bits, an output
// without frames) are left out as well.
TEST(Quiet, NoticesOfASuccessfulRunAreLeftOut)
{
    tk::TempDir d;
    tk::write_file(d.file("in.wav"), ramp_wav(24000));
    const std::vector<std::vector<std::string>> runs = {
        {"-quiet", "-bit8", "in.wav", "out.flac"},
        {"-quiet", "-cut", "10", "20", "in.wav", "out.wav"},
        {"-quiet", "-cut", "10", "20", "in.wav", "out.flac"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1] + " " + args.back());
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Quiet, AFailureBeginsWithTheInputsNameAndEndsInFatalError)
{
    tk::TempDir d;
    tk::write_file(d.file("in.wav"), ramp_wav(24000));
    tk::write_file(d.file("bad.wav"), "RIFF" + tk::le32(100) + "WAVE" + "JUNK" + tk::le32(1000));
    struct Case {
        std::vector<std::string> args;
        std::string stdin_data;
        std::string err;
    } cases[] = {
        {{"-quiet", "in.wav", "nofolder/out.wav"}, "",
         "in.wav: Could not open 'nofolder/out.wav': No such file or directory\nFatal error.\n"},
        {{"-quiet", "-silent", "bad.wav", "out.wav"}, "", "bad.wav: Wave header may be broken.\nFatal error.\n"},
        {{"-quiet", "missing.wav", "out.wav"}, "",
         "missing.wav: Could not open 'missing.wav': No such file or directory\nFatal error.\n"},
        {{"-quiet", "-", "out.wav"}, "RIFF" + tk::le32(100) + "WAVE", "stdin: Wave header may be broken.\nFatal error.\n"},
        {{"-quiet", "-rate", "5", "in.wav", "out.wav"}, "",
         "in.wav: -rate: The output rate must be an integer from 1000 to 768000 hz.\nFatal error.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[k.args.size() - 2]);
        tk::RunSpec s;
        s.args = k.args;
        s.cwd = d.path;
        s.stdin_data = k.stdin_data;
        const tk::RunResult r = tk::run_tonekit(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.err);
    }

    // a write that fails in the middle of the run
    tk::RunSpec full;
    full.args = {"-quiet", "in.wav", "out.wav"};
    full.cwd = d.path;
    full.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
    full.env["TONEKIT2_FAIL_WRITE_PATH"] = d.file("out.wav");
    full.env["TONEKIT2_FAIL_WRITE_AFTER"] = "20000";
    full.env["TONEKIT2_FAIL_WRITE_ERRNO"] = std::to_string(ENOSPC);
    const tk::RunResult w = tk::run_tonekit(full);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err.rfind("in.wav: Could not write to 'out.wav': No space left on device\n", 0), 0u) << w.err;
    EXPECT_TRUE(w.err.ends_with("Fatal error.\n")) << w.err;
}

TEST(Quiet, TheInputsNameStandsInMessagesThatNamedNone)
{
    // without -quiet: the broken header's message names the file
    tk::TempDir d;
    tk::write_file(d.file("bad.wav"), "RIFF" + tk::le32(100) + "WAVE" + "JUNK" + tk::le32(1000));
    const tk::RunResult r = tk::run_tonekit({"bad.wav", "out.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\ninput: \n'bad.wav': Wave header may be broken.\nFatal error.\n")) << r.err;
    // the mixed file's header too
    tk::write_file(d.file("in.wav"), ramp_wav(100));
    const tk::RunResult m = tk::run_tonekit({"-mixfile", "1", "1", "0", "0", "bad.wav", "in.wav", "out.wav"}, d.path);
    EXPECT_EQ(m.status, 1);
    EXPECT_NE(m.err.find("'bad.wav': Wave header may be broken.\nFatal error.\n"), std::string::npos) << m.err;
}

TEST(Quiet, AnInterruptedRunSaysOnlyThatItStoppedOnThreads)
{
    tk::TempDir d;
    const uint32_t size = 50000000;
    const std::string header = "RIFF" + tk::le32(36 + size) + "WAVE" + "fmt " + tk::le32(16) + tk::le16(1) +
                               tk::le16(2) + tk::le32(44100) + tk::le32(176400) + tk::le16(4) + tk::le16(16) + "data" +
                               tk::le32(size);
    tk::Running run({"-quiet", "-threads", "4", "-fir_lpf", "2000", "-buf", "1", "stdin", "out.wav"}, d.path, d.path);
    std::vector<int16_t> samples(4 * 32768 / 2 + 500);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    ASSERT_TRUE(run.feed(header + tk::pcm16(samples)));
    ASSERT_TRUE(tk::wait_until([&] { return tk::read_file(d.file("out.wav")).size() >= 44 + 2 * 32768; })) << run.err();
    const int status = run.stop_with(SIGINT);
    ASSERT_NE(status, -1) << run.err();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(run.err(), "stdin: stop (tonekit)\n");
}
