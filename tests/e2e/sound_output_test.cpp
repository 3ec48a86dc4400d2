// FLAC and AIFF outputs whose writes fail (a full disk, an I/O error), outputs without frames,
// and the output format chosen for FLAC. Writes fail through the preloaded test shim; flac,
// metaflac and sox check the files (test dependencies).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::sh;

using tk::has;

using tk::file_size;

// 3 s of a stereo tone with some noise in it (FLAC frames of several kilobytes), 16-bit.
std::string tone_wav()
{
    std::vector<int16_t> s;
    unsigned noise = 1;
    for (int i = 0; i < 3 * 44100; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double n = static_cast<double>(noise >> 16 & 0x3ff) - 512.0;
        s.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.031) + n));
        s.push_back(static_cast<int16_t>(-7000 * std::sin(i * 0.017) + n));
    }
    return tk::make_wav(2, 44100, 16, 1, tk::pcm16(s));
}

using tk::flac_accepts;
using tk::flac_samples;

// The total samples STREAMINFO announces (0: unknown).
long long flac_total(const tk::TempDir& d, const std::string& name)
{
    const std::string out = d.file(name + ".total");
    if (!sh("metaflac --show-total-samples " + d.file(name) + " > " + out))
        return -1;
    return std::atoll(tk::read_file(out).c_str());
}

// A run whose writes into `failing` take `after` bytes, then fail with `error`; with `inside`,
// rewrites within the file still pass, as on a full disk.
tk::RunResult run_failing(const tk::TempDir& d, const std::vector<std::string>& args, const std::string& failing,
                          long long after, int error, bool inside)
{
    tk::RunSpec s;
    s.args = args;
    s.cwd = d.path;
    s.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
    s.env["TONEKIT2_FAIL_WRITE_PATH"] = d.file(failing);
    s.env["TONEKIT2_FAIL_WRITE_AFTER"] = std::to_string(after);
    s.env["TONEKIT2_FAIL_WRITE_ERRNO"] = std::to_string(error);
    if (inside)
        s.env["TONEKIT2_FAIL_WRITE_INSIDE"] = "1";
    return tk::run_tonekit(s);
}

struct SoundOutput : ::testing::Test {
    tk::TempDir d;
    void SetUp() override
    {
        ASSERT_TRUE(sh("command -v flac >/dev/null && command -v metaflac >/dev/null && command -v sox >/dev/null"))
            << "flac, metaflac and sox are needed (scripts/build-packages)";
        tk::write_file(d.file("in.wav"), tone_wav());
    }
};

}  // namespace

// A write into a FLAC output that fails, in the header, among the frames or at STREAMINFO: the
// run fails with the system's reason and never reports success; the file flac accepts holds the
// head of the complete output in whole frames, and its STREAMINFO announces them with their
// MD5 wherever the disk still takes it (a full disk takes rewrites; a failing one does not, and
// the length stays unknown). Without its header the file is said not to be valid.
TEST_F(SoundOutput, FailedWritesIntoFlacLeaveTheFramesWrittenAndFailTheRun)
{
    auto full = tk::run_tonekit({"in.wav", "full.flac"}, d.path);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string whole = flac_samples(d, "full.flac");
    const long long size = static_cast<long long>(file_size(d.file("full.flac")));
    ASSERT_GT(size, 60000);
    ASSERT_EQ(whole.size(), 3u * 44100 * 4);

    struct Case {
        long long after;
        int error;
        bool inside;     // rewrites pass (a full disk)
        int status;
        bool header;     // the file keeps its header (else: "not a valid FLAC file")
        bool announced;  // STREAMINFO announces the samples kept
    } cases[] = {
        {0, ENOSPC, true, 1, false, false},
        {40, ENOSPC, true, 1, false, false},
        {size / 3, ENOSPC, true, 1, true, true},
        {size - 300, ENOSPC, true, 1, true, true},
        {size, ENOSPC, true, 0, true, true},  // all of it fits: only rewrites follow
        {size / 3, EIO, false, 1, true, false},
        {size - 300, EIO, false, 1, true, false},
        {size, EIO, false, 1, true, false},  // every frame, but STREAMINFO fails
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "after " << k.after << " bytes, " << std::strerror(k.error));
        auto r = run_failing(d, {"in.wav", "out.flac"}, "out.flac", k.after, k.error, k.inside);
        ASSERT_EQ(r.status, k.status) << r.err;
        if (k.status == 0) {
            EXPECT_TRUE(tk::read_file(d.file("out.flac")) == tk::read_file(d.file("full.flac")));
            continue;
        }
        EXPECT_TRUE(has(r.err, std::string("\nCould not write to 'out.flac': ") + std::strerror(k.error) + "\n"))
            << r.err;
        EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
        EXPECT_FALSE(has(r.err, "done.")) << r.err;
        if (!k.header) {
            EXPECT_TRUE(has(r.err, "'out.flac' is not a valid FLAC file: its header could not be written.\n")) << r.err;
            continue;
        }
        EXPECT_FALSE(has(r.err, "not a valid FLAC file")) << r.err;
        EXPECT_TRUE(flac_accepts(d.file("out.flac"))) << r.err;
        const std::string got = flac_samples(d, "out.flac");
        EXPECT_TRUE(got == whole.substr(0, got.size())) << got.size() << " bytes";
        if (k.after >= size / 3) {
            EXPECT_GT(got.size(), 0u);
        }
        EXPECT_EQ(flac_total(d, "out.flac"), k.announced ? static_cast<long long>(got.size() / 4) : 0);
    }
}

