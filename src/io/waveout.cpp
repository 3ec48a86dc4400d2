#include "io/waveout.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef TONEKIT2_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include "io/interrupt_signals.h"
#include "io/message_filter.h"
#include "io/sample_codec.h"

namespace {

unsigned kind_bytes(SampleKind k)
{
    switch (k) {
    case SampleKind::u8: return 1;
    case SampleKind::s16: return 2;
    case SampleKind::s24: return 3;
    case SampleKind::s32: return 4;
    case SampleKind::f32: return 4;
    case SampleKind::f64: return 8;
    case SampleKind::none: break;
    }
    return 1;
}

// Frames converted per step when the device takes another layout than the output's.
constexpr size_t kConvertFrames = 1024;

// Reads `n` samples of layout `k` as doubles scaled to plus or minus 1.0.
void samples_to_double(const uint8_t* p, SampleKind k, size_t n, double* out)
{
    switch (k) {
    case SampleKind::u8:
        for (size_t i = 0; i < n; ++i)
            out[i] = (static_cast<int>(p[i]) - 128) / 128.0;
        break;
    case SampleKind::s16:
        for (size_t i = 0; i < n; ++i) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out[i] = v / 32768.0;
        }
        break;
    case SampleKind::s24:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* s = p + 3 * i;
            uint32_t u = (static_cast<uint32_t>(s[0]) << 8) | (static_cast<uint32_t>(s[1]) << 16) |
                         (static_cast<uint32_t>(s[2]) << 24);
            out[i] = static_cast<int32_t>(u) / 2147483648.0;
        }
        break;
    case SampleKind::s32:
        for (size_t i = 0; i < n; ++i) {
            int32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            out[i] = v / 2147483648.0;
        }
        break;
    case SampleKind::f32:
        for (size_t i = 0; i < n; ++i) {
            float v;
            std::memcpy(&v, p + 4 * i, 4);
            out[i] = v;
        }
        break;
    case SampleKind::f64:
        std::memcpy(out, p, n * 8);
        break;
    case SampleKind::none:
        break;
    }
}

// Integer of `bits` bits nearest to x (plus or minus 1.0 full scale), clamped to the range.
int64_t to_int(double x, int bits)
{
    double top = std::ldexp(1.0, bits - 1);
    double y = std::nearbyint(x * top);
    if (!(y > -top))
        return static_cast<int64_t>(-top);
    if (y > top - 1.0)
        return static_cast<int64_t>(top - 1.0);
    return static_cast<int64_t>(y);
}

void double_to_samples(const double* in, size_t n, SampleKind k, uint8_t* p)
{
    switch (k) {
    case SampleKind::u8:
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(to_int(in[i], 8) + 128);
        break;
    case SampleKind::s16:
        for (size_t i = 0; i < n; ++i) {
            int16_t v = static_cast<int16_t>(to_int(in[i], 16));
            std::memcpy(p + 2 * i, &v, 2);
        }
        break;
    case SampleKind::s24:
        for (size_t i = 0; i < n; ++i) {
            uint32_t u = static_cast<uint32_t>(to_int(in[i], 24));
            p[3 * i] = static_cast<uint8_t>(u);
            p[3 * i + 1] = static_cast<uint8_t>(u >> 8);
            p[3 * i + 2] = static_cast<uint8_t>(u >> 16);
        }
        break;
    case SampleKind::s32:
        for (size_t i = 0; i < n; ++i) {
            int32_t v = static_cast<int32_t>(to_int(in[i], 32));
            std::memcpy(p + 4 * i, &v, 4);
        }
        break;
    case SampleKind::f32:
        for (size_t i = 0; i < n; ++i) {
            float v = static_cast<float>(in[i]);
            std::memcpy(p + 4 * i, &v, 4);
        }
        break;
    case SampleKind::f64:
        std::memcpy(p, in, n * 8);
        break;
    case SampleKind::none:
        break;
    }
}

// ---- the ALSA side: open with a layout the PCM takes, play frames, finish ----

#ifdef TONEKIT2_HAVE_ALSA

snd_pcm_t* g_pcm = nullptr;

