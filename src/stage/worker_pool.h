// The threads of one run: the calling thread and up to n - 1 helpers that share the work of a
// block. The helpers start with the first work that is shared and sleep between blocks; a run
// that never shares work starts none.
//
// Each helper sleeps on a word of its own, and a job of k tasks wakes only the k - 1 helpers it
// needs. Task i of a job of up to as many tasks as threads runs on thread i (0 is the calling
// thread), so that the work of one channel stays on one processor from block to block; a job of
// many more tasks than threads is taken task by task. A helper that a job woke waits awake for a
// short while after it, as the next job of a block mostly comes within microseconds; the others
// stay asleep, and nobody spins when there are more threads than processors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

// The most threads a run may use.
constexpr int kMaxThreads = 64;

// The processors this process may run on (at least 1, at most kMaxThreads).
int available_processors();

// The processors from which the input and the output of a run get threads of their own besides
// the pool. On fewer, the pool's jobs keep every processor busy and a reading or writing thread
// only takes turns with their threads (measured: FIR and FIR-EQ runs 5 to 20 % slower on 2 to 4
// processors, a few per cent faster on 8, up to 15 % on 15).
constexpr int kEndThreadProcessors = 8;

// The threads a run takes when it is not told: one for each processor, but for the two that
// the input's and the output's threads take from kEndThreadProcessors on, and at most
// kDefaultThreads. Measured on 8 processors, the FIR-EQ ran 15 % slower on 8 threads than on 6,
// every other threaded stage as fast on 6.
int default_threads();

// The most threads a run takes by default. A stereo block's jobs (44 pieces of a 1023-tap FIR,
// 12 of a 4095-tap one, two runs per channel of the subband gate, a channel each for the
// recursive stages) give a ninth thread no share that pays for its waking: measured on 15
// processors, every threaded stage ran as fast or faster on 8 threads than on 10 or 15.
constexpr int kDefaultThreads = 8;

// Starts a thread of the run besides the pool's (the reading or the writing of a file) running
// f; it takes no signals, which the run's signal thread takes. Not joinable when no thread
// could be had.
std::thread start_signal_free_thread(std::function<void()> f);

