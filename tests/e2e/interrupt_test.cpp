#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

using tk::Running;

using tk::file_size;

// 16-bit stereo samples that differ from frame to frame.
std::string ramp(size_t bytes)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

// A WAVE stream header announcing `data_size` bytes (more than the test will send).
std::string stream_header(uint32_t data_size, unsigned channels = 2, unsigned bits = 16)
{
    std::string h = tk::make_wav(channels, 44100, bits, 1, "");
    return h.substr(0, 40) + tk::le32(data_size);
}

// True when a thread of process `pid` sleeps in the kernel function `where`: "pipe_write" (a
// write into a full pipe), "wait_for_partner" (opening a FIFO that nobody opens from the other
// side).
bool waits_in(int pid, const char* where)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (tk::read_file(task.path().string() + "/wchan").find(where) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// An interrupted run that writes a file leaves a WAVE file whose header announces exactly the
// data it holds, whichever of the three signals ended it; the process ends by that signal.
// Data of odd size is followed by its pad byte.
TEST(Interrupt, FileOutputKeepsAValidHeader)
{
    struct Case {
        int sig;
        unsigned channels, bits;
        size_t block;  // -buf 1 at the format's bytes per second
        size_t extra;  // bytes after the four blocks
    } cases[] = {
        {SIGINT, 2, 16, 32768, 1000},
        {SIGTERM, 2, 16, 32768, 1000},
        {SIGHUP, 2, 16, 32768, 1000},
        {SIGINT, 1, 8, 8192, 1001},
    };
    for (const Case& k : cases) {
        const int sig = k.sig;
        SCOPED_TRACE(testing::Message() << "signal " << sig << ", " << k.bits << " bit");
        tk::TempDir dir;
        std::string out = dir.file("out.wav");
        Running run({"-buf", "1", "stdin", "out.wav"}, dir.path, dir.path);
        const size_t block = k.block;
        std::string data = ramp(4 * block + k.extra);
        if (k.bits == 8)
            for (char& c : data)  // codes 2 to 253: none beyond full scale
                c = static_cast<char>(2 + static_cast<uint8_t>(c) % 252);
        ASSERT_TRUE(run.feed(stream_header(50000000, k.channels, k.bits) + data));
        // four blocks are written; the fifth waits for input
        ASSERT_TRUE(tk::wait_until([&] { return file_size(out) >= 44 + 4 * block; })) << run.err();
        int status = run.stop_with(sig);
        ASSERT_NE(status, -1) << "still running\n" << run.err();
        ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
        EXPECT_EQ(WTERMSIG(status), sig);
        std::string err = run.err();
        EXPECT_NE(err.find("\nstop (tonekit)\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("done. (tonekit2)"), std::string::npos);

        std::string file = tk::read_file(out);
        ASSERT_GE(file.size(), 64u);
        ASSERT_EQ(file.substr(0, 4), "RIFF");
        size_t header = file.substr(36, 4) == "data" ? 44 : 64;
        ASSERT_EQ(file.substr(header - 8, 4), "data");
        uint32_t announced = tk::get32(file, header - 4);
        EXPECT_EQ(announced + (announced & 1u), file.size() - header);
        EXPECT_EQ(tk::get32(file, 4), file.size() - 8);
        // the bytes of the block being filled are written too: nothing received is lost
        EXPECT_EQ(announced, 4 * block + k.extra);
        EXPECT_TRUE(file.substr(header, announced) == data.substr(0, announced));
        if (announced & 1u) {
            EXPECT_EQ(file.back(), '\0');
        }
    }
}

// The same when the run's threads share a heavy stage, so that the file is written behind the
// computation: once all that was sent has been processed, the interrupted run holds what the
// same run writes from a file of those bytes, under a header that announces exactly that.
TEST(Interrupt, FileWrittenBehindTheComputationKeepsAValidHeader)
{
    tk::TempDir dir;
    const size_t block = 32768;
    const std::string data = ramp(6 * block);
    const std::vector<std::string> heavy = {"-threads", "2", "-buf", "1", "-fir_lpf", "15000", "-firln", "4095"};
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, data));
    std::vector<std::string> args = heavy;
    args.insert(args.end(), {"in.wav", "whole.wav"});
    const tk::RunResult whole_run = tk::run_tonekit(args, dir.path);
    ASSERT_EQ(whole_run.status, 0) << whole_run.err;
    const std::string whole = tk::read_file(dir.file("whole.wav"));
    ASSERT_EQ(whole.size(), 44 + data.size());

    args = heavy;
    args.insert(args.end(), {"stdin", "out.wav"});
    Running run(args, dir.path, dir.path);
    ASSERT_TRUE(run.feed(stream_header(50000000) + data));
    const std::string out = dir.file("out.wav");
    ASSERT_TRUE(tk::wait_until([&] {
        int queued = -1;
        return file_size(out) >= 44 + data.size() && ioctl(run.in_fd, FIONREAD, &queued) == 0 && queued == 0;
    })) << run.err();
    const int status = run.stop_with(SIGINT);
    ASSERT_NE(status, -1) << "still running\n" << run.err();
    ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
    EXPECT_EQ(WTERMSIG(status), SIGINT);

    const std::string file = tk::read_file(out);
    ASSERT_GE(file.size(), 44u);
    ASSERT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(tk::get32(file, 40), file.size() - 44);
    EXPECT_EQ(tk::get32(file, 4), file.size() - 8);
    EXPECT_TRUE(file == whole);
}

// A second interrupt close behind the first ends the run at once, while its threads may still
// be writing blocks behind the computation: the header once announced one block less than the
// file held (1.5 to 3 s at -threads 8). In every run the header announces exactly the whole
// frames the file holds, and they are what the uninterrupted run writes.
TEST(Interrupt, TwoSignalsCloseTogetherLeaveAHeaderForWhatTheFileHolds)
{
    tk::TempDir dir;
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, ramp(40 * 1024 * 1024)));
    const std::vector<std::string> heavy = {"-silent", "-threads", "8", "-buf", "50", "-fir_lpf", "15000", "-firln", "16383"};
    std::vector<std::string> args = heavy;
    args.insert(args.end(), {"in.wav", "whole.wav"});
    const tk::RunResult whole_run = tk::run_tonekit(args, dir.path);
    ASSERT_EQ(whole_run.status, 0) << whole_run.err;
    const std::string whole = tk::read_file(dir.file("whole.wav"));

    args = heavy;
    args.insert(args.end(), {"in.wav", "out.wav"});
    const std::string out = dir.file("out.wav");
    int interrupted = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ::unlink(out.c_str());
        Running run(args, dir.path, dir.path);
        ASSERT_TRUE(tk::wait_until([&] { return file_size(out) >= 44 + 1024 * 1024; })) << run.err();
        kill(run.pid, SIGINT);
        // the second once the first was taken (two pending ones would be one)
        const std::string status_path = "/proc/" + std::to_string(run.pid) + "/status";
        for (int tries = 0; tries < 100000; ++tries) {
            const std::string st = tk::read_file(status_path);
            const size_t at = st.find("ShdPnd:");
            if (at == std::string::npos || (std::stoull(st.substr(at + 7), nullptr, 16) & (1u << (SIGINT - 1))) == 0)
                break;
        }
        kill(run.pid, SIGINT);
        const int status = run.wait_end();
        ASSERT_NE(status, -1) << "still running\n" << run.err();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            continue;  // the run was done before the signals came
        ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        ++interrupted;
        const std::string file = tk::read_file(out);
        ASSERT_GE(file.size(), 44u);
        ASSERT_EQ(file.substr(36, 4), "data");
        const uint32_t announced = tk::get32(file, 40);
        EXPECT_EQ(announced, file.size() - 44);
        EXPECT_EQ(tk::get32(file, 4), file.size() - 8);
        EXPECT_EQ(announced % 4, 0u);
        EXPECT_TRUE(file.compare(44, std::string::npos, whole, 44, file.size() - 44) == 0);
    }
    EXPECT_GT(interrupted, 0);
}

