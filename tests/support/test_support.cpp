#include "test_support.h"

#include <gtest/gtest.h>

#include "io/byte_order.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/arguments.h"
#include "wave_reader.h"

extern char** environ;

namespace tk {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tonekit2-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

std::string bytes_of(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

const uint8_t* at_least(const std::string& s, size_t at, size_t n)
{
    (void)s.at(at + n - 1);  // throws when the string is too short
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

}  // namespace

std::string le16(uint16_t v)
{
    uint8_t b[2];
    put_le16(b, v);
    return bytes_of(b, 2);
}

std::string le32(uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    return bytes_of(b, 4);
}

std::string le64(uint64_t v)
{
    uint8_t b[8];
    put_le64(b, v);
    return bytes_of(b, 8);
}

std::string pack64(const std::vector<double>& v)
{
    std::string s(v.size() * 8, '\0');
    if (!v.empty())
        std::memcpy(s.data(), v.data(), s.size());
    return s;
}

std::vector<double> unpack64(const std::string& bytes)
{
    std::vector<double> v(bytes.size() / 8);
    if (!v.empty())
        std::memcpy(v.data(), bytes.data(), v.size() * 8);
    return v;
}

uint32_t get32(const std::string& s, size_t at)
{
    return get_le32(at_least(s, at, 4));
}

uint64_t get64(const std::string& s, size_t at)
{
    return get_le64(at_least(s, at, 8));
}

std::string pcm16(const std::vector<int16_t>& samples)
{
    std::string s;
    s.reserve(samples.size() * 2);
    for (int16_t v : samples)
        s += le16(static_cast<uint16_t>(v));
    return s;
}

std::vector<int16_t> unpack16(const std::string& bytes)
{
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return v;
}

std::string make_wav(unsigned channels, unsigned rate, unsigned bits, unsigned tag, const std::string& data)
{
    uint32_t block = channels * bits / 8;
    std::string h = "RIFF" + le32(static_cast<uint32_t>(data.size() + 36)) + "WAVE" + "fmt " + le32(16) +
                    le16(static_cast<uint16_t>(tag)) + le16(static_cast<uint16_t>(channels)) + le32(rate) +
                    le32(rate * block) + le16(static_cast<uint16_t>(block)) + le16(static_cast<uint16_t>(bits)) +
                    "data" + le32(static_cast<uint32_t>(data.size()));
    return h + data;
}

double tone_amplitude(const std::vector<double>& y, double f, double fs, size_t from, size_t n)
{
    double s = 0, c = 0;
    for (size_t i = from; i < from + n; ++i) {
        s += y[i] * std::sin(2 * M_PI * f * i / fs);
        c += y[i] * std::cos(2 * M_PI * f * i / fs);
    }
    return 2.0 * std::hypot(s, c) / n;
}

std::vector<double> noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = u(gen);
    return v;
}

std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        long double s = 0;
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            s += static_cast<long double>(h[k]) * x[n - k];
        y[n] = static_cast<double>(s);
    }
    return y;
}

std::vector<double> recurse(const std::vector<double>& x, const std::vector<double>& b, const std::vector<double>& a)
{
    std::vector<long double> y(x.size(), 0.0L);
    std::vector<double> out(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        long double s = 0;
        for (size_t k = 0; k < b.size() && k <= n; ++k)
            s += static_cast<long double>(b[k]) * x[n - k];
        for (size_t k = 1; k < a.size() && k <= n; ++k)
            s -= static_cast<long double>(a[k]) * y[n - k];
        y[n] = s;
        out[n] = static_cast<double>(s);
    }
    return out;
}

std::vector<double> upfirdn(const std::vector<double>& x, const std::vector<double>& h, unsigned up,
                            unsigned down, uint64_t delay, size_t count)
{
    std::vector<double> y(count);
    for (size_t k = 0; k < count; ++k) {
        const int64_t t = static_cast<int64_t>(down * k + delay);  // high-rate time of output k
        long double s = 0;
        // taps m with t - m on an input sample: m = t mod up, then every up-th
        for (int64_t m = t % up; m < static_cast<int64_t>(h.size()) && m <= t; m += up) {
            const int64_t i = (t - m) / up;
            if (i < static_cast<int64_t>(x.size()))
                s += static_cast<long double>(up) * h[m] * x[i];
        }
        y[k] = static_cast<double>(s);
    }
    return y;
}

