// Hostile files, options and faults: no input loses a user's file or the machine's memory, and
// no failure is reported as success.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::TempDir;

using tk::has;

// How a child tonekit2 is started: arguments, folder, a standard descriptor left closed,
// limits, and whether its standard input is a pipe that the test keeps.
struct ChildSpec {
    std::vector<std::string> args;
    std::string cwd;
    int closed_fd = -1;
    rlim_t file_size_limit = RLIM_INFINITY;  // SIGXFSZ ignored: writes past it fail
    bool file_size_signal = false;           // SIGXFSZ left at its default action (ends the process)
    rlim_t address_limit = RLIM_INFINITY;
    bool stdin_pipe = false;
};

// tonekit2 run by fork and exec, so that limits and closed descriptors apply to it alone.
// Standard output goes to /dev/null, standard error to a file in its folder.
struct Child {
    pid_t pid = -1;
    int in_fd = -1;
    std::string err_path;
    rusage usage{};

    explicit Child(const ChildSpec& s)
    {
        int p[2] = {-1, -1};
        if (s.stdin_pipe && pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        err_path = s.cwd + "/stderr.txt";
        std::vector<std::string> argv_s{tk::binary_path()};
        argv_s.insert(argv_s.end(), s.args.begin(), s.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork");
        if (pid == 0) {
            // only async-signal-safe calls until exec
            if (s.stdin_pipe)
                dup2(p[0], 0);
            else
                dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
            dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
            dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 2);
            if (s.closed_fd >= 0)
                close(s.closed_fd);
            if (s.file_size_limit != RLIM_INFINITY) {
                signal(SIGXFSZ, s.file_size_signal ? SIG_DFL : SIG_IGN);
                rlimit l{s.file_size_limit, s.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &l);
            }
            if (s.address_limit != RLIM_INFINITY) {
                rlimit l{s.address_limit, s.address_limit};
                setrlimit(RLIMIT_AS, &l);
            }
            if (chdir(s.cwd.c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (s.stdin_pipe) {
            close(p[0]);
            in_fd = p[1];
        }
        signal(SIGPIPE, SIG_IGN);
    }
    ~Child()
    {
        if (in_fd >= 0)
            close(in_fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The wait status; `usage` gets the child's own resource use.
    int wait()
    {
        int status = 0;
        wait4(pid, &status, 0, &usage);
        pid = -1;
        return status;
    }
    std::string err() const { return tk::read_file(err_path); }
};

// Runs to the end; the exit status (or 128 + signal) and standard error.
tk::RunResult run_child(const ChildSpec& s, rusage* usage = nullptr)
{
    Child child(s);
    const int status = child.wait();
    if (usage)
        *usage = child.usage;
    tk::RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = child.err();
    return r;
}

// 16-bit stereo bytes that differ from frame to frame.
std::string ramp(size_t bytes)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

std::string wav16(size_t bytes) { return tk::make_wav(2, 44100, 16, 1, ramp(bytes)); }

// A WAVE file whose header announces exactly the data it holds, in whole frames of
// `block_align`; returns its data.
std::string valid_wav_data(const std::string& file, size_t block_align)
{
    const tk::WaveFile w = tk::parse_wave(file);
    EXPECT_TRUE(w.ok);
    if (!w.ok)
        return {};
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    const uint64_t announced = w.data_size;
    EXPECT_EQ(announced, w.data.size());
    EXPECT_EQ(w.riff_size, file.size() - 8);
    EXPECT_EQ(announced % block_align, 0u);
    return w.data;
}

// The header of item: a rate of 536870911 Hz, 8-bit mono, no data.
std::string absurd_rate_header()
{
    return "RIFF" + tk::le32(36) + "WAVEfmt " + tk::le32(16) + tk::le16(1) + tk::le16(1) + tk::le32(536870911) +
           tk::le32(536870911) + tk::le16(1) + tk::le16(8) + "data" + tk::le32(0);
}

}  // namespace

// A 44-byte header with an absurd rate once took 17 GB; with the FIR equaliser the kernel
// killed the run. Every stage is sized from a block that stays small at any rate.
TEST(Reliability, AnAbsurdRateKeepsMemoryBounded)
{
    TempDir dir;
    tk::write_file(dir.file("rate.wav"), absurd_rate_header());
    const std::vector<std::vector<std::string>> runs = {
        {"rate.wav", "out.wav"},
        {"-fir_eq", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "rate.wav", "out.wav"},
        {"-fir_lpf", "1000", "-iir_hpf", "50", "-comp", "4", "-20", "10", "100", "1", "rate.wav", "out.wav"},
        {"-format", "0", "536870911", "1", "8", "1", "-buf", "50", "nosignal", "out.wav"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        rusage usage{};
        tk::RunResult r = run_child({.args = args, .cwd = dir.path}, &usage);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak memory in KiB";
        EXPECT_EQ(tk::read_file(dir.file("out.wav")).size(), 44u);
    }
}

// The adaptive filter's delay line grows with the rate; at an absurd rate it is refused
// before anything is allocated.
TEST(Reliability, AnAdaptiveDelayAtAnAbsurdRateIsRefused)
{
    TempDir dir;
    tk::write_file(dir.file("rate.wav"), absurd_rate_header());
    rusage usage{};
    tk::RunResult r = run_child(
        {.args = {"-adp_detail", "0.5", "127", "5000", "0", "-100", "rate.wav", "out.wav"}, .cwd = dir.path}, &usage);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nNot enough memory for the delay of the ADP filter.\nFatal error.\n"), std::string::npos)
        << r.err;
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak memory in KiB";
}

// Whatever fails to be allocated under a memory limit ends in a message and status 1, never
// in an abort.
TEST(Reliability, AnAllocationFailureIsAMessageNotAnAbort)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
    TempDir dir;
    tk::write_file(dir.file("in.wav"), wav16(400000));
    // the transforms' planner and the loudness meter's threads under the limit too
    const std::vector<std::vector<std::string>> runs = {
        {"-silent", "-fir_eq", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "-buf", "50", "in.wav", "out.wav"},
        {"-silent", "-info", "in.wav"},
        {"-silent", "-normal_lufs", "-16", "in.wav", "out.wav"},
    };
    for (const std::vector<std::string>& args : runs)
        for (rlim_t mib : {24, 32, 40, 48, 56, 64, 96}) {
            SCOPED_TRACE(testing::Message() << args[1] << ", " << mib << " MiB");
            tk::RunResult r = run_child({.args = args, .cwd = dir.path, .address_limit = mib << 20});
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
            if (r.status == 1) {
                EXPECT_TRUE(r.err.size() >= 13 && r.err.substr(r.err.size() - 13) == "Fatal error.\n") << r.err;
            }
        }
}

// High rates keep working with the capped block, and the result does not depend on the block
// length: a filtered 768 kHz file is the same with the shortest and the longest buffer.
TEST(Reliability, HighRatesWorkAndDoNotDependOnTheBlockLength)
{
    TempDir dir;
    std::string pcm;
    for (size_t i = 0; i < 2 * 400000; ++i)
        pcm += tk::le32(static_cast<uint32_t>(static_cast<int32_t>(std::sin(i * 0.001) * 1e9) + (i % 7) * 1000));
    tk::write_file(dir.file("in.wav"), tk::make_wav(2, 768000, 32, 1, pcm));
    std::string outputs[2];
    const char* bufs[2] = {"1", "50"};
    for (int k = 0; k < 2; ++k) {
        const std::string out = std::string("out") + bufs[k] + ".wav";
        tk::RunResult r = tk::run_tonekit({"-silent", "-buf", bufs[k], "-fir_lpf", "20000", "in.wav", out}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        if (k == 1) {
            EXPECT_TRUE(has(r.err, "buffer size: 2048k\n")) << r.err;  // 2^18 frames of 8 bytes, not 8 MiB
        }
        outputs[k] = tk::read_file(dir.file(out));
    }
    EXPECT_EQ(outputs[0].size(), 44 + pcm.size());
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// The output names the input's file under another name: the input is moved to its backup and
// the output written as a new file, where it once destroyed the input and reported "done.".
TEST(Reliability, AnOutputThatIsTheInputUnderAnotherNameGetsTheBackupRule)
{
    const std::string in = wav16(40000);
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> args;  // the names; "@" stands for the folder
        const char* output;
        const char* backup;
    } cases[] = {
        {"dot slash", [](const TempDir&) {}, {"b.wav", "./b.wav"}, "b.wav", "b.bkp"},
        {"absolute and relative", [](const TempDir&) {}, {"@/b.wav", "b.wav"}, "b.wav", "b.bkp"},
        {"input a link to the output",
         [](const TempDir& d) { ASSERT_EQ(symlink("b.wav", d.file("link.wav").c_str()), 0); },
         {"link.wav", "b.wav"}, "b.wav", "b.bkp"},
        {"output a link to the input",
         [](const TempDir& d) { ASSERT_EQ(symlink("b.wav", d.file("link.wav").c_str()), 0); },
         {"b.wav", "link.wav"}, "link.wav", "b.bkp"},
        {"hard link", [](const TempDir& d) { ASSERT_EQ(link(d.file("b.wav").c_str(), d.file("h.wav").c_str()), 0); },
         {"h.wav", "b.wav"}, "b.wav", "h.bkp"},
    };
    for (const Case& k : cases) {
        for (bool del : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.what << (del ? " -del" : ""));
            TempDir dir;
            tk::write_file(dir.file("b.wav"), in);
            k.prepare(dir);
            std::vector<std::string> args = {"-silent"};
            if (del)
                args.push_back("-del");
            for (std::string name : k.args)
                args.push_back(name[0] == '@' ? dir.path + name.substr(1) : name);
            tk::RunResult r = tk::run_tonekit(args, dir.path);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(has(r.err, "\nChanged input file name to \"")) << r.err;
            // the output is the whole input, read from the backup
            EXPECT_TRUE(tk::read_file(dir.file(k.output)) == in);
            EXPECT_EQ(tk::file_exists(dir.file(k.backup)), !del);
            if (!del) {
                EXPECT_TRUE(tk::read_file(dir.file(k.backup)) == in);
            }
        }
    }
}

// An input whose backup name is its own name is not deleted as "the old backup": it is
// moved to the next free backup name.
TEST(Reliability, AnInputNamedLikeItsBackupIsKept)
{
    for (const char* input : {"h.bkp", "./h.bkp"}) {
        SCOPED_TRACE(input);
        TempDir dir;
        const std::string in = wav16(4000);
        tk::write_file(dir.file("h.bkp"), in);
        tk::RunResult r = tk::run_tonekit({"-silent", "-vol", "0.5", input, "h.bkp"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "\nChanged input file name to \"")) << r.err;
        EXPECT_TRUE(has(r.err, "h-1.bkp\".\n")) << r.err;
        EXPECT_TRUE(tk::read_file(dir.file("h-1.bkp")) == in);
        EXPECT_EQ(tk::read_file(dir.file("h.bkp")).size(), in.size());
    }
}

// An in-place run that failed before writing once left the input under its backup name (a
// repeated command then took the empty output for the input), and one refused by the free-space
// check had moved it before the check. A failure before any audio is written leaves the input
// where it was, also a hard link of the output.
TEST(Reliability, AnInPlaceRunThatFailsBeforeWritingKeepsTheInputInPlace)
{
    const std::string in = wav16(40000);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* input;
        const char* link;  // another name of the input's file, or null
    } cases[] = {
        {"mixing file of another rate", {"-mixfile", "1", "1", "0", "0", "mix.wav", "a.wav", "a.wav"}, "a.wav", nullptr},
        {"hard link", {"-mixfile", "1", "1", "0", "0", "mix.wav", "h.wav", "a.wav"}, "h.wav", "a.wav"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        tk::write_file(dir.file(k.input), in);
        if (k.link) {
            ASSERT_EQ(::link(dir.file(k.input).c_str(), dir.file(k.link).c_str()), 0);
        }
        tk::write_file(dir.file("mix.wav"), tk::make_wav(2, 48000, 16, 1, ramp(4000)));
        std::vector<std::string> args = {"-silent"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        tk::RunResult r = tk::run_tonekit(args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, std::string("\nChanged input file name back to \"") + k.input + "\".\nFatal error.\n"))
            << r.err;
        EXPECT_TRUE(tk::read_file(dir.file(k.input)) == in);
        EXPECT_FALSE(tk::file_exists(dir.file(std::string(k.input).substr(0, 1) + ".bkp")));
        if (k.link) {
            struct stat a, b;
            ASSERT_EQ(::stat(dir.file(k.input).c_str(), &a), 0);
            ASSERT_EQ(::stat(dir.file(k.link).c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino);
        }
    }

    // refused by the free-space check: nothing was moved
    TempDir dir;
    const std::string mnt = dir.file("mnt");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a 1 MiB tmpfs needs root: " << std::strerror(errno);
    const std::string half = wav16(600000);
    tk::write_file(mnt + "/a.wav", half);
    tk::RunResult r = tk::run_tonekit({"-silent", "-bit24", "a.wav", "a.wav"}, mnt);
    const std::string kept = tk::read_file(mnt + "/a.wav");
    const bool moved = tk::file_exists(mnt + "/a.bkp");
    ::umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, " is not enough.\nFatal error.\n")) << r.err;
    EXPECT_FALSE(has(r.err, "Changed input file name")) << r.err;
    EXPECT_TRUE(kept == half);
    EXPECT_FALSE(moved);
}

// Once audio was written, the output holds the part that was done and the input stays under
// its backup name, never removed or replaced: a repeated run keeps it and takes the next name.
TEST(Reliability, AnInPlaceRunThatFailsWhileWritingKeepsTheBackup)
{
    TempDir dir;
    const std::string in = wav16(2 * 1024 * 1024);
    tk::write_file(dir.file("a.wav"), in);
    tk::RunResult r = run_child({.args = {"-silent", "a.wav", "a.wav"}, .cwd = dir.path, .file_size_limit = 1000003});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "\nChanged input file name to \"a.bkp\".")) << r.err;
    EXPECT_FALSE(has(r.err, "back to")) << r.err;
    const std::string part = tk::read_file(dir.file("a.wav"));
    const std::string data = valid_wav_data(part, 4);
    EXPECT_GT(data.size(), 900000u);
    EXPECT_TRUE(data == tk::wave_data(in).substr(0, data.size()));

    // the same command again
    r = tk::run_tonekit({"-silent", "a.wav", "a.wav"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nChanged input file name to \"a-1.bkp\".")) << r.err;
    EXPECT_TRUE(tk::read_file(dir.file("a.bkp")) == in);
    EXPECT_TRUE(tk::read_file(dir.file("a-1.bkp")) == part);
}

// A write that fails leaves a file whose header announces the whole frames that reached it,
// and the run fails with the reason. `out` is written by `job` (whose last word it becomes).
void expect_failed_write_keeps_a_header(const TempDir& dir, ChildSpec job, const std::string& out,
                                        const std::string& in, const std::function<void()>& after = {})
{
    job.args.push_back(out);
    tk::RunResult r = run_child(job);
    const std::string file = tk::read_file(dir.file(out));
    if (after)
        after();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "\nCould not write to '" + out + "': ")) << r.err;
    EXPECT_TRUE(has(r.err, "\nFatal error.\n")) << r.err;
    const std::string data = valid_wav_data(file, 4);
    EXPECT_GT(data.size(), 900000u);
    EXPECT_TRUE(data == tk::wave_data(in).substr(0, data.size()));
}

