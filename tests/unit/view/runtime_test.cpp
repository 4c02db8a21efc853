/*
 * Exercises the pool from outside, through submitted jobs that report back by a promise or an
 * atomic counter: once with earlier jobs blocked, once with several threads submitting together.
 */
#include "view/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace karvo::view {
namespace {

TEST(ElasticPool, WaitingJobsNeverKeepANewJobFromRunning) {
    ElasticPool pool;
    constexpr int waiting = 16;
    std::latch release(1);
    std::atomic<int> started{0};
    for (int i = 0; i < waiting; ++i) {
        pool.submit([&] {
            ++started;
            release.wait();
        });
    }
    // Every earlier job is blocked; one more must still run.
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    // With 16 jobs blocked, a pool limited to 16 threads would leave this one queued; the timeout
    // turns that into a failure. EXPECT, unlike ASSERT, carries on to the release below.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.count_down();
}

TEST(ElasticPool, RunsEveryJobSubmittedFromManyThreads) {
    std::atomic<int> done{0};
    {
        ElasticPool pool(std::chrono::milliseconds(50));
        std::vector<std::thread> submitters;
        for (int t = 0; t < 4; ++t) {
            submitters.emplace_back([&] {
                for (int i = 0; i < 250; ++i) pool.submit([&] { ++done; });
            });
        }
        for (auto& thread : submitters) thread.join();
        // Waits at most about five seconds for the 4 × 250 jobs, and stops early once all have
        // counted.
        for (int i = 0; i < 500 && done < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(done, 1000);
}

}  // namespace
}  // namespace karvo::view
