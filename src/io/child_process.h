// Child processes: the encoder that reads the output through a pipe, and the commands started
// after each finished output file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ChildProcess {
    pid_t pid = -1;     // -1: no child
    bool ended = false; // reaped already; `code` holds its exit code
    int code = 0;       // exit status, or 128 + signal number
};

// Starts `words` (program and arguments, found on PATH) with the read end of a new pipe on its
// standard input; the write end, close-on-exec, goes to `write_fd`. The pipe buffer is set to
// `pipebuf_bytes` where the system allows it. On failure `error` holds the complete text.
bool start_pipe(const std::vector<std::string>& words, uint32_t pipebuf_bytes, int& write_fd, ChildProcess& child,
                std::string& error);

// True when the child is no longer running (it is reaped then).
bool child_has_ended(ChildProcess& child);

// Called after the pipe's write end was closed: waits until the child has ended, at most about
// 10.5 s, then kills it ("Could not close child process.\n"). An ended child prints
// "child process closed (%d)\n" and succeeds only with exit code 0. Without a child or without
// `pipe`: success, nothing printed. The record is empty afterwards.
bool close_child(ChildProcess& child, bool pipe);

// Starts a command without waiting for it: with `own_session` in a session of its own with
// standard input from /dev/null, otherwise in tonekit2's session and process group. No
// descriptor of tonekit2 reaches it. False when it could not be started.
bool run_command(const std::vector<std::string>& words, bool own_session);

// Reaps the commands of run_command that have ended.
void reap_commands();

// The pipe child of the output, for the interrupt: it puts /dev/null over the write end (so the
// encoder sees the end of its input and later writes go nowhere), then closes the child.
void track_pipe_child(int write_fd, ChildProcess* child);
void interrupt_close_pipe_child();
