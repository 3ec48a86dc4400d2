// How an input ends: only a read of 0 bytes is its end. A read that fails stops the run; an
// input that ends before the size its header gives is processed as far as it goes and said so.
// Failing reads come from a library preloaded into the binary (tests/support/fail_read.c).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fail_io_run.h"
#include "test_support.h"

namespace {

// 16-bit mono at 8000 Hz, `frames` frames of a ramp that differs from frame to frame.
std::string ramp16(size_t frames)
{
    std::vector<int16_t> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    return tk::pcm16(v);
}

using tk::failing_reads;

using tk::has;

}  // namespace

// A failed read of the input, the mixing file or standard input, in the header or among the
// samples, in a writing or a measuring pass: the message names the input and the reason, the
// run fails, the output keeps a header for the frames that reached it, and -del keeps the input.
TEST(InputEnd, AFailedReadStopsTheRun)
{
    tk::TempDir d;
    const std::string data = ramp16(16000);  // 2 s
    const std::string wav = tk::make_wav(1, 8000, 16, 1, data);
    tk::write_file(d.file("in.wav"), wav);
    tk::write_file(d.file("mix.wav"), wav);
    const std::string io = "Input/output error\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string failing;
        size_t after;
        std::string message;
        bool from_stdin = false;
    } cases[] = {
        {"file, among the samples", {"-del", "-buf", "1", "in.wav", "out.wav"}, "in.wav", 20000,
         "\nCould not read 'in.wav': " + io},
        {"file, in the header", {"-del", "in.wav", "out.wav"}, "in.wav", 20, "\nCould not read 'in.wav': " + io},
        {"file, measuring pass of the normaliser", {"-del", "-normal", "-1", "in.wav", "out.wav"}, "in.wav", 20000,
         "\nCould not read 'in.wav': " + io},
        {"standard input", {"-buf", "1", "-", "out.wav"}, "/dev/stdin", 20000, "\nCould not read 'stdin': " + io,
         true},
        {"standard input, skipped to a cut", {"-cut", "1.5", "2", "-", "out.wav"}, "/dev/stdin", 20000,
         "\nCould not read 'stdin': " + io, true},
        {"mixing file", {"-del", "-buf", "1", "-mixfile", "1", "1", "0", "0", "mix.wav", "in.wav", "out.wav"}, "mix.wav",
         20000, "\nCould not read 'mix.wav': " + io},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tk::RunSpec s = failing_reads(d, k.args, k.failing, k.after);
        if (k.from_stdin)
            s.stdin_data = wav;
        auto r = tk::run_tonekit(s);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, k.message + "Fatal error.\n")) << r.err;
        EXPECT_FALSE(has(r.err, "done. (tonekit2)")) << r.err;
        EXPECT_TRUE(tk::read_file(d.file("in.wav")) == wav) << "the input is kept";
        if (tk::file_exists(d.file("out.wav"))) {
            // what was written is a valid file holding a front part of the input
            const std::string got = tk::checked_data_of(d.file("out.wav"));
            EXPECT_LT(got.size(), data.size());
            const bool unchanged = k.failing != "mix.wav" && !has(k.what, "cut");
            if (unchanged) {
                EXPECT_TRUE(got == data.substr(0, got.size()));
            }
            ::unlink(d.file("out.wav").c_str());
        }
    }
}

// Information mode reads the input too: a failed read fails it instead of measuring a part.
TEST(InputEnd, AFailedReadFailsTheInformationMode)
{
    tk::TempDir d;
    tk::write_file(d.file("in.wav"), tk::make_wav(1, 8000, 16, 1, ramp16(16000)));
    auto r = tk::run_tonekit(failing_reads(d, {"-info", "in.wav"}, "in.wav", 20000));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "\nCould not read 'in.wav': Input/output error\nFatal error.\n")) << r.err;
    EXPECT_FALSE(has(r.err, "peak:")) << r.err;
}

// An input whose data ends before the size in its header: what is there is processed, the run
// says how much there was, and succeeds. The same for standard input, for information mode and
// for a mixing file.
TEST(InputEnd, AShortInputIsProcessedAndReported)
{
    tk::TempDir d;
    const std::string data = ramp16(8000);  // the header says 1 s
    const std::string whole = tk::make_wav(1, 8000, 16, 1, data);
    const std::string cut = whole.substr(0, 44 + 8000);  // 0.5 s are there
    tk::write_file(d.file("short.wav"), cut);
    tk::write_file(d.file("whole.wav"), whole);
    const std::string said = "Input is shorter than its header says: 0.50 of 1.00 sec.\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool from_stdin;
        std::string kept;  // the samples the output holds ("" for information mode)
    } cases[] = {
        {"file", {"-buf", "1", "short.wav", "out.wav"}, false, data.substr(0, 8000)},
        {"file, normalised in two passes", {"-normal", "0", "short.wav", "out.wav"}, false, ""},
        {"standard input", {"-", "out.wav"}, true, data.substr(0, 8000)},
        {"information mode", {"-info", "short.wav"}, false, ""},
        {"mixing file", {"-mixfile", "1", "0", "0", "0", "short.wav", "whole.wav", "out.wav"}, false, data},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tk::RunSpec s;
        s.args = k.args;
        s.cwd = d.path;
        if (k.from_stdin)
            s.stdin_data = cut;
        auto r = tk::run_tonekit(s);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, said)) << r.err;
        EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said once";
        if (!k.kept.empty()) {
            EXPECT_TRUE(tk::checked_data_of(d.file("out.wav")) == k.kept);
        }
    }
}

// Inputs that end where they may: a whole file, a raw file (no header to compare with), a file
// read with -endless past a short data chunk, a stream whose header could not tell its size.
TEST(InputEnd, InputsThatEndWhereTheyMayAreNotReported)
{
    tk::TempDir d;
    const std::string data = ramp16(8000);
    const std::string whole = tk::make_wav(1, 8000, 16, 1, data);
    tk::write_file(d.file("whole.wav"), whole);
    tk::write_file(d.file("raw.pcm"), data);
    std::string open_size = whole;
    open_size.replace(40, 4, tk::le32(0xFFFFFFFFu));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string stdin_data;
    } cases[] = {
        {"whole file", {"whole.wav", "out.wav"}, ""},
        {"whole file, information mode", {"-info", "whole.wav"}, ""},
        {"raw file shorter than -format says", {"-headofs", "0", "-format", "10", "8000", "1", "16", "1", "raw.pcm", "out.wav"}, ""},
        {"stream of unknown size", {"-", "out.wav"}, open_size},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tk::RunSpec s;
        s.args = k.args;
        s.cwd = d.path;
        s.stdin_data = k.stdin_data;
        auto r = tk::run_tonekit(s);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(has(r.err, "shorter")) << r.err;
    }
}
