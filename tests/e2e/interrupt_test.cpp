#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "test_support.h"

extern char** environ;

namespace {

// tonekit2 started with a pipe on standard input that the test feeds piece by piece, standard
// output discarded and standard error collected in a file.
struct Running {
    pid_t pid = -1;
    int in_fd = -1;
    std::string err_path;

    Running(const std::vector<std::string>& args, const std::string& cwd, const std::string& home)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        err_path = cwd + "/stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> argv_s{tk::binary_path()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0)
                env_s.push_back(*e);
        env_s.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (auto& e : env_s)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(p[0]);
        in_fd = p[1];
        if (rc != 0)
            throw std::runtime_error("spawn");
        signal(SIGPIPE, SIG_IGN);
    }
    ~Running()
    {
        if (in_fd >= 0)
            close(in_fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool feed(const std::string& bytes) { return tk::write_all(in_fd, bytes); }
    // Polls `ready` every 20 ms for at most 30 s.
    static bool wait_for(const std::function<bool()>& ready) { return tk::wait_until(ready); }
    // Sends `sig` and returns the wait status.
    int stop_with(int sig)
    {
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    std::string err() const { return tk::read_file(err_path); }
};

uint64_t file_size(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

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
        ASSERT_TRUE(Running::wait_for([&] { return file_size(out) >= 44 + 4 * block; })) << run.err();
        int status = run.stop_with(sig);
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

// An interrupt while the sound device plays closes it at once, then prints the stop line.
TEST(Interrupt, SoundDeviceIsClosedAtOnce)
{
    tk::TempDir dir;
    tk::write_file(dir.file(".asoundrc"), "pcm.!default { type file; slave { pcm \"null\" } file \"" +
                                              dir.file("out.raw") + "\"; format \"raw\" }\n");
    Running run({"-buf", "1", "stdin", "waveout"}, dir.path, dir.path);
    ASSERT_TRUE(run.feed(stream_header(50000000) + ramp(3 * 32768)));
    ASSERT_TRUE(Running::wait_for([&] {
        std::string e = run.err();
        return e.find("open wave device: device ID = -1\n") != std::string::npos && e.find("\r[") != std::string::npos;
    })) << run.err();
    int status = run.stop_with(SIGINT);
    ASSERT_TRUE(WIFSIGNALED(status)) << run.err();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // the main thread goes on with its blocks meanwhile, so its progress may come in between
    std::string err = run.err();
    size_t close = err.find("close wave device\n");
    ASSERT_NE(close, std::string::npos) << err;
    EXPECT_NE(err.find("\nstop (tonekit)\n", close), std::string::npos) << err;
}
