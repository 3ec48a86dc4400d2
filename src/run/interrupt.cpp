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
#include "io/wave_header.h"

namespace {

struct TrackedOutput {
    bool active = false;
    int fd = -1;
    bool is_file = false;
    WaveFileHeader header;
    uint64_t sample_bytes = 0;
    bool finished = false;             // sample_bytes is what the file holds
    SoundFileOutput* sound = nullptr;  // a FLAC or AIFF file: its encoder writes its header
};

std::mutex g_track_mutex;
TrackedOutput g_track;
// The gate of the tracked WAVE file's writes. How long the interrupt thread waits for the writes
// under way (a file system that hangs must not hold the end of the process for ever).
WriteGate g_gate;
constexpr std::chrono::milliseconds kWriteWait{2000};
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

// Leaves the tracked file valid for the frames written so far. A WAVE file's writes are stopped
// first (the threads writing it wait at its gate until the process ends); it announces the head
// space and the whole frames behind it. The file's own size tells them (the count the main
// thread noted lags behind a write that went on behind the computation); a file whose samples
// are all written may hold its pad byte already, so the noted count tells them then. A part
// frame at the end is cut off when no write is under way any more. The header's positioned
// writes leave the file offset untouched. A FLAC or AIFF file is ended by its encoder once the
// main thread is out of it.
void complete_header()
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    const TrackedOutput& t = g_track;
    if (t.active && t.sound) {
        t.sound->end_from_other_thread();
        return;
    }
    if (!t.active || !t.is_file || t.fd < 0)
        return;
    const bool settled = g_gate.shut(kWriteWait);
    const uint64_t header_len = t.header.length();
    struct stat st;
    if (t.finished || ::fstat(t.fd, &st) != 0) {
        t.header.end(t.fd, t.header.whole_frames(t.header.head_bytes() + t.sample_bytes), false);
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t body = t.header.whole_frames(size > header_len ? size - header_len : 0);
    t.header.end(t.fd, body, settled && size > header_len + body);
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

WriteGate* interrupt_track_output(int fd, bool is_file, const WaveFileHeader& header)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_gate.open();
    g_track = TrackedOutput{};
    g_track.active = true;
    g_track.fd = fd;
    g_track.is_file = is_file;
    g_track.header = header;
    g_track.sample_bytes = 0;
    return &g_gate;
}

void interrupt_track_sound_output(SoundFileOutput& sound)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track = TrackedOutput{};
    g_track.active = true;
    g_track.sound = &sound;
}

void interrupt_note_written(uint64_t sample_bytes)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track.sample_bytes = sample_bytes;
}

void interrupt_note_finished(uint64_t sample_bytes)
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track.sample_bytes = sample_bytes;
    g_track.finished = true;
}

void interrupt_untrack_output()
{
    std::lock_guard<std::mutex> lk(g_track_mutex);
    g_track = TrackedOutput{};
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