bool parse_options(std::vector<const char*> options, Config& c)
{
    options.insert(options.begin(), "tonekit2");
    options.push_back("in.wav");
    options.push_back("out.wav");
    return parse_arguments(static_cast<int>(options.size()), options.data(), c).ok();
}

bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool wait_until(const std::function<bool()>& ready)
{
    for (int i = 0; i < 1500; ++i) {
        if (ready())
            return true;
        timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

std::string binary_path() { return TONEKIT2_BINARY; }

std::string source_path(const std::string& rel) { return std::string(TONEKIT2_SOURCE_DIR) + "/" + rel; }

RunResult run_tonekit(const RunSpec& job)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (job.close_stdin)
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    if (!job.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, job.cwd.c_str());

    std::vector<std::string> argv_s;
    argv_s.push_back(job.binary.empty() ? binary_path() : job.binary);
    argv_s.insert(argv_s.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        if (!job.env.count(key))
            env_s.push_back(kv);
    }
    for (auto& [k, v] : job.env)
        env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0)
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

    // Feed standard input and drain both outputs without blocking on any one of them.
    signal(SIGPIPE, SIG_IGN);
    RunResult r;
    r.pid = pid;
    size_t fed = 0;
    int in_fd = in_pipe[1];
    if (job.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t k = read(out_pipe[0], buf, sizeof buf);
            if (k <= 0) out_open = false; else r.out.append(buf, static_cast<size_t>(k));
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t k = read(err_pipe[0], buf, sizeof buf);
            if (k <= 0) err_open = false; else r.err.append(buf, static_cast<size_t>(k));
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t k = write(in_fd, job.stdin_data.data() + fed, job.stdin_data.size() - fed);
            if (k > 0)
                fed += static_cast<size_t>(k);
            if (k < 0 && errno != EAGAIN) fed = job.stdin_data.size();
            if (fed >= job.stdin_data.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

Running::Running(const std::vector<std::string>& args, const std::string& cwd, const std::string& home, bool group)
    : own_group(group)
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
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<std::string> argv_s{binary_path()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (home.empty() || std::strncmp(*e, "HOME=", 5) != 0)
            env_s.push_back(*e);
    if (!home.empty())
        env_s.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    int rc = posix_spawn(&child, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(p[0]);
    in_fd = p[1];
    if (rc != 0)
        throw std::runtime_error("spawn");
    pid = child;
    signal(SIGPIPE, SIG_IGN);
}

Running::~Running()
{
    if (in_fd >= 0)
        close(in_fd);
    if (pid > 0) {
        kill(own_group ? -pid : pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int Running::wait_end()
{
    int status = 0;
    for (int waited = 0; waited < 60000; waited += 20) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        timespec t{0, 20 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    kill(own_group ? -pid : pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
}

int Running::stop_with(int sig, bool to_group)
{
    kill(to_group ? -pid : pid, sig);
    return wait_end();
}

void SigintRecorder::start()
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    pid = fork();
    if (pid == 0) {
        Received r;
        siginfo_t info;
        timespec wait = {10, 0};
        while (sigtimedwait(&set, &info, &wait) == SIGINT) {
            if (r.count++ == 0) {
                r.code = info.si_code;
                r.pid = info.si_pid;
                r.value = info.si_value.sival_int;
            }
            wait = {0, 500000000};
        }
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
    fd = fds[0];
    if (pid < 0)
        throw std::runtime_error("fork failed");
}

bool SigintRecorder::finish(Received& r)
{
    const bool ok = read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fd);
    fd = -1;
    waitpid(pid, nullptr, 0);
    return ok;
}

int memfd_with(const std::string& text)
{
    int fd = memfd_create("tonekit2-test", 0);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("memfd write failed");
    return fd;
}

RunResult run_tonekit(const std::vector<std::string>& args, const std::string& cwd)
{
    RunSpec job;
    job.args = args;
    job.cwd = cwd;
    job.close_stdin = false;
    return run_tonekit(job);
}

CompModel::CompModel(int rms) : n(rms > 0 ? rms : 1)
{
    ring[0].assign(n, 0.0);
    ring[1].assign(n, 0.0);
}

void CompModel::run(std::vector<double> (&x)[2], double rate, double threshold, double ratio, double attack,
                    double release)
{
    const double atk = attack == 0.0 ? 1000.0 : (ratio - 1.0) / (rate * attack * 0.001);
    const double rel = release == 0.0 ? 1000.0 : (ratio - 1.0) / (rate * release * 0.001);
    const int channels = x[1].empty() ? 1 : 2;
    for (size_t j = 0; j < x[0].size(); ++j) {
        pos = (pos + 1) % n;
        for (int c = 0; c < channels; ++c) {
            const double v = x[c][j];
            if (pos != 0) {
                sum[c] = sum[c] - ring[c][pos] * ring[c][pos] + v * v;
                ring[c][pos] = v;
            } else {
                sum[c] = 0.0;
                ring[c][0] = v;
                for (int k = 0; k < n; ++k)
                    sum[c] += ring[c][k] * ring[c][k];
            }
        }
        double level = 0.0;
        for (int c = 0; c < 2; ++c)
            level = std::max(level, std::sqrt(std::max(sum[c], 0.0) / n));
        const double level_db = level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL;
        double gain = 1.0;
        if (level_db > threshold) {
            r = std::min(r + atk, ratio);
            h = std::max(h, level_db);
        } else {
            r = std::max(r - rel, 1.0);
        }
        if (r == 1.0) {
            h = -1000.0;
        } else {
            gain = std::pow(10.0, 0.05 * (threshold + (h - threshold) / r)) / std::pow(10.0, 0.05 * h);
            gain = gain >= 1.0 ? 1.0 : (gain <= 0.0 ? 0.0 : gain);
        }
        for (int c = 0; c < channels; ++c)
            x[c][j] *= gain;
    }
}

void stepped_tone(std::vector<double> (&x)[2], const std::vector<double>& levels, size_t step, double freq,
                  double rate, double right_scale)
{
    const double w = 2.0 * 3.14159265358979323846 * freq / rate;
    const size_t frames = levels.size() * step;
    x[0].resize(frames);
    x[1].resize(frames);
    for (size_t j = 0; j < frames; ++j) {
        const double a = levels[j / step];
        x[0][j] = a * std::sin(w * static_cast<double>(j));
        x[1][j] = right_scale * a * std::sin(1.37 * w * static_cast<double>(j) + 0.5);
    }
}

std::string checked_data_of(const std::string& path)
{
    const std::string wav = read_file(path);
    const WaveFile w = parse_wave(wav);
    EXPECT_TRUE(w.ok) << path;
    if (!w.ok)
        return {};
    EXPECT_EQ(wav.substr(0, 4), "RIFF") << path;
    EXPECT_EQ(w.riff_size, wav.size() - 8) << path;
    // data of odd size is followed by a zero pad byte that the RIFF size counts, and ends the file
    const uint64_t size = w.data_size;
    EXPECT_EQ(size + (size & 1u), w.data.size()) << path;
    if (size & 1u) {
        EXPECT_EQ(wav.back(), '\0') << path;
    }
    return w.data.substr(0, static_cast<size_t>(size));
}

std::string joined_split_data(const TempDir& d, const std::vector<size_t>& want_frames, size_t frame_bytes,
                              const std::string& what)
{
    std::string joined;
    for (size_t i = 0; i <= want_frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out-%03zu.wav", i);
        if (i == want_frames.size()) {
            EXPECT_FALSE(file_exists(d.file(name))) << what;
            break;
        }
        const std::string data = checked_data_of(d.file(name));
        EXPECT_EQ(data.size(), want_frames[i] * frame_bytes) << what << " " << name;
        joined += data;
    }
    return joined;
}

std::string shell_output(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string shell_line(const std::string& command)
{
    std::string out = shell_output(command);
    out = out.substr(0, out.find('\n'));
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return out;
}

bool flac_accepts(const std::string& path)
{
    return std::system(("flac -s -t " + path + " 2>/dev/null").c_str()) == 0;
}

std::string flac_samples(const TempDir& d, const std::string& name)
{
    const std::string raw = d.file(name + ".raw");
    const std::string command = "flac -s -f -d --force-raw-format --endian=little --sign=signed -o " + raw + " " +
                                d.file(name) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return "";
    return read_file(raw);
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

uint64_t file_size(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace tk
