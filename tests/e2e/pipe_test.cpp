#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

extern char** environ;

namespace {

using tk::has;

// Interleaved integer samples of a few tones and some noise, `bits` 16 or 24, stereo.
std::string tones(size_t frames, unsigned bits)
{
    const std::vector<double> n = tk::noise(frames * 2, 7);
    const double full = bits == 16 ? 32767.0 : 8388607.0;
    std::string s;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            double x = 0.5 * std::sin(2 * M_PI * (440.0 + 200 * ch) * i / 44100.0) + 0.05 * n[2 * i + ch];
            int32_t v = static_cast<int32_t>(std::lround(x * full));
            for (unsigned b = 0; b < bits / 8; ++b)
                s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xff);
        }
    return s;
}

// The bytes of the "data" chunk of a WAVE file (decoders may write other header layouts).
std::string data_of(const std::string& wav)
{
    const size_t at = wav.find("data", 12);
    if (at == std::string::npos || at + 8 > wav.size())
        return std::string();
    return wav.substr(at + 8, tk::get32(wav, at + 4));
}

// Waits up to 10 s for a file to appear with content.
bool wait_for_file(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
            return true;
        timespec t{0, 20 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return false;
}

bool have_program(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// The samples and a stream header reach the encoder; the header announces what a file
// output's header holds, so the encoder's file equals the file tonekit2 writes itself. An
// output name with blanks, quotes and shell syntax is one argument.
TEST(Pipe, EncoderGetsHeaderAndSamples)
{
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tones(30000, 16)));
    const std::string name = "a b;$(touch pwned)`id`\"q.wav";
    tk::RunResult r = tk::run_tonekit({"-vol", "0.5", "-pipeout", "dd of=%a status=none", "in.wav", name}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "output file: [pipe] dd of=" + name + " status=none\n")) << r.err;
    EXPECT_TRUE(has(r.err, "buffer size of pipe: 512k\n"));
    EXPECT_TRUE(has(r.err, "child process closed (0)\n"));
    EXPECT_FALSE(tk::file_exists(dir.file("pwned")));
    tk::RunResult f = tk::run_tonekit({"-vol", "0.5", "in.wav", "direct.wav"}, dir.path);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(tk::read_file(dir.file(name)), tk::read_file(dir.file("direct.wav")));
}

TEST(Pipe, FlacDecodesBitExact)
{
    if (!have_program("flac"))
        GTEST_SKIP() << "flac is not installed";
    for (unsigned bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        tk::TempDir dir;
        const std::string data = tones(44100, bits);
        tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, bits, 1, data));
        tk::RunResult r = tk::run_tonekit({"-pipeout", "flac -s -f -o %^%a%^ -", "in.wav", "my out.flac"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "child process closed (0)\n")) << r.err;
        ASSERT_EQ(std::system(("cd '" + dir.path + "' && flac -s -d -f -o dec.wav 'my out.flac'").c_str()), 0);
        EXPECT_TRUE(data_of(tk::read_file(dir.file("dec.wav"))) == data);
    }
}

TEST(Pipe, LameDecodesCloseToTheInput)
{
    if (!have_program("lame"))
        GTEST_SKIP() << "lame is not installed";
    tk::TempDir dir;
    const size_t frames = 2 * 44100;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tones(frames, 16)));
    tk::RunResult r = tk::run_tonekit({"-pipeout", "lame --quiet - %a", "in.wav", "o.mp3"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "child process closed (0)\n")) << r.err;
    ASSERT_EQ(std::system(("cd '" + dir.path + "' && lame --quiet --decode o.mp3 dec.wav").c_str()), 0);
    const std::string dec = tk::read_file(dir.file("dec.wav"));
    ASSERT_GT(dec.size(), 44u);
    const std::vector<int16_t> in = tk::unpack16(data_of(tk::make_wav(2, 44100, 16, 1, tones(frames, 16))));
    const std::vector<int16_t> out = tk::unpack16(data_of(dec));
    // same length within 0.1 s, same level within 0.5 dB
    EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(in.size()), 0.1 * 88200);
    auto rms = [](const std::vector<int16_t>& v) {
        double s = 0;
        for (int16_t x : v)
            s += static_cast<double>(x) * x;
        return std::sqrt(s / static_cast<double>(v.size()));
    };
    EXPECT_NEAR(20 * std::log10(rms(out) / rms(in)), 0.0, 0.5);
}

