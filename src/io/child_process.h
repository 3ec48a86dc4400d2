// Child processes: the encoder that reads the output through a pipe, and the commands started
// after each finished output file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/fd_io.h"

// A child process of the pipe output: a move-only owner. close_child ends it the way the run
// asks; a child still held when its owner is destroyed or given another is released there: it is
// waited for as close_child's limited wait does and killed with its group if it does not end, so
// that no child is left behind unreaped.
struct ChildProcess {
    pid_t pid = -1;     // -1: no child
    bool ended = false; // reaped already; `code` holds its exit code
    int code = 0;       // exit status, or 128 + signal number

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept : pid(other.pid), ended(other.ended), code(other.code)
    {
        other.forget();
    }
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { release(); }

    // Lets the record go without touching the process (it was reaped, or is someone else's).
    void forget()
    {
        pid = -1;
        ended = false;
        code = 0;
    }

private:
    void release() noexcept;
};

// Starts `words` (program and arguments, found on PATH) in a process group of its own, so that
// an interrupt sent to tonekit2's group does not reach it, with the read end of a new pipe on its
// standard input; the write end, close-on-exec, goes to `write_fd` (its owner). The pipe buffer is set to
// `pipebuf_bytes` where the system allows it. On failure `error` holds the complete text, which
// names the command and the reason.
bool start_pipe(const std::vector<std::string>& words, uint32_t pipebuf_bytes, FileDescriptor& write_fd,
                ChildProcess& child, std::string& error);

// True when the child is no longer running (it is reaped then).
bool child_has_ended(ChildProcess& child);

// How long close_child waits for the child after its input ended: until it ends by itself (an
// encoder finishing its file; a second interrupt ends the run meanwhile), or about 10.5 s.
enum class ChildWait { until_end, limited };

// Called after the pipe's write end was closed: waits for the child as `wait` says; a child
// still running after the limited wait is killed with its whole process group ("Could not close
// child process.\n"). An ended child prints "child process closed (%d)\n" and succeeds only
// with exit code 0. Without a child or without `pipe`: success, nothing printed. The record is
// empty afterwards.
bool close_child(ChildProcess& child, bool pipe, ChildWait wait);

// True while close_child waits for a child without a time limit.
bool waiting_for_child_end();

// Kills the process group of the pipe's child (the encoder and whatever it started) at once;
// nothing when no pipe child runs. Safe from any thread at any time.
void kill_pipe_child_group();

// Starts a command without waiting for it: with `own_session` in a session of its own with
// standard input from /dev/null, otherwise in tonekit2's session and process group, where its
// exit code is reaped later and counts (reap_commands). No descriptor of tonekit2 reaches it.
// False when it could not be started.
bool run_command(const std::vector<std::string>& words, bool own_session);

// Reaps the commands of run_command that have ended. One of tonekit2's own session that ended
// with an exit code other than 0 (128 + signal number for a signal) prints "command exited with
// status %d\n"; returns how many did.
int reap_commands();

// True while a command of tonekit2's own session has not been reaped.
bool commands_waited_for();

// The pipe child of the output, for the interrupt: it puts /dev/null over the write end (so the
// encoder sees the end of its input and later writes go nowhere), then closes the child with the
// limited wait (a write that still holds the pipe keeps the end of input from the encoder).
void track_pipe_child(int write_fd, ChildProcess* child);
void interrupt_close_pipe_child();