// A full disk once left a file whose header area held zeros: no reader opened it.
TEST(Reliability, AFullDiskLeavesAValidHeader)
{
    TempDir dir;
    const std::string in = wav16(2 * 1024 * 1024);
    tk::write_file(dir.file("in.wav"), in);
    const std::string mnt = dir.file("mnt");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a 1 MiB tmpfs needs root: " << std::strerror(errno);
    expect_failed_write_keeps_a_header(dir, {.args = {"-silent", "-nochkhdd", "in.wav"}, .cwd = dir.path},
                                       "mnt/out.wav", in, [&] { ::umount2(mnt.c_str(), MNT_DETACH); });
}

// The same for a file size limit, which needs no root; the limit is not a whole frame.
TEST(Reliability, AFileSizeLimitLeavesAValidHeader)
{
    TempDir dir;
    const std::string in = wav16(2 * 1024 * 1024);
    tk::write_file(dir.file("in.wav"), in);
    expect_failed_write_keeps_a_header(
        dir, {.args = {"-silent", "in.wav"}, .cwd = dir.path, .file_size_limit = 1000003}, "out.wav", in);
}

// A file size limit that a shell set (`ulimit -f`) once killed the run by SIGXFSZ: no message,
// status 153 and a header of zeros. The write past it fails with EFBIG instead, and the run
// ends through its failure path; for a threaded run whose writes go on behind the computation
// as well. A FLAC output fails with the reason.
TEST(Reliability, AFileSizeLimitIsAFailedWriteNotASignal)
{
    TempDir dir;
    const std::string in = wav16(2 * 1024 * 1024);
    tk::write_file(dir.file("in.wav"), in);
    const ChildSpec plain = {
        .args = {"-silent", "in.wav"}, .cwd = dir.path, .file_size_limit = 1000003, .file_size_signal = true};
    expect_failed_write_keeps_a_header(dir, plain, "out.wav", in);
    EXPECT_TRUE(has(tk::read_file(dir.file("stderr.txt")), "\nCould not write to 'out.wav': File too large\n"));

    ChildSpec threaded = plain;
    threaded.args = {"-silent", "-threads", "2", "-fir_lpf", "15000", "-firln", "4095", "in.wav", "out.wav"};
    tk::RunResult r = run_child(threaded);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "\nCould not write to 'out.wav': File too large\nFatal error.\n")) << r.err;
    const std::string data = valid_wav_data(tk::read_file(dir.file("out.wav")), 4);
    EXPECT_GT(data.size(), 700000u);

    ChildSpec flac = plain;
    flac.args = {"-silent", "in.wav", "out.flac"};
    flac.file_size_limit = 300007;
    r = run_child(flac);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "\nCould not write to 'out.flac': ")) << r.err;
    EXPECT_TRUE(has(r.err, "File too large")) << r.err;
    EXPECT_TRUE(has(r.err, "\nFatal error.\n")) << r.err;

    // a FLAC input is decoded as it is read, into no file of its own: a limit below the size of
    // its samples leaves the information mode alone, and a writing run fails where its output
    // passes the limit
    ASSERT_EQ(run_child({.args = {"-silent", "in.wav", "in.flac"}, .cwd = dir.path}).status, 0);
    ChildSpec info = plain;
    info.args = {"-info", "in.flac"};
    r = run_child(info);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "done. (tonekit2)")) << r.err;
    ChildSpec decoded = plain;
    decoded.args = {"-silent", "in.flac", "decoded.wav"};
    r = run_child(decoded);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "\nCould not write to 'decoded.wav': File too large\nFatal error.\n")) << r.err;
    EXPECT_GT(valid_wav_data(tk::read_file(dir.file("decoded.wav")), 4).size(), 700000u);
}

