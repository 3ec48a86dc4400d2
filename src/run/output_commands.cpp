#include "run/output_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include "io/child_process.h"
#include "io/command_template.h"
#include "io/message_filter.h"
#include "run/interrupt.h"
#include "run/run_state.h"

namespace {

void set_output_times(const Config& c)
{
    const RunState& s = g_run_state;
    // a stream other than a pipe has no file of its own to date
    if (!c.run.timestamp || c.run.input_nosignal || !s.set_times || c.output_path == "null" ||
        (c.run.output_stream && !c.run.pipeout))
        return;
    timespec times[2] = {s.output_atime, s.output_mtime};
    utimensat(AT_FDCWD, c.output_path.c_str(), times, 0);
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

bool finish_output_child(Config& c, Sink& out, bool at_split)
{
    const RunOptions& r = c.run;
    const bool ok = close_child(out.child, out.is_pipe, ChildWait::until_end);
    if (!ok)
        return false;
    set_output_times(c);
    if (r.exec && r.output_name != "null") {
        {
            const ReportText report;
            std::fprintf(stderr, at_split ? "\nexecute: %s\n" : "execute: %s\n", r.exec_command.c_str());
        }
        if (!run_command(r.exec_words, r.exec_window)) {
            std::fprintf(stderr, "Could not execute %s.\n", r.exec_command.c_str());
            g_run_state.command_failed = true;
        }
    }
    if (reap_commands() > 0)
        g_run_state.command_failed = true;
    return true;
}

bool wait_for_commands()
{
    bool ok = reap_commands() == 0;
    while (commands_waited_for() && !interrupt_stop_requested()) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        if (reap_commands() > 0)
            ok = false;
    }
    return ok;
}