// An interrupt while the sound device plays closes it at once, then prints the stop line.
TEST(Interrupt, SoundDeviceIsClosedAtOnce)
{
    tk::TempDir dir;
    tk::write_file(dir.file(".asoundrc"), "pcm.!default { type file; slave { pcm \"null\" } file \"" +
                                              dir.file("out.raw") + "\"; format \"raw\" }\n");
    Running run({"-buf", "1", "stdin", "waveout"}, dir.path, dir.path);
    ASSERT_TRUE(run.feed(stream_header(50000000) + ramp(3 * 32768)));
    ASSERT_TRUE(tk::wait_until([&] {
        std::string e = run.err();
        return e.find("open wave device: device ID = -1\n") != std::string::npos && e.find("\r[") != std::string::npos;
    })) << run.err();
    int status = run.stop_with(SIGINT);
    ASSERT_NE(status, -1) << "still running\n" << run.err();
    ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // the main thread goes on with its blocks meanwhile, so its progress may come in between
    std::string err = run.err();
    size_t close = err.find("close wave device\n");
    ASSERT_NE(close, std::string::npos) << err;
    EXPECT_NE(err.find("\nstop (tonekit)\n", close), std::string::npos) << err;
}

// A sound device that stops taking frames: the ALSA file plugin writes into a FIFO that is held
// open but never read (or that nobody opens, so opening the device never returns). An interrupt
// still ends the run: the device is given up after a short time; a second signal ends the run at
// once, whatever the first is still waiting for.
TEST(Interrupt, SoundDeviceThatStopsTakingFramesCannotHoldTheRun)
{
    struct Case {
        const char* what;
        bool reader;                // the FIFO is held open for reading (never read)
        std::vector<int> signals;   // sent one after the other
        int ends_by;
    };
    const Case cases[] = {
        {"stalled device, one interrupt", true, {SIGINT}, SIGINT},
        {"stalled device, a second signal", true, {SIGINT, SIGTERM}, SIGTERM},
        {"device that never opens, a second signal", false, {SIGINT, SIGTERM}, SIGTERM},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tk::TempDir dir;
        const std::string fifo = dir.file("out.raw");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        tk::write_file(dir.file(".asoundrc"),
                       "pcm.!default { type file slave.pcm \"null\" file \"" + fifo + "\" format \"raw\" }\n");
        const int held = k.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_TRUE(!k.reader || held >= 0);
        Running run({"-buf", "1", "stdin", "waveout"}, dir.path, dir.path);
        // the input is fed without waiting, as much as tonekit2 takes
        ASSERT_EQ(fcntl(run.in_fd, F_SETFL, O_NONBLOCK), 0);
        const std::string stream = stream_header(50000000) + ramp(40 * 32768);
        size_t fed = 0;
        auto feed = [&] {
            ssize_t n = write(run.in_fd, stream.data() + fed, stream.size() - fed);
            if (n > 0)
                fed += static_cast<size_t>(n);
        };
        if (k.reader) {
            // the FIFO fills up and a thread of tonekit2 waits in its write: the device has
            // stopped taking frames
            ASSERT_TRUE(tk::wait_until([&] {
                feed();
                int queued = 0;
                return ioctl(held, FIONREAD, &queued) == 0 && queued >= fcntl(held, F_GETPIPE_SZ) / 2 &&
                       waits_in(run.pid, "pipe_write");
            })) << run.err();
            feed();
        } else {
            feed();
            // the run is opening the device (signals before that find nothing to wait for, and
            // the first one may end the run before the second comes)
            ASSERT_TRUE(tk::wait_until([&] { return waits_in(run.pid, "wait_for_partner"); })) << run.err();
        }
        for (int sig : k.signals)
            kill(run.pid, sig);
        int status = run.wait_end();
        if (held >= 0)
            close(held);
        ASSERT_NE(status, -1) << "still running\n" << run.err();
        ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
        EXPECT_EQ(WTERMSIG(status), k.ends_by) << run.err();
        if (k.ends_by == SIGINT) {
            const std::string err = run.err();
            size_t given_up = err.find("\n\nCould not close wave device.");
            ASSERT_NE(given_up, std::string::npos) << err;
            EXPECT_NE(err.find("\nstop (tonekit)\n", given_up), std::string::npos) << err;
        }
    }
}