// A write that goes on while the next block is computed (the threads share a heavy stage) and
// fails is reported by the next step on the file: the run fails with the reason, and the file
// holds a valid header and the start of what the same run writes without the limit.
TEST(Reliability, AFailedWriteBehindTheComputationIsReported)
{
    TempDir dir;
    tk::write_file(dir.file("in.wav"), wav16(2 * 1024 * 1024));
    const std::vector<std::string> heavy = {"-silent", "-threads", "2", "-fir_lpf", "15000", "-firln", "4095", "in.wav"};
    std::vector<std::string> whole_args = heavy;
    whole_args.push_back("whole.wav");
    tk::RunResult r = run_child({.args = whole_args, .cwd = dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = tk::read_file(dir.file("whole.wav"));
    // the last limit stops the last block's write, which the end of the file reports
    for (uint64_t limit : {300007u, 1000003u, 2000003u}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        std::vector<std::string> args = heavy;
        args.push_back("out.wav");
        r = run_child({.args = args, .cwd = dir.path, .file_size_limit = limit});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "\nCould not write to 'out.wav': File too large\n")) << r.err;
        EXPECT_TRUE(has(r.err, "\nFatal error.\n")) << r.err;
        const std::string data = valid_wav_data(tk::read_file(dir.file("out.wav")), 4);
        EXPECT_GT(data.size(), limit - 300000);
        EXPECT_TRUE(data == tk::wave_data(whole).substr(0, data.size()));
    }
}

