#include "io/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "io/message_filter.h"

extern char** environ;

namespace {

// A command started by run_command, not reaped yet. One in tonekit2's own session is waited
// for: its exit code counts.
struct Command {
    pid_t pid;
    bool waited;
};
std::mutex g_commands_mutex;
std::vector<Command> g_commands;

std::mutex g_pipe_mutex;
int g_pipe_fd = -1;
ChildProcess* g_pipe_child = nullptr;

// The process group of the running pipe child (its pid), for a kill from any thread; 0: none.
std::atomic<pid_t> g_pipe_group{0};
// Callers of close_child waiting for a child without a time limit.
std::atomic<int> g_unlimited_waits{0};

int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

// Where a child runs: in tonekit2's own process group, in a group of its own (the encoder: an
// interrupt sent to tonekit2's group leaves it to finish its file), or in a session of its own.
enum class Detach { none, group, session };

// Spawn attributes every child gets: the default signal mask (tonekit2 blocks its interrupt
// signals) and default actions (tonekit2 ignores SIGPIPE and SIGXFSZ, which an exec would keep).
struct SpawnAttr {
    posix_spawnattr_t attr;
    explicit SpawnAttr(Detach detach)
    {
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (detach == Detach::group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        } else if (detach == Detach::session) {
            flags |= POSIX_SPAWN_SETSID;
        }
        posix_spawnattr_setflags(&attr, flags);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct Argv {
    std::vector<char*> ptrs;
    explicit Argv(const std::vector<std::string>& words)
    {
        for (const std::string& w : words)
            ptrs.push_back(const_cast<char*>(w.c_str()));
        ptrs.push_back(nullptr);
    }
};

// Starts `words`: 0, or the error number of the start that failed (ENOENT for an empty command).
int spawn(const std::vector<std::string>& words, const posix_spawn_file_actions_t* actions, Detach detach,
          pid_t& pid)
{
    if (words.empty() || words[0].empty())
        return ENOENT;
    SpawnAttr attr(detach);
    Argv argv(words);
    return posix_spawnp(&pid, argv.ptrs[0], actions, &attr.attr, argv.ptrs.data(), environ);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

void sleep_ms(long ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

}  // namespace

bool start_pipe(const std::vector<std::string>& words, uint32_t pipebuf_bytes, FileDescriptor& write_fd,
                ChildProcess& child, std::string& error)
{
    child = ChildProcess{};
    write_fd = FileDescriptor();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "\nCould not create pipe.\n";
        return false;
    }
    FileDescriptor read_end(fds[0]), write_end(fds[1]);
    if (pipebuf_bytes > 0)
        ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(pipebuf_bytes));  // best effort
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
    pid_t pid = -1;
    const int failed = spawn(words, &actions, Detach::group, pid);
    posix_spawn_file_actions_destroy(&actions);
    read_end.reset();
    if (failed) {
        const std::string command = joined(words);
        error = command.empty() ? "\nCould not execute pipe command: the command is empty.\n"
                                : "\nCould not execute pipe command '" + command + "': " + std::strerror(failed) + ".\n";
        return false;
    }
    child.pid = pid;
    g_pipe_group.store(pid);
    write_fd = std::move(write_end);
    return true;
}

bool child_has_ended(ChildProcess& child)
{
    if (child.pid < 0 || child.ended)
        return child.pid >= 0;
    int status = 0;
    pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got == child.pid) {
        child.ended = true;
        child.code = exit_code(status);
    } else if (got < 0) {
        child.ended = true;  // not our child any more: nothing to wait for
    }
    return child.ended;
}

bool close_child(ChildProcess& child, bool pipe, ChildWait wait)
{
    if (child.pid < 0 || !pipe) {
        child.forget();
        return true;
    }
    if (wait == ChildWait::until_end) {
        g_unlimited_waits.fetch_add(1);
        while (!child.ended) {
            int status = 0;
            pid_t got = ::waitpid(child.pid, &status, 0);
            if (got == child.pid) {
                child.ended = true;
                child.code = exit_code(status);
            } else if (got < 0 && errno != EINTR) {
                child.ended = true;  // not our child any more: nothing to wait for
            }
        }
        g_unlimited_waits.fetch_sub(1);
    } else {
        // about 10.5 s in all for the encoder to finish its file
        for (int waited = 0; !child_has_ended(child) && waited < 10500; waited += 10)
            sleep_ms(10);
    }
    bool ok;
    if (!child_has_ended(child)) {
        // the group goes too, so nothing the child started stays behind
        ::kill(-child.pid, SIGKILL);
        int status;
        ::waitpid(child.pid, &status, 0);
        std::fprintf(stderr, "Could not close child process.\n");
        ok = false;
    } else {
        ok = child.code == 0;  // a failed encoder is not a finished file
        std::optional<ReportText> report;  // a child that failed has the last word
        if (ok)
            report.emplace();
        std::fprintf(stderr, "child process closed (%d)\n", child.code);
    }
    pid_t group = child.pid;
    g_pipe_group.compare_exchange_strong(group, 0);
    child.forget();
    return ok;
}

namespace {

// Waits about 10.5 s for the child, then kills it with its group; reaps it either way.
void end_quietly(ChildProcess& child)
{
    for (int waited = 0; !child_has_ended(child) && waited < 10500; waited += 10)
        sleep_ms(10);
    if (!child_has_ended(child)) {
        ::kill(-child.pid, SIGKILL);
        int status;
        ::waitpid(child.pid, &status, 0);
    }
    pid_t group = child.pid;
    g_pipe_group.compare_exchange_strong(group, 0);
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        release();
        pid = other.pid;
        ended = other.ended;
        code = other.code;
        other.forget();
    }
    return *this;
}

void ChildProcess::release() noexcept
{
    if (pid >= 0 && !ended)
        end_quietly(*this);
    forget();
}

bool waiting_for_child_end() { return g_unlimited_waits.load() > 0; }

void kill_pipe_child_group()
{
    if (pid_t group = g_pipe_group.load(); group > 0)
        ::kill(-group, SIGKILL);
}

bool run_command(const std::vector<std::string>& words, bool own_session)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (own_session)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const bool ok = spawn(words, &actions, own_session ? Detach::session : Detach::none, pid) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (ok) {
        std::lock_guard<std::mutex> lk(g_commands_mutex);
        g_commands.push_back({pid, !own_session});
    }
    return ok;
}

