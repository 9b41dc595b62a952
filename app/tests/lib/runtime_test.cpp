// Tasks run on the pools, in parallel, and a throwing task does not end the process.
#include "lib/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(Runtime, TasksRunConcurrentlyAndFailuresAreContained) {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    runtime::spawn([] { throw std::runtime_error("stray"); });
    // Two tasks that wait for each other can only finish when they run at the same time.
    for (int i = 0; i < 2; ++i) {
        runtime::spawn([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
        });
    }
    std::atomic<bool> blocking_ran{false};
    runtime::spawn_blocking([&] {
        blocking_ran = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return arrived >= 2 && blocking_ran.load(); }));
}

} // namespace
} // namespace kavrel
