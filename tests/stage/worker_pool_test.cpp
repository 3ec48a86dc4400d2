// The run's worker pool: every task of a job runs once, jobs follow each other without mixing,
// work too small to share stays on the calling thread, and a posted task runs on a helper while
// jobs go on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "stage/worker_pool.h"

namespace {

TEST(WorkerPool, EveryTaskOfEveryJobRunsOnce)
{
    for (int threads : {1, 2, 3, 8}) {
        WorkerPool pool(threads);
        // many short jobs in a row: a helper that wakes late must not run a task of a job that
        // has ended, nor miss one of the next
        for (int job = 0; job < 2000; ++job) {
            const int count = job % 7;
            std::vector<int> runs(8, 0);
            std::vector<int> seen_job(8, -1);
            pool.for_each(count, [&](int i) {
                ++runs[i];
                seen_job[i] = job;
            });
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(runs[i], i < count ? 1 : 0) << threads << " threads, job " << job << ", task " << i;
                if (i < count) {
                    ASSERT_EQ(seen_job[i], job);
                }
            }
        }
    }
}

TEST(WorkerPool, PiecesRunOnceEachOnAThreadOfItsOwn)
{
    // the pieces of a job name their thread: below the pool's count, and never two calls at the
    // same time on one, so a thread's arrays serve one piece at a time
    for (int threads : {1, 2, 3, 8}) {
        WorkerPool pool(threads);
        for (int job = 0; job < 500; ++job) {
            const int count = 1 + job % 40;
            std::vector<int> runs(static_cast<size_t>(count), 0);
            std::vector<std::atomic<int>> busy(kMaxThreads);
            std::atomic<bool> overlap{false}, outside{false};
            // jobs of unknown work, and of work enough for one thread up to all of them
            const double work = (job % 5) * 0.75 * kThreadWork * count / 4;
            std::atomic<int> widest{0};
            pool.for_each_piece(
                count,
                [&](int i, int t) {
                    if (t < 0 || t >= threads) {
                        outside = true;
                        return;
                    }
                    if (busy[t].fetch_add(1) != 0)
                        overlap = true;
                    ++runs[i];
                    for (int w = widest.load(); t + 1 > w && !widest.compare_exchange_weak(w, t + 1);)
                        ;
                    busy[t].fetch_sub(1);
                },
                work);
            ASSERT_LE(widest.load(), pool.piece_width(count, work)) << threads << " threads, job " << job;
            ASSERT_FALSE(outside.load()) << threads << " threads, job " << job;
            ASSERT_FALSE(overlap.load()) << threads << " threads, job " << job;
            ASSERT_EQ(runs, std::vector<int>(static_cast<size_t>(count), 1)) << threads << " threads, job " << job;
        }
    }
}

TEST(WorkerPool, JobsOfPiecesTakeTheThreadsTheirWorkAndRoundsNeed)
{
    struct Case {
        int threads, count;
        double work;
        int width;
    } cases[] = {
        {8, 12, 0.0, 6},                      // two rounds of pieces need 6 threads, not 8
        {8, 44, 0.0, 8},                      // 6 rounds on 8 threads
        {15, 44, 0.0, 15},                    // 3 rounds on 15 threads
        {15, 44, 44 * 311000.0, 9},           // a thread for each 1.5 million multiply-adds
        {8, 40, 3.2e6, 2},                    // work for two threads
        {8, 40, 1000.0, 1},                   // too little for a second thread
        {8, 3, 1e9, 3},                       // no more threads than pieces
        {1, 44, 1e9, 1},
    };
    for (const Case& c : cases) {
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.piece_width(c.count, c.work), c.width) << c.threads << " threads, " << c.count << " pieces";
    }
}

TEST(WorkerPool, SharesTheTasksAmongItsThreads)
{
    WorkerPool pool(2);
    // each of two tasks waits until the other has started: only two threads finish this
    std::atomic<int> started{0};
    pool.for_each(2, [&](int) {
        ++started;
        while (started.load() < 2)
            std::this_thread::yield();
    });
    EXPECT_EQ(started.load(), 2);
}

TEST(WorkerPool, SmallWorkAndOneThreadStayOnTheCallingThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    struct Case {
        int threads;
        int channels;
        double work;
    };
    for (const Case c : {Case{1, 2, 1e9}, Case{2, 2, kSharedChannelWork / 2}, Case{2, 1, 1e9}}) {
        WorkerPool pool(c.threads);
        std::vector<int> order;
        bool elsewhere = false;
        for_each_channel(&pool, c.channels, c.work, [&](int ch) {
            order.push_back(ch);
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        });
        EXPECT_FALSE(elsewhere) << c.threads << " threads, " << c.channels << " channels, work " << c.work;
        ASSERT_EQ(order.size(), static_cast<size_t>(c.channels));
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(order[ch], ch);
    }
    // no pool at all
    int calls = 0;
    for_each_channel(nullptr, 2, 1e9, [&](int) { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(WorkerPool, LargeWorkRunsOnTheHelpers)
{
    WorkerPool pool(2);
    std::atomic<int> started{0};
    std::vector<std::thread::id> ran(2);
    for_each_channel(&pool, 2, kSharedChannelWork, [&](int ch) {
        ran[ch] = std::this_thread::get_id();
        ++started;
        while (started.load() < 2)
            std::this_thread::yield();
    });
    EXPECT_NE(ran[0], ran[1]);
}

TEST(WorkerPool, APostedTaskRunsOnAHelperWhileJobsGoOn)
{
    // no helper yet: nothing is posted
    WorkerPool single(1);
    EXPECT_FALSE(single.post([](void*) {}, nullptr));
    single.wait_posted();

    for (int threads : {2, 3}) {
        WorkerPool pool(threads);
        EXPECT_FALSE(pool.sharing());
        pool.for_each(threads, [](int) {});
        ASSERT_TRUE(pool.sharing());
        struct Posted {
            std::atomic<bool> release{false};
            std::atomic<bool> done{false};
            std::thread::id on;
        } p;
        for (int round = 0; round < 200; ++round) {
            p.release = round > 0;  // the first one holds its helper until the jobs below are done
            p.done = false;
            ASSERT_TRUE(pool.post(
                [](void* c) {
                    Posted& q = *static_cast<Posted*>(c);
                    q.on = std::this_thread::get_id();
                    while (!q.release.load())
                        std::this_thread::yield();
                    q.done = true;
                },
                &p));
            // jobs still run while a helper is busy with the posted task
            for (int job = 0; job < 5; ++job) {
                std::vector<int> runs(4, 0);
                pool.for_each(4, [&](int i) { ++runs[i]; });
                ASSERT_EQ(runs, std::vector<int>(4, 1));
            }
            p.release = true;
            pool.wait_posted();
            ASSERT_TRUE(p.done.load()) << threads << " threads, round " << round;
            EXPECT_NE(p.on, std::this_thread::get_id());
        }
    }
}

}  // namespace