// Network and FUSE file systems report write errors late, at fdatasync or close; both were
// ignored and the run reported success. Either one fails the run with the reason, once, for a
// plain run, a threaded run whose writes go on behind the computation (through a duplicate of
// the descriptor), a split part and a FLAC output; a WAVE file keeps a header for what reached
// it. A file system that cannot sync at all (EINVAL, EROFS) is no failure.
TEST(Reliability, AFailedSyncOrCloseOfTheOutputFailsTheRun)
{
    TempDir dir;
    const std::string in = wav16(2 * 1024 * 1024);
    tk::write_file(dir.file("in.wav"), in);
    const std::string part_in = wav16(3 * 176400);
    tk::write_file(dir.file("part.wav"), part_in);
    const std::vector<std::string> heavy = {"-silent", "-threads", "2", "-fir_lpf", "15000", "-firln", "4095", "in.wav"};
    std::vector<std::string> whole_args = heavy;
    whole_args.push_back("whole.wav");
    tk::RunResult r = tk::run_tonekit(whole_args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = tk::read_file(dir.file("whole.wav"));

    struct Run {
        const char* what;
        std::vector<std::string> args;
        const char* faulty;     // the output that fails
        std::string reference;  // the data the output holds without faults (empty: not WAVE)
    };
    std::vector<std::string> threaded = heavy;
    threaded.push_back("out.wav");
    const Run runs[] = {
        {"plain", {"-silent", "in.wav", "out.wav"}, "out.wav", tk::wave_data(in)},
        {"written behind", threaded, "out.wav", tk::wave_data(whole)},
        {"split part", {"-silent", "-split", "1", "part.wav", "out.wav"}, "out-001.wav",
         tk::wave_data(part_in).substr(176400)},
        {"flac", {"-silent", "in.wav", "out.flac"}, "out.flac", ""},
    };
    for (const char* fault : {"TONEKIT2_FAIL_SYNC_ERRNO", "TONEKIT2_FAIL_CLOSE_ERRNO"}) {
        for (const Run& k : runs) {
            SCOPED_TRACE(testing::Message() << fault << ", " << k.what);
            tk::RunSpec job;
            job.args = k.args;
            job.cwd = dir.path;
            job.env = {{"LD_PRELOAD", TONEKIT2_FAIL_IO_PRELOAD}, {"TONEKIT2_FAIL_WRITE_PATH", k.faulty}, {fault, "5"}};
            r = tk::run_tonekit(job);
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string message = std::string("\nCould not write to '") + k.faulty + "': Input/output error\n";
            EXPECT_TRUE(has(r.err, message + "Fatal error.\n")) << r.err;
            EXPECT_EQ(r.err.find(message), r.err.rfind(message)) << r.err;
            EXPECT_FALSE(has(r.err, "done.")) << r.err;
            if (!k.reference.empty()) {
                const std::string data = valid_wav_data(tk::read_file(dir.file(k.faulty)), 4);
                EXPECT_GT(data.size(), 0u);
                EXPECT_TRUE(data == k.reference.substr(0, data.size()));
            }
        }
    }
    // the part before the failing one was finished whole, and none was started after it
    EXPECT_TRUE(valid_wav_data(tk::read_file(dir.file("out-000.wav")), 4) == tk::wave_data(part_in).substr(0, 176400));
    EXPECT_FALSE(tk::file_exists(dir.file("out-002.wav")));

    for (const char* cannot : {"22", "30"}) {
        SCOPED_TRACE(testing::Message() << "sync errno " << cannot);
        tk::RunSpec job;
        job.args = {"-silent", "in.wav", "out.wav"};
        job.cwd = dir.path;
        job.env = {{"LD_PRELOAD", TONEKIT2_FAIL_IO_PRELOAD},
                   {"TONEKIT2_FAIL_WRITE_PATH", "out.wav"},
                   {"TONEKIT2_FAIL_SYNC_ERRNO", cannot}};
        r = tk::run_tonekit(job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tk::read_file(dir.file("out.wav")) == in);
    }
}

// With a standard descriptor closed, the first file opened would take its number: with 2
// closed the output got it and the whole report went into the audio. Each is opened on
// /dev/null first.
TEST(Reliability, ClosedStandardDescriptorsGetNothingOfTheRun)
{
    const std::string want = tk::make_wav(1, 8000, 16, 1, std::string(16000, '\0'));
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "descriptor " << fd);
        TempDir dir;
        tk::RunResult r = run_child(
            {.args = {"-format", "1", "8000", "1", "16", "1", "nosignal", "out.wav"}, .cwd = dir.path, .closed_fd = fd});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tk::read_file(dir.file("out.wav")) == want);
        if (fd != 2) {
            EXPECT_TRUE(has(r.err, "done. (tonekit2)\n")) << r.err;
        }
    }
}