snd_pcm_format_t alsa_format(SampleKind k)
{
    switch (k) {
    case SampleKind::u8: return SND_PCM_FORMAT_U8;
    case SampleKind::s16: return SND_PCM_FORMAT_S16_LE;
    case SampleKind::s24: return SND_PCM_FORMAT_S24_3LE;
    case SampleKind::s32: return SND_PCM_FORMAT_S32_LE;
    case SampleKind::f32: return SND_PCM_FORMAT_FLOAT_LE;
    case SampleKind::f64: return SND_PCM_FORMAT_FLOAT64_LE;
    case SampleKind::none: break;
    }
    return SND_PCM_FORMAT_S16_LE;
}

// libasound reports its own failures on standard error; the program prints its own messages.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Opens the PCM and fixes its parameters; `dev` gets the layout chosen: the output's own when the
// PCM takes it, else the first of a few common layouts that it takes.
bool backend_open(int device, const WaveFormat& fmt, SampleKind src, SampleKind& dev)
{
    static std::once_flag quiet_once;
    std::call_once(quiet_once, [] { snd_lib_error_set_handler(quiet_alsa); });

    char name[32];
    if (device == -1)
        std::snprintf(name, sizeof name, "default");
    else if (device >= 0)
        std::snprintf(name, sizeof name, "plughw:%d", device);
    else
        return false;

    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;

    const SampleKind float_first[] = {src, SampleKind::f32, SampleKind::s32, SampleKind::s16};
    const SampleKind int_first[] = {src, SampleKind::s32, SampleKind::f32, SampleKind::s16};
    const SampleKind* candidates = src == SampleKind::f32 || src == SampleKind::f64 ? float_first : int_first;

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    bool ok = snd_pcm_hw_params_malloc(&hw) == 0 && snd_pcm_sw_params_malloc(&sw) == 0;
    bool chosen = false;
    for (int i = 0; ok && i < 4 && !chosen; ++i) {
        ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
             snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0;
        if (ok && snd_pcm_hw_params_test_format(pcm, hw, alsa_format(candidates[i])) == 0) {
            dev = candidates[i];
            chosen = true;
        }
    }
    ok = ok && chosen && snd_pcm_hw_params_set_format(pcm, hw, alsa_format(dev)) == 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, fmt.channels) == 0 &&
         snd_pcm_hw_params_set_rate(pcm, hw, fmt.sample_rate, 0) == 0;
    if (ok) {
        // about half a second of ring, refilled in tenths; a device that wants otherwise may differ
        unsigned buffer_us = 500000, period_us = 100000;
        snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
        snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
        ok = snd_pcm_hw_params(pcm, hw) == 0;
    }
    if (ok) {
        snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
        snd_pcm_get_params(pcm, &buffer_frames, &period_frames);
        // start once the ring is full, so a slow first block does not underrun at once
        if (snd_pcm_sw_params_current(pcm, sw) == 0) {
            snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer_frames);
            snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames);
            snd_pcm_sw_params(pcm, sw);
        }
    }
    if (hw)
        snd_pcm_hw_params_free(hw);
    if (sw)
        snd_pcm_sw_params_free(sw);
    if (!ok) {
        snd_pcm_close(pcm);
        return false;
    }
    g_pcm = pcm;
    return true;
}

// Writes `frames` frames, waiting for room in 50 ms steps; returns early when `stop` is set.
// False when the PCM failed beyond recovery.
bool backend_play(const uint8_t* p, size_t frames, size_t frame_bytes, const std::atomic<bool>& stop)
{
    while (frames > 0) {
        if (stop.load())
            return true;
        snd_pcm_sframes_t r = snd_pcm_writei(g_pcm, p, frames);
        if (r == -EAGAIN || r == 0) {
            int w = snd_pcm_wait(g_pcm, 50);
            if (w < 0 && snd_pcm_recover(g_pcm, w, 1) < 0)
                return false;
            continue;
        }
        if (r < 0) {
            if (snd_pcm_recover(g_pcm, static_cast<int>(r), 1) < 0)
                return false;
            continue;
        }
        p += static_cast<size_t>(r) * frame_bytes;
        frames -= static_cast<size_t>(r);
    }
    return true;
}

