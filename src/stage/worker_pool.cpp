/*
 * Spreads numbered tasks over the calling thread and helpers that start with the first shared job.
 * run() publishes a job under m_ by raising job_; caller and helpers then draw indexes from next_
 * up to count_, and unfinished_ reaches 0 when the last call has returned. A single posted task
 * travels beside the jobs, with post_ going from none to waiting to running and back. The atomics
 * mirror this state so that a thread can spin without the lock, but what it does next is decided
 * under m_.
 */
#include "stage/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <system_error>

namespace {

// How long a thread waits awake for the next job or the end of the current one before it sleeps.
constexpr std::chrono::microseconds kSpin{50};

// Tells the processor that this thread waits in a loop.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds or the spin time is over (none when `spin` is false); returns done().
template <class Done>
bool spin_until(bool spin, Done done)
{
    if (!spin)
        return done();
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        // The clock is read once per 64 polls, which keeps the polls themselves cheap.
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

}  // namespace

int available_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 1;
    // When the call fails, n stays 1 and the process counts as having one processor.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        n = CPU_COUNT(&set);
    return n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : n;
}

// spin_ is computed from threads_, which must therefore stay declared before it. With 8 threads on
// 4 processors it is false and waiting threads go straight to sleep.
WorkerPool::WorkerPool(int threads)
    : threads_(threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads),
      spin_(threads_ <= available_processors())
{
}

WorkerPool::~WorkerPool()
{
    // Has to come before stop_ is set: a helper that sees stop_ returns without looking at a
    // waiting post.
    wait_posted();
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
        // Differs from every job number a helper has seen, so spinning helpers stop at once and
        // find stop_ under the lock.
        posted_.store(~uint64_t{0});
    }
    start_.notify_all();
    for (std::thread& t : helpers_)
        t.join();
}

bool WorkerPool::start_helpers()
{
    if (!helpers_.empty() || helpers_failed_)
        return !helpers_.empty();
    // The helpers take no signals: the run's signal thread does.
    sigset_t all, old;
    // A new thread inherits its creator's signal mask, so blocking first leaves no moment in which
    // a helper could take a signal.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        for (int i = 1; i < threads_; ++i)
            helpers_.emplace_back(&WorkerPool::helper_main, this);
    } catch (const std::system_error&) {
        // the helpers that did start serve
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    helpers_failed_ = helpers_.empty();
    return !helpers_.empty();
}

int WorkerPool::take_tasks(uint64_t job)
{
    int ran = 0;
    for (;;) {
        void (*task)(void*, int);
        void* context;
        int i;
        {
            std::lock_guard<std::mutex> lk(m_);
            // a job only ends once its tasks are all taken, so a later job never starts while
            // this one still has tasks to take
            if (job_ != job || next_ >= count_)
                return ran;
            task = task_;
            context = context_;
            i = next_++;
        }
        // Runs without the lock, so that other threads can draw the next index meanwhile.
        task(context, i);
        ++ran;
    }
}

void WorkerPool::helper_main()
{
    // Starting at 0 rather than at job_ lets a helper that comes up late still notice job 1.
    uint64_t seen = 0;
    for (;;) {
        spin_until(spin_, [&] {
            return posted_.load(std::memory_order_acquire) != seen || post_waiting_.load(std::memory_order_acquire);
        });
        void (*task)(void*) = nullptr;
        void* context = nullptr;
        {
            std::unique_lock<std::mutex> lk(m_);
            start_.wait(lk, [&] { return stop_ || job_ != seen || post_ == Post::waiting; });
            if (stop_)
                return;
            // a job first: the calling thread waits for it
            if (job_ != seen) {
                seen = job_;
            } else {
                post_ = Post::running;
                // Cleared on taking the task, so that the other helpers do not leave their spin
                // for it.
                post_waiting_.store(false, std::memory_order_relaxed);
                task = post_task_;
                context = post_context_;
            }
        }
        if (task) {
            task(context);
            std::lock_guard<std::mutex> lk(m_);
            post_ = Post::none;
            post_done_.notify_all();
            continue;
        }
        const int ran = take_tasks(seen);
        if (ran != 0) {
            std::lock_guard<std::mutex> lk(m_);
            // Each thread subtracts its whole share at once: of 8 tasks, 5 run by the caller and 3
            // by a helper leave 8 - 5 - 3 = 0.
            unfinished_ -= ran;
            pending_.store(unfinished_, std::memory_order_release);
            if (unfinished_ == 0)
                done_.notify_one();
        }
    }
}

bool WorkerPool::post(void (*task)(void*), void* context)
{
    if (helpers_.empty())
        return false;
    {
        std::unique_lock<std::mutex> lk(m_);
        // Blocks while an earlier task is waiting or running, since there is one slot for it.
        post_done_.wait(lk, [&] { return post_ == Post::none; });
        post_ = Post::waiting;
        post_task_ = task;
        post_context_ = context;
        post_waiting_.store(true, std::memory_order_release);
    }
    start_.notify_all();
    return true;
}

void WorkerPool::wait_posted()
{
    std::unique_lock<std::mutex> lk(m_);
    post_done_.wait(lk, [&] { return post_ == Post::none; });
}

void WorkerPool::run(int count, void (*task)(void*, int), void* context)
{
    if (count <= 0)
        return;
    // The count is tested before start_helpers(), so a single task never starts a thread.
    if (threads_ == 1 || count == 1 || !start_helpers()) {
        for (int i = 0; i < count; ++i)
            task(context, i);
        return;
    }
    uint64_t job;
    {
        std::lock_guard<std::mutex> lk(m_);
        task_ = task;
        context_ = context;
        count_ = count;
        next_ = 0;
        unfinished_ = count;
        job = ++job_;
        pending_.store(count, std::memory_order_relaxed);
        posted_.store(job, std::memory_order_release);
    }
    start_.notify_all();
    const int ran = take_tasks(job);
    {
        std::lock_guard<std::mutex> lk(m_);
        unfinished_ -= ran;
        pending_.store(unfinished_, std::memory_order_release);
        if (unfinished_ == 0)
            return;
    }
    spin_until(spin_, [&] { return pending_.load(std::memory_order_acquire) == 0; });
    // pending_ can read 0 while the helper that stored it still holds m_; taking the lock waits
    // until that helper has let go.
    std::unique_lock<std::mutex> lk(m_);
    done_.wait(lk, [&] { return unfinished_ == 0; });
}
