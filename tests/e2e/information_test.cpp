// The information mode over several inputs: options before and after -info, one block an
// input, a failing input among good ones, results on standard output with -quiet and -json,
// and an input whose rate the loudness meter does not take.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Left a full-scale square wave, right half scale: peak, AV. and RMS are 0 dB and -6.02 dB.
std::string square_wav(unsigned rate = 8000)
{
    // One second of interleaved frames, left sample first. Left alternates between -32767 and
    // 32767, so its magnitude never changes; right is constant. That makes peak, average and RMS
    // agree within a channel, whatever the rate.
    std::vector<int16_t> s;
    for (unsigned i = 0; i < rate; ++i) {
        s.push_back(i % 2 ? 32767 : -32767);
        s.push_back(16384);
    }
    return tk::make_wav(2, rate, 16, 1, tk::pcm16(s));
}

// Matched as one exact block, padding included. Full scale counts as 32767, so left is exactly
// 1.000 and right is 16384 / 32767 = 0.50002, or -6.020 dB.
const char* const kSquareLines =
    "peak: L =  0.000 dB ( 1.000), R = -6.020 dB ( 0.500)\n"
    "AV. : L =  0.000 dB, R = -6.020 dB\n"
    "RMS : L =  0.000 dB, R = -6.020 dB\n";

using tk::has;

// Runs python3 on `script` with `input` on its standard input; its output, or "python3 failed".
std::string python(const tk::TempDir& d, const std::string& script, const std::string& input)
{
    // The script goes into a file because standard input is taken by the data it checks. Both
    // files are overwritten by the next call on the same directory.
    tk::write_file(d.file("check.py"), script);
    tk::write_file(d.file("check.in"), input);
    // The paths are not quoted, so the directory name must hold nothing the shell would split or
    // expand. Standard error joins the output so that a Python traceback reaches the test's
    // message.
    const std::string command = "python3 " + d.file("check.py") + " < " + d.file("check.in") + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return "python3 failed";
    std::string out;
    char buf[4096];
    // Reads until the end of the pipe before pclose, so a long output cannot leave python3 blocked
    // on a full pipe.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    // A failed assert in the script gives a nonzero exit status. The prefix then keeps the result
    // from equalling the expected text, even if the script had printed that already.
    return ::pclose(p) == 0 ? out : "python3 failed: " + out;
}

}  // namespace

