#include "stage/worker_pool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace {

// How long a thread waits awake for the next job or the end of the current one before it sleeps.
constexpr std::chrono::microseconds kSpin{50};

// How long a job that would lose half of its threads to a posted task waits for it to end.
constexpr std::chrono::microseconds kPostWait{200};

// A job of at least this many times as many tasks as threads is taken task by task.
constexpr int kDynamicTasksPerThread = 4;

// Tells the processor that this thread waits in a loop.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds or `time` is over; returns done().
template <class Done>
bool wait_until(std::chrono::microseconds time, Done done)
{
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

// Spins until done() holds or the spin time is over (none when `spin` is false); returns done().
template <class Done>
bool spin_until(bool spin, Done done)
{
    return spin ? wait_until(kSpin, done) : done();
}

uint32_t* word_of(std::atomic<uint32_t>& a)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    return reinterpret_cast<uint32_t*>(&a);
}

// Sleeps while `a` holds `value` (or returns at once when it no longer does).
void sleep_on(std::atomic<uint32_t>& a, uint32_t value)
{
    ::syscall(SYS_futex, word_of(a), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_all_on(std::atomic<uint32_t>& a)
{
    ::syscall(SYS_futex, word_of(a), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Waits until `a` no longer holds `value`; `sleeping` says to the thread that changes it that a
// wake-up is needed.
void wait_while(std::atomic<uint32_t>& a, uint32_t value, std::atomic<uint32_t>& sleeping)
{
    while (a.load(std::memory_order_acquire) == value) {
        sleeping.store(1, std::memory_order_seq_cst);
        if (a.load(std::memory_order_seq_cst) == value)
            sleep_on(a, value);
        sleeping.store(0, std::memory_order_relaxed);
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

int default_threads()
{
    const int p = available_processors();
    return std::min(p >= kEndThreadProcessors ? p - 2 : p, kDefaultThreads);
}

std::thread start_signal_free_thread(std::function<void()> f)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread thread;
    try {
        thread = std::thread(std::move(f));
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

WorkerPool::WorkerPool(int threads)
    : threads_(threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads),
      processors_(available_processors()),
      spin_(threads_ <= processors_)
{
}

WorkerPool::~WorkerPool()
{
    wait_posted();
    stop_.store(true, std::memory_order_release);
    for (std::unique_ptr<Helper>& h : helpers_)
        signal(*h);
    for (std::unique_ptr<Helper>& h : helpers_)
        h->thread.join();
}

int WorkerPool::free_threads() const
{
    if (helpers_.empty())
        return helpers_failed_ ? 1 : threads_;
    const int n = static_cast<int>(helpers_.size()) + 1;
    return post_busy_.load(std::memory_order_acquire) != 0 ? n - 1 : n;
}

bool WorkerPool::start_helpers()
{
    if (!helpers_.empty() || helpers_failed_)
        return !helpers_.empty();
    // The helpers take no signals: the run's signal thread does.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        for (int i = 1; i < threads_; ++i)
            helpers_.push_back(std::make_unique<Helper>());
    } catch (const std::bad_alloc&) {
    }
    size_t started = 0;
    try {
        for (; started < helpers_.size(); ++started) {
            Helper* h = helpers_[started].get();
            h->thread = std::thread(&WorkerPool::helper_main, this, h, static_cast<int>(started) + 1);
        }
    } catch (const std::system_error&) {
        // the helpers that did start serve
    }
    helpers_.resize(started);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    helpers_failed_ = helpers_.empty();
    return !helpers_.empty();
}

void WorkerPool::signal(Helper& helper)
{
    helper.wake.fetch_add(1, std::memory_order_seq_cst);
    if (helper.sleeping.load(std::memory_order_seq_cst) != 0)
        wake_all_on(helper.wake);
}

void WorkerPool::run_share(int t)
{
    if (piece_task_) {
        for (int i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
            piece_task_(context_, i, t);
    } else if (dynamic_) {
        for (int i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
            task_(context_, i);
    } else {
        for (int i = t; i < count_; i += width_)
            task_(context_, i);
    }
}

void WorkerPool::helper_main(Helper* me, int t)
{
    uint32_t seen = 0;
    bool woken = false;
    for (;;) {
        // awake for a while after a job, asleep until the first one
        if (woken)
            spin_until(spin_, [&] { return me->wake.load(std::memory_order_acquire) != seen; });
        wait_while(me->wake, seen, me->sleeping);
        seen = me->wake.load(std::memory_order_acquire);
        woken = true;
        if (stop_.load(std::memory_order_acquire))
            return;
        // the last helper takes the posts (helpers_ stands still once the first one is woken)
        if (me == helpers_.back().get() && post_given_.exchange(false, std::memory_order_acq_rel)) {
            post_task_(post_context_);
            post_busy_.store(0, std::memory_order_seq_cst);
            if (post_waiter_.load(std::memory_order_seq_cst) != 0)
                wake_all_on(post_busy_);
            continue;
        }
        run_share(t);
        // the job's data may be gone once the count reaches 0
        if (remaining_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            caller_sleeping_.load(std::memory_order_seq_cst) != 0)
            wake_all_on(remaining_);
    }
}

bool WorkerPool::post(void (*task)(void*), void* context)
{
    if (helpers_.empty())
        return false;
    wait_posted();
    post_task_ = task;
    post_context_ = context;
    post_busy_.store(1, std::memory_order_relaxed);
    post_given_.store(true, std::memory_order_release);
    signal(*helpers_.back());
    return true;
}

void WorkerPool::wait_posted()
{
    wait_while(post_busy_, 1, post_waiter_);
}

void WorkerPool::run(int count, void (*task)(void*, int), void* context)
{
    start(count, task, nullptr, context, 0.0);
}

void WorkerPool::run_pieces(int count, void (*task)(void*, int, int), void* context, double work)
{
    start(count, nullptr, task, context, work);
}

int WorkerPool::piece_width(int count, double work) const
{
    return width_of(count, free_threads(), work);
}

int WorkerPool::width_of(int count, int free, double work)
{
    int width = std::min(count, free);
    if (work > 0.0)
        width = std::min(width, static_cast<int>(std::max(1.0, work / kThreadWork)));
    if (width <= 1)
        return 1;
    // a thread more than the rounds of pieces need ends no sooner
    const int rounds = (count + width - 1) / width;
    return (count + rounds - 1) / rounds;
}

void WorkerPool::start(int count, void (*task)(void*, int), void (*piece_task)(void*, int, int), void* context,
                       double work)
{
    if (count <= 0)
        return;
    const auto width_with = [&](int free) { return piece_task ? width_of(count, free, work) : std::min(count, free); };
    int width = threads_ == 1 || count == 1 || !start_helpers() ? 1 : width_with(free_threads());
    // Without the posting helper, a job would have less than half of the threads it would take:
    // the post (a write of a block, mostly shorter than the job) is given a while to end.
    if (spin_ && 2 * width <= width_with(static_cast<int>(helpers_.size()) + 1) &&
        post_busy_.load(std::memory_order_acquire) != 0) {
        wait_until(kPostWait, [&] { return post_busy_.load(std::memory_order_acquire) == 0; });
        width = width_with(free_threads());
    }
    if (width == 1) {
        for (int i = 0; i < count; ++i)
            if (piece_task)
                piece_task(context, i, 0);
            else
                task(context, i);
        return;
    }
    task_ = task;
    piece_task_ = piece_task;
    context_ = context;
    count_ = count;
    width_ = width;
    dynamic_ = count >= kDynamicTasksPerThread * width;
    next_.store(0, std::memory_order_relaxed);
    remaining_.store(static_cast<uint32_t>(width - 1), std::memory_order_relaxed);
    // helpers 1 .. width - 1 (the posting helper, the last one, only when no post is under way)
    for (int h = 0; h < width - 1; ++h)
        signal(*helpers_[h]);
    run_share(0);
    if (!spin_until(spin_, [&] { return remaining_.load(std::memory_order_acquire) == 0; }))
        for (uint32_t r; (r = remaining_.load(std::memory_order_acquire)) != 0;)
            wait_while(remaining_, r, caller_sleeping_);
}