// The same for a part of a split, and for AIFF: the final header that cannot be written fails
// the run (libsndfile's close says nothing of it), and the file holds what reached it.
TEST_F(SoundOutput, AFailedFinalHeaderFailsTheRunForSplitPartsAndAiff)
{
    const std::vector<std::string> split = {"-split3", "2", "1.0", "2.0", "in.wav", "part.flac"};
    auto full = tk::run_tonekit(split, d.path);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string part1 = flac_samples(d, "part-001.flac");
    const long long size1 = static_cast<long long>(file_size(d.file("part-001.flac")));
    ASSERT_EQ(part1.size(), 44100u * 4);
    for (long long after : {size1 - 100, size1}) {
        SCOPED_TRACE(after);
        for (const char* part : {"part-000.flac", "part-001.flac", "part-002.flac"})
            ::unlink(d.file(part).c_str());
        auto r = run_failing(d, split, "part-001.flac", after, EIO, false);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "\nCould not write to 'part-001.flac': Input/output error\n")) << r.err;
        EXPECT_FALSE(has(r.err, "done.")) << r.err;
        EXPECT_TRUE(flac_samples(d, "part-000.flac").size() == 44100u * 4);
        EXPECT_TRUE(flac_accepts(d.file("part-001.flac")));
        const std::string got = flac_samples(d, "part-001.flac");
        EXPECT_TRUE(got == part1.substr(0, got.size())) << got.size();
        EXPECT_FALSE(tk::file_exists(d.file("part-002.flac")));
    }

    auto aiff = tk::run_tonekit({"in.wav", "full.aiff"}, d.path);
    ASSERT_EQ(aiff.status, 0) << aiff.err;
    const long long size = static_cast<long long>(file_size(d.file("full.aiff")));
    ASSERT_TRUE(sh("cd " + d.path + " && sox full.aiff -t raw full.raw"));
    const std::string whole = tk::read_file(d.file("full.raw"));
    struct Case {
        long long after;
        int error;
        bool inside;
    } cases[] = {
        {size / 2, ENOSPC, true},  // among the samples: the header is put right
        {size, ENOSPC, false},     // every sample, but the final header fails
        {size + 20, EIO, false},   // the final header fails part way
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "AIFF after " << k.after);
        auto r = run_failing(d, {"in.wav", "out.aiff"}, "out.aiff", k.after, k.error, k.inside);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, std::string("\nCould not write to 'out.aiff': ") + std::strerror(k.error) + "\n"))
            << r.err;
        EXPECT_FALSE(has(r.err, "done.")) << r.err;
        if (k.inside) {
            ASSERT_TRUE(sh("cd " + d.path + " && sox out.aiff -t raw out.raw"));
            const std::string got = tk::read_file(d.file("out.raw"));
            EXPECT_GT(got.size(), 0u);
            EXPECT_TRUE(got == whole.substr(0, got.size())) << got.size();
        }
    }
}

