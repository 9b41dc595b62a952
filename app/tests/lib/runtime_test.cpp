// Tasks run on the pools, in parallel, and a throwing task does not end the process.
#include "lib/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/time_scale.h"

namespace kavrel {
namespace {

TEST(Runtime, TasksRunConcurrentlyAndFailuresAreContained) {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int finished = 0;
    runtime::spawn([] { throw std::runtime_error("stray"); });
    // Two tasks that wait for each other can only finish when they run at the same time.
    for (int i = 0; i < 2; ++i) {
        runtime::spawn([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            changed.wait_for(lock, test::scaled(std::chrono::seconds(10)),
                             [&] { return arrived >= 2; });
            // Counted under the lock, after the wait: the test returns (and destroys the mutex
            // and condition variable) only once no task is still waking up on them.
            ++finished;
            changed.notify_all();
        });
    }
    std::atomic<bool> blocking_ran{false};
    runtime::spawn_blocking([&] {
        // Under the lock: the test may only see the flag, return and destroy the condition
        // variable once this task no longer touches it.
        std::lock_guard guard(mutex);
        blocking_ran = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, test::scaled(std::chrono::seconds(10)),
                                 [&] { return finished == 2 && blocking_ran.load(); }));
}

TEST(Runtime, SpawnedThreadsAreNotLimitedByThePools) {
    // More tasks than either pool has threads, each waiting for all the others: they can only
    // finish when every one of them runs at once. A second round runs on the kept threads.
    constexpr int TASKS = 40;
    for (int round = 0; round < 2; ++round) {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int finished = 0;
        runtime::spawn_thread([] { throw std::runtime_error("stray"); });
        for (int i = 0; i < TASKS; ++i) {
            runtime::spawn_thread([&] {
                std::unique_lock lock(mutex);
                ++arrived;
                changed.notify_all();
                changed.wait_for(lock, test::scaled(std::chrono::seconds(10)),
                                 [&] { return arrived >= TASKS; });
                ++finished;
                changed.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, test::scaled(std::chrono::seconds(20)),
                                     [&] { return finished == TASKS; }))
            << "round " << round << ": " << arrived << " of " << TASKS << " ran at once";
        EXPECT_EQ(arrived, TASKS);
    }
}

} // namespace
} // namespace kavrel
