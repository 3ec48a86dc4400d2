// Runs on several threads: every output byte for byte that of one thread, for each stage whose
// channels share the threads, a long chain, splits, two passes and the rate change, with the
// input read ahead and the output written on threads of their own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

// `seconds` of 16-bit samples at `rate`: noise and a tone, the channels different.
std::string fixture(unsigned channels, unsigned rate, double seconds)
{
    // The product is cut to whole frames: 3.0 s at 44100 gives 132300, 0.5 s gives 22050.
    const size_t n = static_cast<size_t>(seconds * rate);
    // One noise value for each interleaved sample, so the channels take different values and a
    // mix-up between them would change the output.
    const std::vector<double> r = noise(n * channels, 7);
    std::vector<int16_t> s(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (unsigned ch = 0; ch < channels; ++ch) {
            // 440 Hz in channel 0 and 650 Hz in channel 1.
            const double tone = 0.3 * std::sin(2 * 3.14159265358979 * (440.0 + 210.0 * ch) * i / rate);
            // quiet stretches, so that the gates and the silence detector have work
            const double level = (i / (rate / 2)) % 3 == 2 ? 0.001 : 0.4;
            // The level scales noise and tone alike and changes by half seconds, the third of each
            // three being quiet. In a 3 s fixture that is 1.0 to 1.5 s and 2.5 to 3.0 s, where the
            // tone's peak drops from 12000 * 0.3 * 0.4 = 1440 to 3.6. The 0.5 s fixture ends
            // before the first quiet stretch.
            s[i * channels + ch] = static_cast<int16_t>(std::lround(12000 * (level * r[i * channels + ch] + tone * level)));
        }
    return make_wav(channels, rate, 16, 1, pcm16(s));
}

// The files a run wrote into its folder, by name.
std::vector<std::pair<std::string, std::string>> outputs(const std::string& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    // A folder that cannot be opened gives an empty list, which the caller's checks on the number
    // of files then report.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                files.emplace_back(name, read_file(dir + "/" + name));
        }
        closedir(d);
    }
    // readdir returns names in no fixed order. Sorting by name lets two runs be compared index by
    // index, also when a split wrote several files.
    std::sort(files.begin(), files.end());
    return files;
}

struct Case {
    const char* name;
    const char* input;  // "stereo", "mono", "stereo48", "eight" (8 channels) or "stereo.flac"
    std::vector<std::string> options;
    const char* output = "out.wav";
};

// The thread counts each case runs at: 1 first, then 2, 3, 8 and the processors the tests may use
// (with eight or more of them, the input and the output get threads of their own).
std::vector<std::string> thread_counts()
{
    std::vector<std::string> counts = {"1", "2", "3", "8"};
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::string all =
        std::to_string(sched_getaffinity(0, sizeof(set), &set) == 0 ? std::min(CPU_COUNT(&set), 64) : 1);
    if (std::find(counts.begin(), counts.end(), all) == counts.end())
        counts.push_back(all);
    return counts;
}