// A recording from standard input that is interrupted keeps all the audio received, also the
// block still being filled and a read waiting on a silent pipe; the run ends by the signal.
TEST(Reliability, AnInterruptedRecordingKeepsEverythingReceived)
{
    const std::string audio = ramp(2 * 176400);  // 2 s of 16-bit stereo at 44100 Hz
    for (const char* buf : {"10", "50"}) {
        SCOPED_TRACE(testing::Message() << "-buf " << buf);
        TempDir dir;
        Child run({.args = {"-silent", "-buf", buf, "stdin", "out.wav"}, .cwd = dir.path, .stdin_pipe = true});
        std::string header = tk::make_wav(2, 44100, 16, 1, "");
        header = header.substr(0, 40) + tk::le32(100000000);  // far more than is sent
        ASSERT_TRUE(tk::write_all(run.in_fd, header + audio));
        // the loop runs (its output exists) and took everything from the pipe; it waits for more
        ASSERT_TRUE(tk::wait_until([&] {
            int queued = -1;
            return tk::file_exists(dir.file("out.wav")) && ioctl(run.in_fd, FIONREAD, &queued) == 0 && queued == 0;
        })) << run.err();
        timespec settle{0, 100 * 1000 * 1000};
        nanosleep(&settle, nullptr);
        kill(run.pid, SIGINT);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << run.err();
        EXPECT_TRUE(has(run.err(), "\nstop (tonekit)\n")) << run.err();
        EXPECT_FALSE(has(run.err(), "done. (tonekit2)")) << run.err();
        const std::string data = valid_wav_data(tk::read_file(dir.file("out.wav")), 4);
        EXPECT_EQ(data.size(), audio.size());
        EXPECT_TRUE(data == audio);
    }
}

