// The threads of one run: the calling thread and up to n - 1 helpers that share the work of a
// block. The helpers start with the first work that is shared and wait between blocks; a run
// that never shares work starts none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The most threads a run may use.
constexpr int kMaxThreads = 64;

// The processors this process may run on (at least 1, at most kMaxThreads).
int available_processors();

class WorkerPool {
public:
    // `threads` is clamped to 1 .. kMaxThreads; 1 runs everything on the calling thread.
    explicit WorkerPool(int threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    int threads() const { return threads_; }
    // Whether the helpers have started: some work was large enough to share.
    bool sharing() const { return !helpers_.empty(); }

    // Calls task(context, i) once for every i < count and returns when all calls are done.
    // The calls are spread over the threads (the calling thread takes its share); each one
    // must work on data of its own. Runs them one after another, in order, on the calling
    // thread when the pool has one thread, count is 1, or no helper could be started.
    void run(int count, void (*task)(void* context, int i), void* context);

    // Runs task(context) on a helper while the calling thread goes on, for work that waits on the
    // system (a write); wait_posted() returns once it has run. One task is posted at a time.
    // Returns false, posting nothing, when no helper runs (see sharing()).
    bool post(void (*task)(void* context), void* context);
    void wait_posted();

    // run() on a callable f(int).
    template <class F>
    void for_each(int count, F&& f)
    {
        run(count, [](void* p, int i) { (*static_cast<std::remove_reference_t<F>*>(p))(i); }, &f);
    }

private:
    bool start_helpers();
    void helper_main();
    // Takes and runs tasks of job `job` until none is left; returns how many it ran.
    int take_tasks(uint64_t job);

    int threads_ = 1;
    // Whether a waiting thread spins first: not when there are more threads than processors,
    // where a spinning thread would take the time of one that works.
    bool spin_ = true;
    bool helpers_failed_ = false;
    std::vector<std::thread> helpers_;

    std::mutex m_;
    std::condition_variable start_;
    std::condition_variable done_;
    uint64_t job_ = 0;          // number of the current job, counted from 1
    bool stop_ = false;
    // job_ and unfinished_ as they stand, read without the lock while a thread spins before it
    // sleeps: the next job of a block mostly comes within microseconds, sooner than a sleeping
    // thread wakes.
    std::atomic<uint64_t> posted_{0};
    std::atomic<int> pending_{0};
    // The posted task: waiting for a helper, running, or none.
    enum class Post { none, waiting, running };
    Post post_ = Post::none;
    std::atomic<bool> post_waiting_{false};
    void (*post_task_)(void*) = nullptr;
    void* post_context_ = nullptr;
    std::condition_variable post_done_;
    void (*task_)(void*, int) = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    int next_ = 0;              // the next task to take
    int unfinished_ = 0;        // tasks of the current job not yet finished
};

// The work of one channel, in multiply-adds, from which the channels are shared among the
// threads: below it, waking a thread would cost a good part of what it saves.
constexpr double kSharedChannelWork = 262144.0;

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