// An encoder that fails, early or at the end, fails the run (without waiting for anything: a
// hang would meet the test's time-out); one that cannot be started leaves no output file.
TEST(Pipe, FailingEncoders)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"-pipeout", "sh -c \"exit 3\"", "nosignal", "o.wav"}, {"Pipe has been broken.", "Fatal error.\n"}},
        {{"-pipeout", "sh -c \"cat >/dev/null; exit 3\"", "-format", "1", "44100", "2", "16", "1", "nosignal", "o.wav"},
         {"child process closed (3)\n", "Fatal error.\n"}},
        {{"-pipeout", "no-such-encoder-tk2 %a", "nosignal", "o.wav"},
         {"\nCould not execute pipe command 'no-such-encoder-tk2 o.wav': No such file or directory.\n\n",
          "Fatal error.\n"}},
        {{"-pipeout", "./not-executable %a", "nosignal", "o.wav"},
         {"\nCould not execute pipe command './not-executable o.wav': Permission denied.\n\n", "Fatal error.\n"}},
        {{"-pipeout", "", "nosignal", "o.wav"},
         {"\nCould not execute pipe command: the command is empty.\n\n", "Fatal error.\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[1]);
        tk::TempDir dir;
        tk::write_file(dir.file("not-executable"), "#!/bin/sh\ncat >/dev/null\n");
        tk::RunResult r = tk::run_tonekit(k.args, dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& line : k.lines)
            EXPECT_TRUE(has(r.err, line)) << r.err;
        EXPECT_FALSE(tk::file_exists(dir.file("o.wav")));
    }
}

// The command after the file gets the output name and the user texts as one argument each,
// with -exec (own session) and -exec_nowin alike; nothing else runs. Output "null" runs nothing.
TEST(Exec, ArgumentsArriveWhole)
{
    const std::string name = "x; touch pwned $(touch pwned2) `touch pwned3`.wav";
    const std::string udef = "it's \"quoted\" && touch pwned4";
    for (const char* option : {"-exec", "-exec_nowin"}) {
        SCOPED_TRACE(option);
        tk::TempDir dir;
        tk::write_file(dir.file("rec.sh"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp\n"
                                           "mv args.tmp args.txt\n");
        ::chmod(dir.file("rec.sh").c_str(), 0755);
        tk::RunResult r = tk::run_tonekit(
            {option, "./rec.sh %a %1 %^%f%^ %2 %3", "-udef1", udef, "-format", "1", "44100", "2", "16", "1", "nosignal", name},
            dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "-exec: ./rec.sh " + name + " " + udef + " \"" + name.substr(0, name.size() - 4) + "\"  \n"))
            << r.err;
        EXPECT_TRUE(has(r.err, "udef1: %1 = " + udef + "\n"));
        EXPECT_TRUE(has(r.err, "execute: ./rec.sh " + name));
        ASSERT_TRUE(wait_for_file(dir.file("args.txt")));
        EXPECT_EQ(tk::read_file(dir.file("args.txt")), name + "\n" + udef + "\n" + name.substr(0, name.size() - 4) + "\n");
        for (const char* f : {"pwned", "pwned2", "pwned3", "pwned4"})
            EXPECT_FALSE(tk::file_exists(dir.file(f))) << f;
    }
    tk::TempDir dir;
    tk::write_file(dir.file("rec.sh"), "#!/bin/sh\ntouch ran\n");
    ::chmod(dir.file("rec.sh").c_str(), 0755);
    tk::RunResult r = tk::run_tonekit({"-exec", "./rec.sh", "-format", "1", "44100", "2", "16", "1", "nosignal", "null"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "execute:"));
    timespec t{0, 300 * 1000 * 1000};
    nanosleep(&t, nullptr);
    EXPECT_FALSE(tk::file_exists(dir.file("ran")));
}

// A command after a file that cannot be started is reported at every file; the remaining files
// are still written, then the run fails.
TEST(Exec, CommandThatCannotStartFailsTheRunAfterAllFiles)
{
    tk::TempDir dir;
    const std::string pcm = tones(110250, 16);
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, pcm));
    tk::RunResult r = tk::run_tonekit({"-exec_nowin", "no-such-command-tk2 %a", "-split", "1", "in.wav", "o.wav"}, dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t frames[] = {44100, 44100, 22050};
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "o-00" + std::to_string(k) + ".wav";
        EXPECT_TRUE(has(r.err, "execute: no-such-command-tk2 " + name + "\nCould not execute no-such-command-tk2 " + name +
                                   ".\n"))
            << r.err;
        EXPECT_TRUE(tk::checked_data_of(dir.file(name)) == pcm.substr(at, frames[k] * 4)) << name;
        at += frames[k] * 4;
    }
    EXPECT_EQ(r.err.substr(r.err.size() - 13), "Fatal error.\n");
    EXPECT_FALSE(has(r.err, "done. (tonekit2)"));
}