// The same for file input: the run stops between blocks, writes what it read and ends by the
// signal with a header that announces it.
TEST(Reliability, AnInterruptedFileRunKeepsWhatItRead)
{
    TempDir dir;
    const std::string in = wav16(40 * 1024 * 1024);
    tk::write_file(dir.file("in.wav"), in);
    Child run({.args = {"-silent", "-buf", "1", "in.wav", "out.wav"}, .cwd = dir.path});
    ASSERT_TRUE(tk::wait_until([&] {
        struct stat st;
        return ::stat(dir.file("out.wav").c_str(), &st) == 0 && st.st_size > 4 * 1024 * 1024;
    })) << run.err();
    kill(run.pid, SIGTERM);
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << run.err();
    const std::string data = valid_wav_data(tk::read_file(dir.file("out.wav")), 4);
    EXPECT_GT(data.size(), 4u * 1024 * 1024);
    EXPECT_LT(data.size(), tk::wave_data(in).size());
    EXPECT_TRUE(data == tk::wave_data(in).substr(0, data.size()));
}

// A header offset beyond the input, or one that cannot be sought to, once decoded the header as
// audio and reported success.
TEST(Reliability, AHeaderOffsetBeyondTheInputFails)
{
    TempDir dir;
    const std::string raw = ramp(100);
    tk::write_file(dir.file("raw.pcm"), raw);
    struct Case {
        std::vector<std::string> args;
        const char* message;
        std::string stdin_data;
    } cases[] = {
        {{"-headofs", "-1", "raw.pcm"}, "\nCould not seek to byte 18446744073709551615 of 'raw.pcm'.\n", ""},
        {{"-headofs", "99999999999999999999", "raw.pcm"}, "\nCould not seek to byte 9223372036854775807 of 'raw.pcm'.\n", ""},
        {{"-headofs", "101", "raw.pcm"}, "\nCould not seek to byte 101 of 'raw.pcm'.\n", ""},
        {{"-headofs", "101", "stdin"}, "\nCould not seek to byte 101 of 'stdin'.\n", raw},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.message);
        tk::RunSpec job;
        job.args = {"-silent"};
        job.args.insert(job.args.end(), k.args.begin(), k.args.end());
        job.args.push_back("out.wav");
        job.cwd = dir.path;
        job.stdin_data = k.stdin_data;
        tk::RunResult r = tk::run_tonekit(job);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, std::string(k.message) + "Fatal error.\n")) << r.err;
    }
    // an offset at the end of the input is an empty input, not a failure
    tk::RunResult r = tk::run_tonekit({"-silent", "-headofs", "100", "raw.pcm", "out.wav"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tk::read_file(dir.file("out.wav")).size(), 44u);
}