// Plays what the PCM holds to the end (`drain`) or drops it, then closes; 0 or a negative error.
int backend_finish(bool drain)
{
    if (drain) {
        snd_pcm_nonblock(g_pcm, 0);
        snd_pcm_drain(g_pcm);
    } else {
        snd_pcm_drop(g_pcm);
    }
    int rc = snd_pcm_close(g_pcm);
    g_pcm = nullptr;
    return rc < 0 ? rc : 0;
}

#else

bool backend_open(int, const WaveFormat&, SampleKind, SampleKind&) { return false; }
bool backend_play(const uint8_t*, size_t, size_t, const std::atomic<bool>&) { return true; }
int backend_finish(bool) { return 0; }

#endif

// ---- the device: two buffers, a playback thread standing for the callback, the hand-over lock ----

enum { kOpening = 0, kRunning = 1, kClosed = 3 };
enum class CloseRequest { none, drain, drop };

struct Device {
    bool open = false;
    int id = -1;
    SampleKind src = SampleKind::s16, dev = SampleKind::s16;
    unsigned channels = 1;
    size_t src_frame = 1, dev_frame = 1;

    uint8_t* memory = nullptr;  // both buffers, then the conversion areas
    uint8_t* data[2] = {nullptr, nullptr};
    size_t size = 0;            // bytes of one buffer
    size_t length[2] = {0, 0};  // bytes handed over in each buffer
    std::atomic<bool> busy[2];
    int next = 0;               // buffer to fill next
    int last = -1;              // buffer handed over last
    double* convert_in = nullptr;
    uint8_t* convert_out = nullptr;

    std::atomic<int> state{kClosed};  // written by the playback thread
    pthread_t player{};
    std::mutex m;                   // guards queued, close_request, left_behind
    std::condition_variable cv;
    bool queued[2] = {false, false};
    CloseRequest close_request = CloseRequest::none;
    // Set by an immediate close before it waits for anything; every wait of the device tests it.
    std::atomic<bool> stop_now{false};
    // The close gave up on a playback thread stuck inside the PCM; it frees the buffers itself.
    bool left_behind = false;
    int close_result = 0;
};

// Lives for the whole process: the interrupt thread may reach it at any time.
Device& device()
{
    static Device* d = new Device;
    return *d;
}

// The hand-over lock (count 1). It is never destroyed, so a late caller cannot meet a dead one.
sem_t& handover_lock()
{
    static sem_t* s = [] {
        sem_t* p = new sem_t;
        sem_init(p, 0, 1);
        return p;
    }();
    return *s;
}