// A command of -exec_nowin is waited for: one that ends with a code other than 0, or by a signal,
// is reported with that status; the remaining files are still written and their commands run,
// then the run fails. One that succeeds after the last file has been written still counts: the
// run ends after it.
TEST(Exec, FailingCommandInTheSameTerminalFailsTheRunAfterAllFiles)
{
    struct Case {
        const char* command;
        const char* status_line;  // null: the commands succeed
    };
    const Case cases[] = {
        {"sh -c \"echo %a >> ran.txt; exit 3\"", "command exited with status 3\n"},
        {"sh -c \"echo %a >> ran.txt; kill -9 $$\"", "command exited with status 137\n"},
        {"sh -c \"sleep 0.3; echo %a >> ran.txt\"", nullptr},
    };
    const std::string pcm = tones(110250, 16);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        tk::TempDir dir;
        tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, pcm));
        tk::RunResult r = tk::run_tonekit({"-exec_nowin", k.command, "-split", "1", "in.wav", "o.wav"}, dir.path);
        const size_t frames[] = {44100, 44100, 22050};
        size_t at = 0;
        for (int n = 0; n < 3; ++n) {
            const std::string name = "o-00" + std::to_string(n) + ".wav";
            EXPECT_TRUE(tk::checked_data_of(dir.file(name)) == pcm.substr(at, frames[n] * 4)) << name;
            at += frames[n] * 4;
        }
        // every command ran to its end before the run ended
        std::string ran = tk::read_file(dir.file("ran.txt"));
        std::sort(ran.begin(), ran.end());
        std::string want = "o-000.wav\no-001.wav\no-002.wav\n";
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ran, want);
        if (!k.status_line) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(has(r.err, "command exited")) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        size_t reported = 0;
        for (size_t p = r.err.find(k.status_line); p != std::string::npos; p = r.err.find(k.status_line, p + 1))
            ++reported;
        EXPECT_EQ(reported, 3u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 13), "Fatal error.\n");
        EXPECT_FALSE(has(r.err, "done. (tonekit2)"));
    }
}

// An interrupt gives the encoder the end of its input: it finishes its file by itself.
TEST(Pipe, InterruptLetsTheEncoderFinish)
{
    tk::TempDir dir;
    const std::string err = dir.file("stderr.txt");
    std::vector<std::string> args = {tk::binary_path(), "-pipebuf", "1", "-pipeout", "sh -c \"sleep 1; cat > got.raw\"",
                                     "nosignal", "o.wav"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.path.c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    timespec t{0, 400 * 1000 * 1000};
    nanosleep(&t, nullptr);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    const std::string e = tk::read_file(err);
    EXPECT_TRUE(has(e, "child process closed (0)\n")) << e;
    EXPECT_FALSE(has(e, "Could not close child process."));
    EXPECT_TRUE(has(e, "\nstop (tonekit)\n")) << e;
    const std::string got = tk::read_file(dir.file("got.raw"));
    ASSERT_GE(got.size(), 44u);
    EXPECT_EQ(got.substr(0, 4), "RIFF");
}

// Splitting with a pipe: every file gets its own encoder with its own expanded name, and the
// command after each file runs with that file's name once its encoder has ended.
TEST(Pipe, EachSplitFileHasItsEncoderAndCommand)
{
    tk::TempDir dir;
    const std::string pcm = tones(110250, 16);
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, pcm));
    tk::RunResult r = tk::run_tonekit(
        {"-split", "1", "-pipeout", "dd of=%a status=none", "-exec_nowin", "mv %a %a.done", "in.wav", "o.wav"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t frames[] = {44100, 44100, 22050};
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "o-00" + std::to_string(k) + ".wav";
        EXPECT_TRUE(has(r.err, "[pipe] dd of=" + name + " status=none")) << r.err;
        EXPECT_TRUE(has(r.err, "execute: mv " + name + " " + name + ".done\n")) << r.err;
        ASSERT_TRUE(wait_for_file(dir.file(name + ".done"))) << name;
        // the encoder had its file complete before the command moved it (a rename: whole)
        const std::string got = tk::read_file(dir.file(name + ".done"));
        ASSERT_GE(got.size(), 44u) << name;
        EXPECT_TRUE(tk::wave_data(got) == pcm.substr(at, frames[k] * 4)) << name << " " << got.size();
        at += frames[k] * 4;
    }
    EXPECT_FALSE(tk::file_exists(dir.file("o-003.wav")));
}