// A number too large for a double reads as out of range and takes the option's clamp: no
// option puts an infinity or NaN into a float output.
TEST(Reliability, NoOptionValuePutsInfinityIntoTheOutput)
{
    TempDir dir;
    tk::write_file(dir.file("in.wav"), wav16(40000));
    const std::vector<std::vector<std::string>> options = {
        {"-ofs", "1e999", "-1e999"},
        {"-vol", "1e999", "-balance", "1e999", "1e999"},
        {"-shift", "1e999"},
        {"-fir_eq_detail", "63", "-1e999", "1e999", "1", "2", "3", "4", "5", "6", "7", "8", "9", "1e999"},
        {"-pkeq", "1000", "1e999", "1e999", "-sveq_l", "100", "-1e999"},
        {"-comp", "1e999", "-1e999", "1e999", "1e999", "1"},
        {"-cut", "1e999:-1e999:0", "1e999"},
    };
    for (const char* format : {"-bit32float", "-bit64"}) {
        for (const auto& opts : options) {
            SCOPED_TRACE(testing::Message() << format << " " << opts.front());
            std::vector<std::string> args = {"-silent", format};
            args.insert(args.end(), opts.begin(), opts.end());
            args.insert(args.end(), {"in.wav", "out.wav"});
            tk::RunResult r = tk::run_tonekit(args, dir.path);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string data = tk::wave_file_data(dir.file("out.wav"));
            size_t bad = 0;
            if (format == std::string("-bit64")) {
                for (double x : tk::unpack64(data))
                    bad += !std::isfinite(x);
            } else {
                for (size_t at = 0; at + 4 <= data.size(); at += 4) {
                    float x;
                    std::memcpy(&x, data.data() + at, 4);
                    bad += !std::isfinite(x);
                }
            }
            EXPECT_EQ(bad, 0u);
        }
    }
    tk::RunResult r = tk::run_tonekit({"-silent", "-ofs", "1e999", "-1e999", "in.wav", "out.wav"}, dir.path);
    EXPECT_TRUE(has(r.err, "DC offset: left += 4294967296.000000 right += -4294967296.000000\n")) << r.err;
}