class WorkerPool {
public:
    // `threads` is clamped to 1 .. kMaxThreads; 1 runs everything on the calling thread.
    explicit WorkerPool(int threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    int threads() const { return threads_; }
    // The processors the run may use (available_processors() when the pool was made).
    int processors() const { return processors_; }
    // Whether the helpers have started: some work was large enough to share.
    bool sharing() const { return !helpers_.empty(); }
    // The threads a job started now may use: all of them but the helper that runs a posted task.
    int free_threads() const;

    // Calls task(context, i) once for every i < count and returns when all calls are done.
    // The calls are spread over the threads (the calling thread takes its share); each one
    // must work on data of its own. Runs them one after another, in order, on the calling
    // thread when the pool has one thread, count is 1, or no helper could be started.
    // One thread (the one that made the pool) gives the pool its jobs and posts.
    void run(int count, void (*task)(void* context, int i), void* context);

    // Calls task(context, i, t) once for every i < count, t being the thread that makes the call
    // (0 .. free_threads() - 1; a thread makes one call at a time), for pieces of work that need
    // arrays of their thread. The threads take the pieces one by one, so that a thread the
    // system holds up delays only the piece it has. `work` is the whole job's work in
    // multiply-adds (0: not known): the job takes a thread for each kThreadWork of it at most,
    // and no more threads than its rounds of pieces need.
    void run_pieces(int count, void (*task)(void* context, int i, int t), void* context, double work = 0.0);

    // Runs task(context) on a helper while the calling thread goes on, for work that waits on the
    // system (a write); wait_posted() returns once it has run. One task is posted at a time, on
    // the last helper, which the jobs started meanwhile leave out. Returns false, posting
    // nothing, when no helper runs (see sharing()).
    bool post(void (*task)(void* context), void* context);
    void wait_posted();

    // run() on a callable f(int).
    template <class F>
    void for_each(int count, F&& f)
    {
        run(count, [](void* p, int i) { (*static_cast<std::remove_reference_t<F>*>(p))(i); }, &f);
    }

    // run_pieces() on a callable f(int i, int t).
    template <class F>
    void for_each_piece(int count, F&& f, double work = 0.0)
    {
        run_pieces(count, [](void* p, int i, int t) { (*static_cast<std::remove_reference_t<F>*>(p))(i, t); }, &f,
                   work);
    }

    // The threads a job of `count` pieces of `work` multiply-adds in all takes now (see
    // run_pieces).
    int piece_width(int count, double work) const;

private:
    // One helper's wake word and its thread, on cache lines of their own.
    struct alignas(64) Helper {
        std::atomic<uint32_t> wake{0};      // changes once for every job, post or stop it is given
        std::atomic<uint32_t> sleeping{0};  // 1 while it sleeps (or is about to) on `wake`
        std::thread thread;
    };

    bool start_helpers();
    // The threads of a job of pieces with `free` threads free (see run_pieces).
    static int width_of(int count, int free, double work);
    // run() and run_pieces(): one of task and piece_task.
    void start(int count, void (*task)(void*, int), void (*piece_task)(void*, int, int), void* context,
               double work);
    void helper_main(Helper* me, int t);
    void signal(Helper& helper);
    // Runs thread t's tasks of the current job.
    void run_share(int t);

    int threads_ = 1;
    int processors_ = 1;
    // Whether a waiting thread spins first: not when there are more threads than processors,
    // where a spinning thread would take the time of one that works.
    bool spin_ = true;
    bool helpers_failed_ = false;
    std::vector<std::unique_ptr<Helper>> helpers_;  // helper h is thread h + 1
    std::atomic<bool> stop_{false};

    // The current job, written before its helpers are woken.
    void (*task_)(void*, int) = nullptr;
    void (*piece_task_)(void*, int, int) = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    int width_ = 0;                // threads the job runs on: 0 .. width_ - 1
    bool dynamic_ = false;         // tasks taken one by one through next_, not i mod width_
    alignas(64) std::atomic<int> next_{0};
    alignas(64) std::atomic<uint32_t> remaining_{0};  // helpers of the job not yet done
    std::atomic<uint32_t> caller_sleeping_{0};

    // The posted task (run by the last helper): 1 in post_busy_ from post() until it has run.
    alignas(64) std::atomic<uint32_t> post_busy_{0};
    std::atomic<uint32_t> post_waiter_{0};
    std::atomic<bool> post_given_{false};  // the last helper has a post to take
    void (*post_task_)(void*) = nullptr;
    void* post_context_ = nullptr;
};

// The work of one channel, in multiply-adds, from which the channels are shared among the
// threads: below it, waking a thread would cost a good part of what it saves.
constexpr double kSharedChannelWork = 262144.0;

// The work, in multiply-adds, for which a job of pieces takes one more thread: some 50 us of
// transforms. Measured on stereo FIR blocks of 65536 frames (44 pieces of 311,000 for 1023
// taps, 12 of 1,440,000 for 4095) on 15 processors: more threads than one for each such share
// made the runs slower, as waking a thread and waiting for it costs what its share saves.
constexpr double kThreadWork = 1.5e6;

// Calls f(ch) for ch < channels: on the pool's threads (pool may be null) when one channel's
// work (`work`, in multiply-adds) is large enough, else one channel after another. f(ch) must
// touch only channel ch's samples and state, so that the results are the same either way.
template <class F>
void for_each_channel(WorkerPool* pool, int channels, double work, F&& f)
{
    if (pool && pool->threads() > 1 && channels > 1 && work >= kSharedChannelWork)
        pool->for_each(channels, f);
    else
        for (int ch = 0; ch < channels; ++ch)
            f(ch);
}