namespace {

// True when process `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_gone(int pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    const std::string stat = tk::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close == std::string::npos || stat[close + 2] == 'Z';
}

// A WAVE stream header for 16-bit stereo announcing `data_size` bytes.
std::string stream_header(uint32_t data_size)
{
    std::string h = tk::make_wav(2, 44100, 16, 1, "");
    return h.substr(0, 40) + tk::le32(data_size);
}

}  // namespace

// An encoder that takes longer than 10 s to finish after its input ended, with a child process
// of its own doing the work, is waited for: its file is complete and the run succeeds.
TEST(Pipe, SlowEncoderIsWaitedForUntilItEnds)
{
    tk::TempDir dir;
    const std::string pcm = tones(22050, 16);
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, pcm));
    tk::RunResult r = tk::run_tonekit(
        {"-pipeout", "sh -c \"cat > got.raw; sleep 15; echo finished > done.txt\"", "in.wav", "o.wav"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "child process closed (0)\n")) << r.err;
    EXPECT_FALSE(has(r.err, "Could not close child process."));
    EXPECT_EQ(tk::read_file(dir.file("done.txt")), "finished\n");
    EXPECT_TRUE(tk::wave_file_data(dir.file("got.raw")) == pcm);
}

// While tonekit2 waits for its encoder, a first interrupt lets the encoder go on; a second
// signal ends the run at once and takes the encoder's whole process group with it.
TEST(Pipe, SecondSignalEndsTheEncoderAndItsChildren)
{
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tones(22050, 16)));
    tk::Running run({"-pipeout", "sh -c \"cat > got.raw; sleep 300 & echo $! > helper.tmp; mv helper.tmp helper.pid; wait\"",
                     "in.wav", "o.wav"},
                    dir.path);
    ::close(run.in_fd);
    run.in_fd = -1;
    // the encoder's input has ended and its helper runs: tonekit2 waits for the encoder
    ASSERT_TRUE(tk::wait_until([&] { return tk::file_exists(dir.file("helper.pid")); })) << run.err();
    const int helper = std::atoi(tk::read_file(dir.file("helper.pid")).c_str());
    ASSERT_GT(helper, 0);
    ::kill(run.pid, SIGINT);
    const int status = run.stop_with(SIGTERM);
    const bool helper_gone = tk::wait_until([&] { return process_gone(helper); });
    if (!helper_gone)
        ::kill(helper, SIGKILL);
    ASSERT_NE(status, -1) << "still running\n" << run.err();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << run.err();
    EXPECT_TRUE(helper_gone);
    EXPECT_FALSE(has(run.err(), "Could not close child process.")) << run.err();
}

// An interrupt from the terminal reaches the whole foreground process group. It ends tonekit2's
// run; the encoder, in a group of its own, gets the end of its input and finishes its file.
TEST(Pipe, TerminalInterruptLeavesAFinishedFlac)
{
    if (!have_program("flac"))
        GTEST_SKIP() << "flac is not installed";
    const std::string data = tones(44100, 16);
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        tk::TempDir dir;
        tk::Running run({"-buf", "1", "-pipeout", "flac -s -f -o %a -", "stdin", "out.flac"}, dir.path, "", true);
        ASSERT_TRUE(run.feed(stream_header(50000000) + data));
        ASSERT_TRUE(tk::wait_until([&] { return has(run.err(), "\r[") && tk::file_exists(dir.file("out.flac")); }))
            << run.err();
        const int status = run.stop_with(SIGINT, true);
        ASSERT_NE(status, -1) << "still running\n" << run.err();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_TRUE(has(run.err(), "child process closed (0)\n")) << run.err();
        EXPECT_EQ(std::system(("flac -t -s '" + dir.file("out.flac") + "' 2>/dev/null").c_str()), 0);
    }
}