// An output without frames (an empty input, a cut past the end, an interrupt in the measuring
// pass) is a valid file of 0 samples, and the report says it is empty; streams and the null
// sink are not named.
TEST_F(SoundOutput, AnOutputWithoutFramesIsAValidEmptyFileAndIsNamed)
{
    tk::write_file(d.file("empty.wav"), tk::make_wav(2, 44100, 16, 1, ""));
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"empty.wav", "out.flac"}, "out.flac"},
        {{"-cut", "10", "11", "in.wav", "out.flac"}, "out.flac"},
        {{"-bit24", "empty.wav", "out.flac"}, "out.flac"},
        {{"empty.wav", "out.aiff"}, "out.aiff"},
        {{"empty.wav", "out.wav"}, "out.wav"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.args));
        auto r = tk::run_tonekit(k.args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, std::string("output file is empty: '") + k.out + "'\n")) << r.err;
        if (std::string(k.out).find(".flac") != std::string::npos) {
            EXPECT_TRUE(flac_accepts(d.file(k.out)));
            EXPECT_EQ(flac_total(d, k.out), 0);
            EXPECT_EQ(flac_samples(d, k.out), "");
        }
    }
    auto wave = tk::read_file(d.file("out.wav"));
    EXPECT_EQ(wave.size(), 44u);
    for (const char* sink : {"null", "-"}) {
        auto r = tk::run_tonekit({"empty.wav", sink}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(has(r.err, "output file is empty")) << r.err;
    }
    auto full = tk::run_tonekit({"in.wav", "out.flac"}, d.path);
    EXPECT_FALSE(has(full.err, "output file is empty")) << full.err;

    // interrupted while the normaliser measures a long input: no frame was written yet
    std::string tone = tk::wave_data(tone_wav());
    std::string data;
    for (int i = 0; i < 40; ++i)
        data += tone;
    tk::write_file(d.file("long.wav"), tk::make_wav(2, 44100, 16, 1, data));
    tk::Running run({"-normal", "-1", "-adp_detail", "0.5", "1023", "50", "2", "-100", "-threads", "1", "long.wav",
                     "measured.flac"},
                    d.path, d.path);
    ASSERT_TRUE(tk::wait_until([&] { return file_size(d.file("measured.flac")) > 0; })) << run.err();
    const int status = run.stop_with(SIGINT);
    ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
    const std::string err = run.err();
    ASSERT_FALSE(has(err, "gain(")) << "the measuring pass had ended\n" << err;
    EXPECT_TRUE(has(err, "output file is empty: 'measured.flac'\n")) << err;
    EXPECT_TRUE(flac_accepts(d.file("measured.flac")));
    EXPECT_EQ(flac_total(d, "measured.flac"), 0);
}

// A float or 32-bit integer input into FLAC is written as 24-bit samples, as -bit24 writes
// them, and the report says so; the options that ask for such samples are still refused.
TEST_F(SoundOutput, DeeperInputIntoFlacIsWrittenAs24Bit)
{
    ASSERT_TRUE(sh("cd " + d.path + " && sox in.wav -e floating-point -b 32 float.wav && sox in.wav -e signed -b 32 "
                   "int32.wav && sox in.wav -e floating-point -b 64 double.wav"));
    for (const char* input : {"float.wav", "int32.wav", "double.wav"}) {
        SCOPED_TRACE(input);
        auto r = tk::run_tonekit({input, "out.flac"}, d.path);
        auto w = tk::run_tonekit({"-bit24", input, "same.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_TRUE(has(r.err, "output: tag = 1, 2 ch, 44100 Hz, 24 bit\noutput bits: 24 (FLAC holds at most 24)\n"))
            << r.err;
        EXPECT_FALSE(has(w.err, "output bits: 24")) << w.err;
        EXPECT_TRUE(flac_accepts(d.file("out.flac")));
        ASSERT_TRUE(sh("cd " + d.path + " && sox out.flac -t raw -e signed -b 32 a.raw && sox same.wav -t raw -e "
                       "signed -b 32 b.raw"));
        const std::string a = tk::read_file(d.file("a.raw"));
        EXPECT_EQ(a.size(), 3u * 44100 * 2 * 4);
        EXPECT_TRUE(a == tk::read_file(d.file("b.raw")));
    }
    // a 16-bit input stays 16-bit without the line
    auto r = tk::run_tonekit({"in.wav", "out.flac"}, d.path);
    EXPECT_FALSE(has(r.err, "output bits:")) << r.err;
    for (const char* option : {"-bit32float", "-bit32long", "-bit64"}) {
        auto k = tk::run_tonekit({option, "float.wav", "refused.flac"}, d.path);
        EXPECT_EQ(k.status, 1) << k.err;
        EXPECT_TRUE(has(k.err, std::string("\n") + option + ": ")) << k.err;
        EXPECT_FALSE(tk::file_exists(d.file("refused.flac")));
    }
}

// FLAC files hold rates up to 1048575 Hz; above 655350 Hz the stream leaves the streamable
// subset, which libFLAC's encoder refuses unless told so: 705.6 and 768 kHz outputs are written
// and decode to what the WAVE output at the same rate holds.
TEST_F(SoundOutput, FlacOutputTakesRatesBeyondTheStreamableSubset)
{
    for (const char* rate : {"352800", "705600", "768000"}) {
        SCOPED_TRACE(rate);
        auto r = tk::run_tonekit({"-silent", "-cut", "0", "0.2", "-rate", rate, "in.wav", "hr.flac"}, d.path);
        auto w = tk::run_tonekit({"-silent", "-cut", "0", "0.2", "-rate", rate, "in.wav", "hr.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_TRUE(flac_accepts(d.file("hr.flac")));
        ASSERT_TRUE(sh("cd " + d.path + " && metaflac --show-sample-rate hr.flac > rate.txt"));
        EXPECT_EQ(tk::read_file(d.file("rate.txt")), std::string(rate) + "\n");
        EXPECT_TRUE(flac_samples(d, "hr.flac") == tk::wave_file_data(d.file("hr.wav")));
    }
}