TEST(Threads, OutputsAreThoseOfOneThread)
{
    TempDir d;
    write_file(d.file("stereo.wav"), fixture(2, 44100, 3.0));
    write_file(d.file("mono.wav"), fixture(1, 44100, 3.0));
    write_file(d.file("stereo48.wav"), fixture(2, 48000, 3.0));
    write_file(d.file("eight.wav"), fixture(8, 44100, 2.0));
    // a FLAC input, read through libsndfile
    const RunResult flac = run_tonekit({"-threads", "1", d.file("stereo.wav"), d.file("stereo.flac")});
    ASSERT_EQ(flac.status, 0) << flac.err;
    const std::vector<std::string> eq = {"-fir_eq_detail", "1023", "-60", "1.5", "6", "-3", "0", "2", "0",
                                         "-6", "0", "3", "0", "-2"};
    const std::vector<Case> cases = {
        {"FIR-EQ 1023 taps", "stereo", eq},
        {"FIR-EQ on mono", "mono", eq},
        {"FIR low-pass 4095 taps", "stereo", {"-fir_lpf", "2000", "-firln", "4095"}},
        {"FIR band-pass, direct form", "stereo", {"-fir_bpf", "300", "3000", "-firln", "63"}},
        {"FIR in small blocks", "stereo", {"-buf", "1", "-fir_lpf", "2000", "-firln", "2047"}},
        {"adaptive filter", "stereo", {"-adp", "0.5"}},
        {"adaptive filter trained first", "stereo", {"-adp_detail", "0.5", "63", "20", "2", "-100"}},
        {"adaptive filter on mono", "mono", {"-adp", "0.5"}},
        {"subband gate", "stereo", {"-ngate_sb", "-40", "0", "0", "0"}},
        {"subband gate in small blocks", "stereo", {"-buf", "1", "-ngate_sb", "-30", "0", "0", "0"}},
        {"subband gate on mono", "mono", {"-ngate_sb", "-40", "0", "0", "0"}},
        {"resampler", "stereo48", {"-rsmp", "-bit64"}},
        {"resampler in small blocks", "stereo48", {"-buf", "1", "-rsmp"}},
        {"rate converter", "stereo48", {"-rate", "44100"}},
        {"IIR and equalisers", "stereo", {"-iir_bpf", "300", "3000", "-pkeq", "1000", "6", "2", "-demp"}},
        {"long chain",
         "stereo",
         {"-autoofs", "1", "-ngate_sb", "-40", "0", "0", "0", "-adp", "0.3", "-fir_eq", "3", "0", "0", "0", "0", "0",
          "0", "0", "-2", "0", "-fir_lpf", "15000", "-firln", "255", "-iir_lpf", "12000", "-comp", "4", "-12", "20",
          "100", "0", "-vol", "0.8", "-fin", "1", "-fout", "1", "-bit24"}},
        {"long chain into mono", "stereo",
         {"-mix", "0.5", "-ngate_sb", "-40", "0", "0", "0", "-fir_eq3", "3", "0", "-3", "-bit32float"}},
        {"split by time", "stereo", {"-split", "2", "-ngate_sb", "-40", "0", "0", "0", "-fir_lpf", "5000", "-firln", "1023"}},
        {"split at silences", "stereo", {"-nosound", "200", "-50", "-fir_lpf", "5000", "-firln", "1023"}},
        {"normaliser, two passes", "stereo", {"-normal", "-1", "-fir_eq3", "6", "0", "-3", "-adp", "0.3"}},
        {"resampler with split and shift", "stereo48",
         {"-split", "2", "-shift", "300", "-ngate_sb", "-40", "0", "0", "0", "-rsmp"}},
        {"plain copy", "stereo", {}},
        {"copy of 8 channels", "eight", {}},
        {"8 channels through a chain", "eight",
         {"-ngate_sb", "-40", "0", "0", "0", "-adp", "0.3", "-fir_eq3", "3", "0", "-3", "-comp", "4", "-12", "20",
          "100", "0"}},
        {"cut ranges", "stereo", {"-cutm", "2", "0.5", "1.2", "1.8", "2.6", "-fir_lpf", "5000", "-firln", "1023"}},
        {"shifted output", "stereo", {"-shift", "300", "-fir_lpf", "5000", "-firln", "1023"}},
        {"loudness normaliser", "stereo", {"-normal_lufs", "-16", "-fir_eq3", "6", "0", "-3"}},
        {"loudness normaliser and the rate", "stereo48", {"-normal_lufs", "-20", "-rate", "44100"}},
        {"rate converter up", "stereo", {"-rate", "96000", "-bit24"}},
        {"dither with a seed", "stereo",
         {"-vol", "0.5", "-dither", "0.5", "-dither_seed", "7", "-fir_lpf", "5000", "-firln", "1023"}},
        {"FLAC output", "stereo", {"-fir_lpf", "5000", "-firln", "1023", "-bit24"}, "out.flac"},
        {"FLAC input", "stereo.flac", {"-ngate_sb", "-40", "0", "0", "0"}},
    };
    const std::vector<std::string> counts = thread_counts();
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> one;
        for (const std::string& threads : counts) {
            const std::string dir = d.file(std::string("t") + threads);
            ::mkdir(dir.c_str(), 0755);
            std::vector<std::string> args = {"-threads", threads};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const std::string input = c.input;
            args.push_back(d.file(input.find('.') == std::string::npos ? input + ".wav" : input));
            args.push_back(dir + "/" + c.output);
            const RunResult r = run_tonekit(args);
            ASSERT_EQ(r.status, 0) << c.name << ", threads " << threads << ":\n" << r.err;
            EXPECT_NE(r.err.find(std::string("threads: ") + threads + "\n"), std::string::npos) << c.name;
            const auto files = outputs(dir);
            for (const auto& f : files)
                ::unlink((dir + "/" + f.first).c_str());
            if (one.empty()) {
                one = files;
                ASSERT_FALSE(one.empty()) << c.name;
                ASSERT_GT(one.front().second.size(), 1000u) << c.name;
                continue;
            }
            ASSERT_EQ(files.size(), one.size()) << c.name << ", threads " << threads;
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i].first, one[i].first) << c.name;
                EXPECT_TRUE(files[i].second == one[i].second)
                    << c.name << ", threads " << threads << ": " << files[i].first << " differs";
            }
        }
    }
}