TEST(Information, SeveralInputsGetABlockEachAndAFailureDoesNotStopTheOthers)
{
    tk::TempDir d;
    tk::write_file(d.file("a.wav"), square_wav());
    tk::write_file(d.file("c.wav"), tk::make_wav(1, 8000, 16, 1, tk::pcm16({32767, -32767})));
    // The names are relative to the working directory, so the messages can be compared without the
    // temporary path.
    const tk::RunResult r = tk::run_tonekit({"-info", "a.wav", "missing.wav", "c.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    const size_t a = r.err.find("file: a.wav\ninput: tag = 1, 2 ch, 8000 Hz");
    // The "input: " line stays empty here: the open fails before there is a format to describe.
    const size_t missing = r.err.find("file: missing.wav\ninput: \nCould not open 'missing.wav': No such file or directory\n");
    const size_t c = r.err.find("file: c.wav\ninput: tag = 1, 1 ch");
    ASSERT_NE(a, std::string::npos) << r.err;
    ASSERT_NE(missing, std::string::npos) << r.err;
    ASSERT_NE(c, std::string::npos) << r.err;
    // The positions prove that the blocks come in command line order, with the failure between the
    // two good ones.
    EXPECT_LT(a, missing);
    EXPECT_LT(missing, c);
    // the results of the first, its progress line ended before them
    EXPECT_NE(r.err.find(std::string("(100 %)\n") + kSquareLines), std::string::npos) << r.err;
    EXPECT_LT(r.err.find(kSquareLines), missing);
    // The search starts at the third block. The mono input still gets an R column, shown as
    // silence: -inf dB and 0.000.
    EXPECT_NE(r.err.find("peak: L =  0.000 dB ( 1.000), R =   -inf dB ( 0.000)\n", c), std::string::npos);
    // "Fatal error." comes after the loudness of the last input, although the second one failed:
    // the verdict waits until all inputs are through.
    EXPECT_TRUE(r.err.ends_with("dBTP (BS.1770: 0.00)\nFatal error.\n")) << r.err;
    EXPECT_FALSE(has(r.err, "done. (tonekit2)"));

    // all good: status 0
    const tk::RunResult good = tk::run_tonekit({"-info", "a.wav", "c.wav"}, d.path);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(good.err.ends_with("dBTP (BS.1770: 0.00)\ndone. (tonekit2)\n")) << good.err;
}

TEST(Information, OptionsStandBeforeAndAfterInfo)
{
    tk::TempDir d;
    tk::write_file(d.file("a.wav"), square_wav());
    // -silent before -info: no progress; -format after it describes the silent source
    const tk::RunResult r = tk::run_tonekit({"-silent", "-info", "a.wav"}, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("input file: a.wav\n") + kSquareLines), std::string::npos) << r.err;
    EXPECT_FALSE(has(r.err, "%)"));
    // No file called nosignal is created. The format and the length of 2 seconds checked below can
    // come only from the -format values.
    const tk::RunResult n = tk::run_tonekit({"-info", "-format", "2", "8000", "1", "16", "1", "nosignal"}, d.path);
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_NE(n.err.find("tag = 1, 1 ch, 8000 Hz, 16 bit"), std::string::npos) << n.err;
    EXPECT_NE(n.err.find("time = 2.00 sec"), std::string::npos) << n.err;
}

TEST(Information, QuietPutsTheResultsOnStandardOutputAndOnlyFailuresOnStandardError)
{
    tk::TempDir d;
    tk::write_file(d.file("a.wav"), square_wav());
    const tk::RunResult r = tk::run_tonekit({"-info", "a.wav", "-quiet"}, d.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 matches only at the very start, so this also proves that nothing is
    // printed ahead of the block.
    EXPECT_EQ(r.out.rfind(std::string("file: a.wav\n") + kSquareLines + "loudness: I = ", 0), 0u) << r.out;

    const tk::RunResult m = tk::run_tonekit({"-quiet", "-info", "missing.wav", "a.wav"}, d.path);
    EXPECT_EQ(m.status, 1);
    // The line begins with the input's name, since standard error carries no "file:" line under
    // -quiet to tell which input failed.
    EXPECT_EQ(m.err, "missing.wav: Could not open 'missing.wav': No such file or directory\nFatal error.\n");
    // The failed input still leaves its "file:" line on standard output, directly followed by the
    // next block.
    EXPECT_EQ(m.out.rfind(std::string("file: missing.wav\nfile: a.wav\n") + kSquareLines, 0), 0u) << m.out;
}

// Results that standard output does not take (a full disk) are lost: each input's measurement
// fails with the reason, and the run with it.
TEST(Information, ResultsThatStandardOutputRefusesFailTheRun)
{
    tk::TempDir d;
    tk::write_file(d.file("a.wav"), square_wav());
    // The command below already has -quiet, so the first mode merely repeats it and tests the text
    // results; the second tests the JSON ones.
    for (const char* mode : {"-quiet", "-json"}) {
        SCOPED_TRACE(mode);
        tk::RunSpec s;
        s.binary = "/bin/sh";
        // The shell is needed for the redirection. The argument after the -c string becomes $0,
        // here the binary, and exec makes its exit status the one the test sees. Writes to
        // /dev/full fail with ENOSPC. Naming a.wav twice shows that the second input is still
        // tried.
        s.args = {"-c", std::string("exec \"$0\" -quiet ") + mode + " -info a.wav a.wav > /dev/full", tk::binary_path()};
        s.cwd = d.path;
        const tk::RunResult r = tk::run_tonekit(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "a.wav: Could not write to 'stdout': No space left on device\n"
                         "a.wav: Could not write to 'stdout': No space left on device\nFatal error.\n");
    }
}

TEST(Information, JsonGivesOneObjectALineThatJsonReadersTake)
{
    tk::TempDir d;
    tk::write_file(d.file("a.wav"), square_wav(48000));
    // a name with a quote, a backslash, a tab and a byte that is no UTF-8
    const std::string odd = "o\"d\\d\t\xff.wav";
    // 16000 zero bytes are one second of silence, whose level in dB is minus infinity. JSON has no
    // such number, so the script expects null.
    tk::write_file(d.file(odd), tk::make_wav(1, 8000, 16, 1, std::string(16000, '\0')));
    const tk::RunResult r = tk::run_tonekit({"-json", "-info", "a.wav", odd, "missing.wav", "-silent"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not open 'missing.wav'"), std::string::npos) << r.err;
    // A raw string, so the backslashes reach Python as written. Peaks are compared exactly, which
    // requires the printed digits to read back as the same double; averages and RMS get a
    // tolerance for rounding in their sums. The invalid byte must come back as U+FFFD.
    const std::string script = R"(
import json, math, sys
lines = sys.stdin.read().split("\n")
assert lines[-1] == "", "no line end at the end"
objs = [json.loads(line) for line in lines[:-1]]
assert len(objs) == 3, len(objs)
a, odd, missing = objs
assert a["file"] == "a.wav"
assert a["format"] == {"description": "WAVE, 16 bit", "rate": 48000, "channels": 2, "bits": 16}, a["format"]
assert a["duration"] == 1.0
# full scale is 32767
assert a["peak"] == [{"dB": 0, "linear": 1}, {"dB": 20 * math.log10(16384 / 32767), "linear": 16384 / 32767}], a["peak"]
for ch in (0, 1):
    for key in ("av", "rms"):
        assert abs(a[key][ch]["linear"] - a["peak"][ch]["linear"]) < 1e-12, (key, a[key])
        assert abs(a[key][ch]["dB"] - a["peak"][ch]["dB"]) < 1e-9, (key, a[key])
for key in ("I", "LRA", "true_peak", "true_peak_bs1770"):
    assert isinstance(a[key], (int, float)), key
assert a["I"] > -10 and a["true_peak"] > -0.01 and a["LRA"] >= 0, (a["I"], a["true_peak"], a["LRA"])
# the four-times reading finds no more than the 32-times one
assert -0.01 < a["true_peak_bs1770"] <= a["true_peak"] + 0.01, (a["true_peak_bs1770"], a["true_peak"])
assert odd["file"] == "o\"d\\d\t\ufffd.wav", repr(odd["file"])
assert len(odd["peak"]) == 1 and odd["peak"][0] == {"dB": None, "linear": 0}, odd["peak"]
assert odd["I"] is None and odd["true_peak"] is None and odd["true_peak_bs1770"] is None
assert missing == {"file": "missing.wav", "error": "Could not open 'missing.wav': No such file or directory"}, missing
print("ok")
)";
    EXPECT_EQ(python(d, script, r.out), "ok\n") << r.out;

    // with -quiet: the same lines, nothing on standard error
    const tk::RunResult q = tk::run_tonekit({"-json", "-quiet", "-info", "a.wav"}, d.path);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
    // The expected text is the first line of the earlier run with its line end, so an input's
    // object must not depend on -quiet or on the other inputs.
    EXPECT_EQ(q.out, r.out.substr(0, r.out.find('\n') + 1));
}

TEST(Information, LoudnessAtARateTheMeterRefusesIsNotMeasurable)
{
    tk::TempDir d;
    // Four interleaved samples make two frames, which last 2 seconds at 1 Hz. The left average is
    // (0.5 + 0.25) / 2 = 0.375, or -8.519 dB, and its RMS is sqrt((0.25 + 0.0625) / 2) = 0.395, or
    // -8.062 dB.
    tk::write_file(d.file("one.wav"), tk::make_wav(2, 1, 16, 1, tk::pcm16({16384, -16384, 8192, 0})));
    const tk::RunResult r = tk::run_tonekit({"-info", "one.wav"}, d.path);
    // Loudness that cannot be measured is a result, not a failure: the status stays 0 and the
    // other levels are still printed.
    EXPECT_EQ(r.status, 0) << r.err;
    // left 0.5, 0.25 and right -0.5, 0 of full scale
    EXPECT_NE(r.err.find("(100 %)\n"
                         "peak: L = -6.020 dB ( 0.500), R = -6.020 dB ( 0.500)\n"
                         "AV. : L = -8.519 dB, R = -12.041 dB\n"
                         "RMS : L = -8.062 dB, R = -9.031 dB\n"
                         "loudness: not measurable at 1 Hz\n"
                         "done. (tonekit2)\n"),
              std::string::npos)
        << r.err;
    const tk::RunResult j = tk::run_tonekit({"-info", "-json", "-quiet", "one.wav"}, d.path);
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.err, "");
    // Python prints a JSON null as None. The duration must be written as 2 without a fraction,
    // because 2.0 would print as "2.0".
    EXPECT_EQ(python(d,
                     "import json, sys\n"
                     "o = json.loads(sys.stdin.read())\n"
                     "print(o['I'], o['LRA'], o['true_peak'], o['true_peak_bs1770'], o['duration'], o['format']['rate'])\n",
                     j.out),
              "None None None None 2 1\n")
        << j.out;
}