// Text lines take several times the bytes of the samples: the free-space check counts them.
TEST(Reliability, TheFreeSpaceCheckCountsTextOutput)
{
    TempDir dir;
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir.path.c_str(), &vfs), 0);
    const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free_bytes < (uint64_t{64} << 20))
        GTEST_SKIP() << "too little free space to tell samples from text";
    // samples of half the free space: as text (27 bytes for 4 sample bytes) several times more
    const uint64_t seconds = free_bytes / 2 / 176400;
    tk::RunResult r = tk::run_tonekit(
        {"-silent", "-text", "-format", std::to_string(seconds), "44100", "2", "16", "1", "nosignal", "out.txt"}, dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "\n'out.txt': Space of hdd (=")) << r.err;
    EXPECT_FALSE(tk::file_exists(dir.file("out.txt")));
    // a text that fits is written
    r = tk::run_tonekit({"-silent", "-text", "-format", "1", "8000", "2", "16", "1", "nosignal", "out.txt"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tk::read_file(dir.file("out.txt")).size(), 8000u * 27);
}

// A shift past the input's end gives silence of the input's length and takes no longer than
// the input does (it once wrote silence for minutes).
TEST(Reliability, AShiftPastTheInputIsReducedToIt)
{
    TempDir dir;
    tk::write_file(dir.file("in.wav"), wav16(441000));  // 2.5 s
    for (const char* shift : {"1e9", "1e999", "2500"}) {
        SCOPED_TRACE(shift);
        tk::RunResult r = tk::run_tonekit({"-silent", "-shift", shift, "in.wav", "out.wav"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string data = valid_wav_data(tk::read_file(dir.file("out.wav")), 4);
        EXPECT_EQ(data.size(), 441000u);
        EXPECT_TRUE(data == std::string(441000, '\0'));
    }
}

// Formats that no reader opens are refused: a rate of 0, float samples of 8 or 16 bits, a
// byte rate beyond 32 bits; 16-bit output after -bit32float is written as integer samples.
TEST(Reliability, BrokenFormatsAreRefused)
{
    TempDir dir;
    auto header = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
        const uint32_t align = channels * bits / 8u;
        return "RIFF" + tk::le32(40) + "WAVEfmt " + tk::le32(16) + tk::le16(tag) + tk::le16(channels) + tk::le32(rate) +
               tk::le32(rate * align) + tk::le16(static_cast<uint16_t>(align)) + tk::le16(bits) + "data" + tk::le32(4) +
               std::string(4, '\0');
    };
    tk::write_file(dir.file("rate0.wav"), header(1, 2, 0, 16));
    tk::write_file(dir.file("float16.wav"), header(3, 2, 44100, 16));
    tk::write_file(dir.file("float8.wav"), header(3, 1, 44100, 8));
    const std::vector<std::vector<std::string>> runs = {
        {"rate0.wav"},
        {"float16.wav"},
        {"float8.wav"},
        {"-format", "1", "0", "2", "16", "1", "nosignal"},
        {"-format", "1", "2147483647", "2", "16", "1", "nosignal"},
    };
    for (const auto& k : runs) {
        SCOPED_TRACE(k.front());
        std::vector<std::string> args = {"-silent"};
        args.insert(args.end(), k.begin(), k.end());
        args.push_back("out.wav");
        tk::RunResult r = tk::run_tonekit(args, dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        // a file is named; the silent source has the format -format gave
        const std::string named = k.back() == "nosignal" ? std::string() : "'" + k.front() + "': ";
        EXPECT_TRUE(has(r.err, "\n" + named + "Wave format is broken.\nFatal error.\n")) << r.err;
        EXPECT_FALSE(tk::file_exists(dir.file("out.wav")));
    }
    tk::write_file(dir.file("in.wav"), wav16(400));
    tk::RunResult r = tk::run_tonekit({"-silent", "-bit32float", "-bit16", "in.wav", "out.wav"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\noutput: tag = 1, 2 ch, 44100 Hz, 16 bit\n")) << r.err;
    const std::string out = tk::read_file(dir.file("out.wav"));
    EXPECT_EQ(out.substr(20, 2), tk::le16(1));
    EXPECT_TRUE(tk::wave_data(out) == ramp(400));
}