TEST(Threads, DefaultFollowsTheProcessorsTheRunMayUse)
{
    TempDir d;
    write_file(d.file("in.wav"), fixture(2, 44100, 0.5));
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    // one thread for each processor, two fewer from 8 on (the input's and the output's threads
    // take them), at most 8
    const int cpus = std::min(CPU_COUNT(&set) >= 8 ? CPU_COUNT(&set) - 2 : CPU_COUNT(&set), 8);
    RunResult r = run_tonekit({"in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("buffer size: 256k\nthreads: " + std::to_string(cpus) + "\n"), std::string::npos) << r.err;
    // the count is clamped to 1 .. 64
    for (const auto& [given, used] : {std::pair{"0", "1"}, {"65", "64"}, {"64", "64"}}) {
        r = run_tonekit({"-threads", given, "in.wav", "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("threads: ") + used + "\n"), std::string::npos) << given;
    }
}

}  // namespace

namespace {

// A run of 20 s of stereo whose input reads are slowed down (20 ms each) by the fault shim, so
// that an interrupt finds the input read ahead and the output written on their threads.
struct SlowRun {
    TempDir d;
    std::vector<std::string> args;
    std::string whole;  // the output of the run left to its end

    explicit SlowRun(const char* threads)
    {
        write_file(d.file("in.wav"), fixture(2, 44100, 20.0));
        args = {"-threads", threads, "-buf", "1", "-fir_lpf", "15000", "-firln", "4095", "in.wav"};
        std::vector<std::string> all = args;
        all.push_back("whole.wav");
        const RunResult r = run_tonekit(all, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        whole = wave_data(read_file(d.file("whole.wav")));
    }
};

}  // namespace

// An interrupt (SIGINT or SIGTERM) of a run whose input is read ahead and whose output is written
// on threads of their own leaves a WAVE file whose header announces exactly what it holds: the
// start of what the run writes when it is not interrupted.
TEST(Threads, AnInterruptedRunLeavesAFileHoldingWhatItsHeaderAnnounces)
{
    for (const char* threads : {"2", "8"})
        for (const int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", signal " << sig);
            SlowRun s(threads);
            ASSERT_GT(s.whole.size(), 3000000u);
            std::vector<std::string> args = s.args;
            args.push_back("out.wav");
            const std::string out = s.d.file("out.wav");
            // the run takes the shim from the environment it starts with
            ::setenv("LD_PRELOAD", TONEKIT2_FAIL_IO_PRELOAD, 1);
            ::setenv("TONEKIT2_FAIL_READ_PATH", "in.wav", 1);
            ::setenv("TONEKIT2_SLOW_READ_USEC", "20000", 1);
            Running run(args, s.d.path, s.d.path);
            for (const char* name : {"LD_PRELOAD", "TONEKIT2_FAIL_READ_PATH", "TONEKIT2_SLOW_READ_USEC"})
                ::unsetenv(name);
            ASSERT_TRUE(wait_until([&] { return file_size(out) >= 44 + 10 * 32768; })) << run.err();
            const int status = run.stop_with(sig);
            ASSERT_NE(status, -1) << "still running\n" << run.err();
            ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
            EXPECT_EQ(WTERMSIG(status), sig);
            const std::string data = checked_data_of(out);
            EXPECT_GE(data.size(), 10u * 32768u);
            EXPECT_LT(data.size(), s.whole.size());
            EXPECT_TRUE(data == s.whole.substr(0, data.size())) << "the start of the whole run's output";
        }
}

// A failed read of the input or a failed write of the output (WAVE or FLAC) in such a run: its
// message once, "Fatal error." and status 1; a WAVE output keeps a valid header for the start of
// what the run writes without the failure.
TEST(Threads, AFailedReadOrWriteEndsTheRunWithItsMessageOnce)
{
    for (const char* threads : {"2", "8"}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        SlowRun s(threads);
        struct Case {
            const char* what;
            const char* output;
            std::map<std::string, std::string> env;
            std::string message;
        } cases[] = {
            {"read", "out.wav", {{"TONEKIT2_FAIL_READ_PATH", "in.wav"}, {"TONEKIT2_FAIL_READ_AFTER", "1000000"}},
             "\nCould not read 'in.wav': Input/output error\n"},
            {"write",
             "out.wav",
             {{"TONEKIT2_FAIL_WRITE_PATH", "out.wav"},
              {"TONEKIT2_FAIL_WRITE_AFTER", "1000000"},
              {"TONEKIT2_FAIL_WRITE_INSIDE", "1"}},
             "\nCould not write to 'out.wav': Input/output error\n"},
            {"FLAC write",
             "out.flac",
             {{"TONEKIT2_FAIL_WRITE_PATH", "out.flac"}, {"TONEKIT2_FAIL_WRITE_AFTER", "300000"}},
             "Could not write to 'out.flac': Input/output error\n"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            RunSpec job;
            job.args = s.args;
            job.args.push_back(k.output);
            job.cwd = s.d.path;
            job.env = k.env;
            job.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
            const RunResult r = run_tonekit(job);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count_of(r.err, k.message), 1u) << r.err;
            EXPECT_EQ(count_of(r.err, "Could not"), 1u) << r.err;
            EXPECT_TRUE(r.err.size() >= 13 && r.err.substr(r.err.size() - 13) == "Fatal error.\n") << r.err;
            EXPECT_FALSE(has(r.err, "done. (tonekit2)")) << r.err;
            if (std::string(k.output) == "out.wav") {
                const std::string data = checked_data_of(s.d.file(k.output));
                EXPECT_GT(data.size(), 500000u);
                EXPECT_TRUE(data == s.whole.substr(0, data.size())) << "the start of the whole run's output";
            }
            ::unlink(s.d.file(k.output).c_str());
        }
    }
}