namespace {

// Whether `sig` waits in the process-wide pending set of `pid` (not yet taken by the process).
bool signal_pending(int pid, int sig)
{
    const std::string status = tk::read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("ShdPnd:");
    if (at == std::string::npos)
        return false;
    return (std::stoull(status.substr(at + 7), nullptr, 16) >> (sig - 1)) & 1;
}

}  // namespace

// Two interrupts of a run that writes FLAC while its input keeps coming: the second one reaches
// the interrupt thread while the run's own thread is writing into the encoder or ending the
// file, and whichever ends it leaves a file flac accepts that holds the head of the input in
// whole frames. (Under ThreadSanitizer too: the two threads meet at the encoder.)
TEST(Interrupt, TwoInterruptsOfAFlacOutputAtTheSameTime)
{
    if (std::system("command -v flac >/dev/null") != 0)
        GTEST_SKIP() << "flac is needed (scripts/build-packages)";
    // 24 s, more than the run takes before the signals; with 5 s blocks the run's thread is
    // still writing the block it holds when the second signal comes
    const std::string data = ramp(4 << 20);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        tk::TempDir dir;
        Running run({"-buf", "50", "stdin", "out.flac"}, dir.path, dir.path);
        const std::string sent = stream_header(50000000) + data;
        const int to_run = run.in_fd;
        std::thread feeder([&sent, to_run] { tk::write_all(to_run, sent); });  // ends when the run does
        ASSERT_TRUE(tk::wait_until([&] { return file_size(dir.file("out.flac")) > 20000; })) << run.err();
        kill(run.pid, SIGINT);
        // the second one once the first was taken, so that the two are not merged into one
        for (int i = 0; i < 1000000 && signal_pending(run.pid, SIGINT); ++i) {
        }
        kill(run.pid, SIGINT);
        const int status = run.wait_end();
        feeder.join();
        ASSERT_NE(status, -1) << "still running\n" << run.err();
        ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        const std::string err = run.err();
        EXPECT_EQ(err.find("ThreadSanitizer"), std::string::npos) << err;
        ASSERT_EQ(std::system(("flac -s -t " + dir.file("out.flac")).c_str()), 0) << err;
        ASSERT_EQ(std::system(("cd " + dir.path + " && flac -s -d --force-raw-format --endian=little --sign=signed "
                               "-o out.raw out.flac")
                                  .c_str()),
                  0);
        const std::string got = tk::read_file(dir.file("out.raw"));
        EXPECT_GT(got.size(), 0u);
        EXPECT_EQ(got.size() % 4, 0u);
        EXPECT_TRUE(got == data.substr(0, got.size())) << got.size() << " bytes";
    }
}
