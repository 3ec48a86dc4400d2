// Runs on several threads: every output byte for byte that of one thread, for each stage whose
// channels share the threads, a long chain, splits, two passes and the rate change.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"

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

// One chain of stages to compare across thread counts. The input is a fixture's name without .wav,
// and the options go between -threads and the two file names.
struct Case {
    const char* name;
    const char* input;  // "stereo", "mono" or "stereo48"
    std::vector<std::string> options;
};

TEST(Threads, OutputsAreThoseOfOneThread)
{
    // One folder for the whole test, so the three fixtures are made once and read by all the
    // cases.
    TempDir d;
    write_file(d.file("stereo.wav"), fixture(2, 44100, 3.0));
    write_file(d.file("mono.wav"), fixture(1, 44100, 3.0));
    write_file(d.file("stereo48.wav"), fixture(2, 48000, 3.0));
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
    };
    for (const Case& c : cases) {
        // The files of the one-thread run, kept as the reference for this case only.
        std::vector<std::pair<std::string, std::string>> one;
        // "1" has to stay first: the first run's files become the reference for the others.
        for (const char* threads : {"1", "2", "4"}) {
            // The folders t1, t2 and t4 are used again by each case, so mkdir fails from the
            // second case on and its result is ignored.
            const std::string dir = d.file(std::string("t") + threads);
            ::mkdir(dir.c_str(), 0755);
            std::vector<std::string> args = {"-threads", threads};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(d.file(std::string(c.input) + ".wav"));
            // The same output name in each folder, so that the names of split files can be
            // compared too.
            args.push_back(dir + "/out.wav");
            const RunResult r = run_tonekit(args);
            ASSERT_EQ(r.status, 0) << c.name << ", threads " << threads << ":\n" << r.err;
            // Shows that the requested count was taken up. The newline keeps "threads: 1" from
            // matching a longer number such as 16.
            EXPECT_NE(r.err.find(std::string("threads: ") + threads + "\n"), std::string::npos) << c.name;
            const auto files = outputs(dir);
            // Emptied before the checks below: a part left by a split would otherwise be counted
            // among the next case's files.
            for (const auto& f : files)
                ::unlink((dir + "/" + f.first).c_str());
            if (one.empty()) {
                one = files;
                ASSERT_FALSE(one.empty()) << c.name;
                // Equal but nearly empty files would prove nothing, so the reference must hold
                // more than a header.
                ASSERT_GT(one.front().second.size(), 1000u) << c.name;
                continue;
            }
            // Stops the test on a different count, since the loop below indexes both lists with
            // the same i.
            ASSERT_EQ(files.size(), one.size()) << c.name << ", threads " << threads;
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i].first, one[i].first) << c.name;
                // Compared inside EXPECT_TRUE so that a failure names the file instead of printing
                // its binary contents.
                EXPECT_TRUE(files[i].second == one[i].second)
                    << c.name << ", threads " << threads << ": " << files[i].first << " differs";
            }
        }
    }
}

TEST(Threads, DefaultIsTheProcessorsTheRunMayUse)
{
    TempDir d;
    write_file(d.file("in.wav"), fixture(2, 44100, 0.5));
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the mask of the calling thread, which a child process inherits, so the count
    // fits runs confined to some of the machine's processors.
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    // The default has the same upper limit as the option: with 96 usable processors the report is
    // expected to say 64.
    const int cpus = std::min(CPU_COUNT(&set), 64);
    RunResult r = run_tonekit({"in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("buffer size: 256k\nthreads: " + std::to_string(cpus) + "\n"), std::string::npos) << r.err;
    // the count is clamped to 1 .. 64
    for (const auto& [given, used] : {std::pair{"0", "1"}, {"65", "64"}, {"64", "64"}}) {
        // 0 is raised to 1 and 65 lowered to 64, while 64 itself passes unchanged; out.wav is
        // written anew by each run.
        r = run_tonekit({"-threads", given, "in.wav", "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("threads: ") + used + "\n"), std::string::npos) << given;
    }
}

}  // namespace
