#include "run/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "io/wave_header.h"
#include "io/waveout.h"

namespace {

struct TrackedOutput {
    bool active = false;
    int fd = -1;
    bool is_file = false;
    WaveFormat fmt;
    bool extra = false;
    uint64_t head_bytes = 0;
    uint64_t sample_bytes = 0;
};

std::mutex g_track_mutex;
TrackedOutput g_track;
std::atomic<InterruptChildClose> g_child_close{nullptr};

// Rewrites offsets 0 to 43 (or 63) of the tracked file with the frames written so far. A
// positioned write leaves the file offset that the main thread writes at untouched.
void complete_header()
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    const TrackedOutput& t = g_track;
    if (!t.active || !t.is_file || t.fd < 0)
        return;
    uint64_t samples = t.sample_bytes;
    if (t.fmt.block_align > 0)
        samples -= samples % t.fmt.block_align;
    uint8_t header[64];
    size_t len = build_wave_header(header, t.fmt, t.head_bytes + samples, t.extra);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(t.fd, header + done, len - done, static_cast<off_t>(done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

void* interrupt_main(void*)
{
    sigset_t set;
    interrupt_signal_set(&set);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    interrupt_finish_run();

    // end the process the way the signal itself would have
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);
}

}  // namespace

void interrupt_signal_set(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
}

void interrupt_finish_run()
{
    waveout_close(true);
    if (InterruptChildClose fn = g_child_close.load())
        fn();
    complete_header();
    std::fprintf(stderr, "\nstop (tonekit)\n");
}

void install_signal_handling()
{
    static std::once_flag once;
    std::call_once(once, [] {
        signal(SIGPIPE, SIG_IGN);
        sigset_t set;
        interrupt_signal_set(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, interrupt_main, nullptr) == 0)
            pthread_detach(thread);
    });
}

void set_interrupt_child_close(InterruptChildClose fn) { g_child_close.store(fn); }

void interrupt_track_output(int fd, bool is_file, const WaveFormat& fmt, bool extra, uint64_t head_bytes)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track.active = true;
    g_track.fd = fd;
    g_track.is_file = is_file;
    g_track.fmt = fmt;
    g_track.extra = extra;
    g_track.head_bytes = head_bytes;
    g_track.sample_bytes = 0;
}

void interrupt_note_written(uint64_t sample_bytes)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track.sample_bytes = sample_bytes;
}

void interrupt_untrack_output()
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track = TrackedOutput{};
}