void sleep_50ms()
{
    timespec ts{0, 50 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void lock_wait()
{
    while (sem_wait(&handover_lock()) != 0 && errno == EINTR) {
    }
}

// Takes the lock within 50 ms. Polled with sem_trywait rather than waited for with
// sem_clockwait, which the thread sanitizer does not know (it would miss the order the lock
// gives); the lock is free at once but while a close holds it.
bool lock_wait_50ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadline = now.tv_sec * int64_t{1000000000} + now.tv_nsec + int64_t{50} * 1000 * 1000;
    for (;;) {
        if (sem_trywait(&handover_lock()) == 0)
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec * int64_t{1000000000} + now.tv_nsec >= deadline)
            return false;
        timespec step{0, 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

void lock_release() { sem_post(&handover_lock()); }

// Steps of 50 ms that a stopping close waits for the lock and for the playback thread.
constexpr int kStopLockSteps = 100;
constexpr int kStopPlayerSteps = 50;

// Takes the hand-over lock for a close: without a limit, but once the stop flag is set for at
// most 5 s (a holder stuck opening a device that never answers does not let it go).
bool lock_wait_closing(const Device& d)
{
    for (int k = 0; !lock_wait_50ms();)
        if (d.stop_now.load() && ++k >= kStopLockSteps)
            return false;
    return true;
}

// Waits for the playback thread to close the PCM: without a limit while the queued audio plays,
// but once the stop flag is set for at most 2.5 s (a PCM that stopped taking frames may keep it
// in a write that nothing ends).
bool wait_player_closed(const Device& d)
{
    for (int k = 0; d.state.load() != kClosed;) {
        if (d.stop_now.load() && ++k > kStopPlayerSteps)
            return false;
        sleep_50ms();
    }
    return true;
}

void free_buffers(Device& d)
{
    std::free(d.memory);
    d.memory = nullptr;
    d.data[0] = d.data[1] = nullptr;
    d.convert_in = nullptr;
    d.convert_out = nullptr;
}

// Plays one handed-over buffer, converting it first when the device takes another layout.
bool play_buffer(Device& d, int i)
{
    size_t frames = d.length[i] / d.src_frame;
    if (d.src == d.dev)
        return backend_play(d.data[i], frames, d.dev_frame, d.stop_now);
    const uint8_t* p = d.data[i];
    while (frames > 0 && !d.stop_now.load()) {
        size_t n = frames < kConvertFrames ? frames : kConvertFrames;
        samples_to_double(p, d.src, n * d.channels, d.convert_in);
        double_to_samples(d.convert_in, n * d.channels, d.dev, d.convert_out);
        if (!backend_play(d.convert_out, n, d.dev_frame, d.stop_now))
            return false;
        p += n * d.src_frame;
        frames -= n;
    }
    return true;
}

// The playback thread: plays the buffers in hand-over order and clears each one's busy flag once
// played; at the close request it drains or drops, closes the PCM and sets the state word to 3.
void* player_main(void*)
{
    sigset_t set;
    interrupt_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    Device& d = device();
    d.state.store(kRunning);
    bool failed = false;
    int i = 0;
    std::unique_lock<std::mutex> lk(d.m);
    for (;;) {
        d.cv.wait(lk, [&] { return d.queued[i] || d.close_request != CloseRequest::none; });
        if (d.close_request == CloseRequest::drop || !d.queued[i])
            break;
        lk.unlock();
        // after a failure of the PCM the buffers are still given back, so no writer waits forever
        if (!failed)
            failed = !play_buffer(d, i);
        lk.lock();
        d.queued[i] = false;
        d.busy[i].store(false);
        i ^= 1;
    }
    bool drain = d.close_request == CloseRequest::drain && !failed && !d.stop_now.load();
    lk.unlock();
    d.close_result = backend_finish(drain);
    lk.lock();
    if (d.left_behind) {
        free_buffers(d);
        d.left_behind = false;
    }
    d.state.store(kClosed);
    return nullptr;
}

// Copies (or, for null `bytes`, fills with silence) up to one buffer and hands it over; returns
// the bytes taken. Runs under the hand-over lock.
size_t hand_over(Device& d, const uint8_t* bytes, size_t count)
{
    size_t n = count < d.size ? count : d.size;
    n -= n % d.src_frame;
    if (n == 0)
        return 0;
    int i = d.next;
    while (d.busy[i].load()) {
        if (d.stop_now.load())
            return 0;
        sleep_50ms();
    }
    if (bytes)
        std::memcpy(d.data[i], bytes, n);
    else
        std::memset(d.data[i], d.src == SampleKind::u8 ? 128 : 0, n);
    d.length[i] = n;
    d.busy[i].store(true);  // set before the hand-over, so its clearing cannot be missed
    {
        std::lock_guard<std::mutex> lk(d.m);
        d.queued[i] = true;
    }
    d.cv.notify_one();
    d.last = i;
    d.next = i ^ 1;
    return n;
}

void write_bytes(const uint8_t* bytes, size_t count)
{
    if (!lock_wait_50ms())
        return;
    Device& d = device();
    if (d.open && d.state.load() == kRunning) {
        while (count > 0) {
            size_t n = hand_over(d, bytes, count);
            if (n == 0)
                break;
            count -= n;
            if (bytes)
                bytes += n;
        }
    }
    lock_release();
}

}  // namespace

bool waveout_open(int device_id, const WaveFormat& fmt, size_t buffer_bytes)
{
    lock_wait();
    Device& d = device();
    if (d.open || d.state.load() != kClosed) {  // open, or a closed one's thread still in the PCM
        lock_release();
        return false;
    }
    d.src = sample_kind(fmt);
    if (d.src == SampleKind::none) {  // the format check lets no such output format through
        std::fprintf(stderr, "Could not open wave device(ID = %d)\n", device_id);
        lock_release();
        return false;
    }
    d.channels = fmt.channels ? fmt.channels : 1;
    d.src_frame = kind_bytes(d.src) * d.channels;

    // two buffers of the given size; behind them room to convert kConvertFrames frames
    size_t size = buffer_bytes < d.src_frame ? d.src_frame : buffer_bytes;
    size_t conv_in = kConvertFrames * d.channels * sizeof(double);
    size_t conv_out = kConvertFrames * d.channels * 8;
    d.memory = static_cast<uint8_t*>(std::malloc(2 * size + 8 + conv_in + conv_out));
    if (!d.memory) {
        std::fprintf(stderr, "Could not allocate memory.");
        lock_release();
        return false;
    }
    d.size = size;
    d.data[0] = d.memory;
    d.data[1] = d.memory + size;
    d.convert_in = reinterpret_cast<double*>(d.memory + 2 * size + (8 - (2 * size) % 8) % 8);
    d.convert_out = reinterpret_cast<uint8_t*>(d.convert_in) + conv_in;

    d.state.store(kOpening);
    if (!backend_open(device_id, fmt, d.src, d.dev)) {
        d.state.store(kClosed);
        std::fprintf(stderr, "Could not open wave device(ID = %d)\n", device_id);
        free_buffers(d);
        lock_release();
        return false;
    }
    d.dev_frame = kind_bytes(d.dev) * d.channels;
    d.busy[0].store(false);
    d.busy[1].store(false);
    d.queued[0] = d.queued[1] = false;
    d.length[0] = d.length[1] = 0;
    d.next = 0;
    d.last = -1;
    d.close_request = CloseRequest::none;
    d.stop_now.store(false);
    d.close_result = 0;
    if (pthread_create(&d.player, nullptr, player_main, nullptr) != 0) {
        backend_finish(false);
        d.state.store(kClosed);
        std::fprintf(stderr, "Could not open wave device(ID = %d)\n", device_id);
        free_buffers(d);
        lock_release();
        return false;
    }
    for (int k = 0; k < 50 && d.state.load() != kRunning; ++k)
        sleep_50ms();
    d.open = true;
    d.id = device_id;
    {
        const ReportText report;
        std::fprintf(stderr, "\nopen wave device: device ID = %d\n", device_id);
    }
    lock_release();
    return true;
}

void waveout_write(const uint8_t* bytes, size_t count)
{
    if (bytes)
        write_bytes(bytes, count);
}

void waveout_write_silence(size_t count) { write_bytes(nullptr, count); }

void waveout_close(bool immediate)
{
    Device& d = device();
    // set before anything waits, so that no wait outlasts a device that stopped taking frames
    if (immediate)
        d.stop_now.store(true);
    if (!lock_wait_closing(d))
        return;
    if (!d.open) {
        lock_release();
        return;
    }
    if (immediate)
        d.stop_now.store(true);  // an open in between started afresh
    if (d.last >= 0) {
        while (d.busy[d.last].load() && !d.stop_now.load())
            sleep_50ms();
    }
    {
        std::lock_guard<std::mutex> lk(d.m);
        d.close_request = d.stop_now.load() ? CloseRequest::drop : CloseRequest::drain;
    }
    d.cv.notify_one();
    bool closed = wait_player_closed(d);
    if (!closed) {
        std::lock_guard<std::mutex> lk(d.m);
        closed = d.state.load() == kClosed;
        d.left_behind = !closed;
    }
    if (closed) {
        pthread_join(d.player, nullptr);
        free_buffers(d);
    } else {
        pthread_detach(d.player);
    }
    if (!closed || d.close_result < 0)
        std::fprintf(stderr, "\n\nCould not close wave device.");
    else {
        const ReportText report;
        std::fprintf(stderr, "close wave device\n");
    }
    d.open = false;
    // Once closed, the lock is free again: later writes and closes find no device and do nothing.
    lock_release();
}

void waveout_close_immediately() { waveout_close(true); }

bool WaveoutDevice::open(int device, const WaveFormat& fmt, size_t buffer_bytes)
{
    close(false);
    held_ = waveout_open(device, fmt, buffer_bytes);
    return held_;
}

void WaveoutDevice::close(bool immediate)
{
    if (!held_)
        return;
    held_ = false;
    waveout_close(immediate);
}