int reap_commands()
{
    std::lock_guard<std::mutex> lk(g_commands_mutex);
    int failed = 0;
    // in the order they were started
    for (size_t i = 0; i < g_commands.size();) {
        int status = 0;
        const pid_t got = ::waitpid(g_commands[i].pid, &status, WNOHANG);
        if (got == 0) {
            ++i;
            continue;
        }
        if (got == g_commands[i].pid && g_commands[i].waited) {
            if (const int code = exit_code(status); code != 0) {
                std::fprintf(stderr, "command exited with status %d\n", code);
                ++failed;
            }
        }
        g_commands.erase(g_commands.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return failed;
}

bool commands_waited_for()
{
    std::lock_guard<std::mutex> lk(g_commands_mutex);
    for (const Command& command : g_commands)
        if (command.waited)
            return true;
    return false;
}

void track_pipe_child(int write_fd, ChildProcess* child)
{
    std::lock_guard<std::mutex> lk(g_pipe_mutex);
    g_pipe_fd = write_fd;
    g_pipe_child = child;
}

void interrupt_close_pipe_child()
{
    std::lock_guard<std::mutex> lk(g_pipe_mutex);
    if (!g_pipe_child || g_pipe_fd < 0)
        return;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup3(null_fd, g_pipe_fd, O_CLOEXEC);
        ::close(null_fd);
    }
    close_child(*g_pipe_child, true, ChildWait::limited);
}
