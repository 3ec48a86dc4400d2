#include "run/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "io/child_process.h"

namespace {

// The output an interrupt ends (null: none), and the gate of a WAVE file's writes.
std::mutex g_track_mutex;
Sink* g_track = nullptr;
WriteGate g_gate;
std::atomic<InterruptDeviceClose> g_device_close{nullptr};
std::atomic<InterruptChildClose> g_child_close{nullptr};

// The stop handed to the block loop: the signal, the wake-up pipe whose read end becomes
// readable with it, whether the loop takes a stop at all, and which thread ends the process
// (0 none yet, 1 the loop's thread, 2 the interrupt thread).
std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_loop_listening{false};
std::atomic<int> g_ending{0};
// A second signal, noted before it kills anything: whichever thread ends the process then ends
// it by this one.
std::atomic<int> g_second_signal{0};
int g_wake[2] = {-1, -1};

// How long the loop may take to write what it holds and close its output before the
// interrupt thread ends the run itself (time the loop spends waiting for its encoder to finish
// the file does not count); a second signal cuts it short.
constexpr int kLoopGraceSeconds = 20;

// Leaves the tracked output valid for the frames written so far.
void complete_header()
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    if (g_track)
        g_track->end_from_other_thread();
}

void close_device()
{
    if (InterruptDeviceClose fn = g_device_close.load())
        fn();
}

// The signal that ends the process: the second one once it came, else the first.
int ending_signal()
{
    const int second = g_second_signal.load();
    return second != 0 ? second : g_stop_signal.load();
}

// Ends the process the way the signal itself would have.
[[noreturn]] void die_by(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);
}

// Whoever comes first ends the process; the other thread waits for that.
void claim_ending(int who)
{
    int none = 0;
    if (!g_ending.compare_exchange_strong(none, who))
        for (;;)
            pause();
}

void sleep_50ms()
{
    timespec t{0, 50 * 1000 * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Ends the run after the first signal: the sound device stops at once (nothing waits for a
// device that stopped taking frames); a listening block loop gets the grace time to write what
// it holds and end the run itself, then this thread does what is left and ends the process.
void* finish_main(void*)
{
    close_device();
    if (g_loop_listening.load()) {
        for (int left = kLoopGraceSeconds * 20; left > 0;) {
            sleep_50ms();
            if (!waiting_for_child_end())
                --left;
        }
    }
    claim_ending(2);
    interrupt_finish_run();
    die_by(ending_signal());
}

// Takes the first signal and hands the stop to the finishing thread; a second signal ends the
// run at once: the encoder's process group is killed, a file output gets its header.
void* interrupt_main(void*)
{
    sigset_t set;
    interrupt_signal_set(&set);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // Noted first: a loop that stops listening right now still sees it and ends by it.
    g_stop_signal.store(sig);
    if (g_loop_listening.load() && g_wake[1] >= 0) {
        const char byte = 1;
        ssize_t n = ::write(g_wake[1], &byte, 1);
        (void)n;
    }
    pthread_t finisher;
    if (pthread_create(&finisher, nullptr, finish_main, nullptr) != 0)
        finish_main(nullptr);
    pthread_detach(finisher);
    while (sigwait(&set, &sig) != 0) {
    }
    g_second_signal.store(sig);
    kill_pipe_child_group();
    complete_header();
    die_by(sig);
}

}  // namespace

void interrupt_finish_run()
{
    close_device();
    if (InterruptChildClose fn = g_child_close.load())
        fn();
    complete_header();
    std::fprintf(stderr, "\nstop (tonekit)\n");
}

void install_signal_handling()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // a pipe whose reader ended and a write past the file size limit fail with EPIPE and
        // EFBIG, which the writer reports, instead of killing the process
        signal(SIGPIPE, SIG_IGN);
        signal(SIGXFSZ, SIG_IGN);
        sigset_t set;
        interrupt_signal_set(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            g_wake[0] = g_wake[1] = -1;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, interrupt_main, nullptr) == 0)
            pthread_detach(thread);
    });
}

void set_interrupt_device_close(InterruptDeviceClose fn) { g_device_close.store(fn); }

void set_interrupt_child_close(InterruptChildClose fn) { g_child_close.store(fn); }

void interrupt_track_output(Sink& sink)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_gate.open();
    g_track = &sink;
    if (sink.kind() == SinkKind::wave_file)
        sink.gate = &g_gate;
}

void interrupt_untrack_output()
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track = nullptr;
}

void interrupt_loop_listening(bool on) { g_loop_listening.store(on); }

int interrupt_wake_fd() { return g_wake[0]; }

bool interrupt_stop_requested() { return g_stop_signal.load() != 0; }

void interrupt_end_run()
{
    claim_ending(1);
    std::fprintf(stderr, "\nstop (tonekit)\n");
    die_by(ending_signal());
}
