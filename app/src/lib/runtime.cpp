// The process-wide thread pools of the async runtime.
#include "lib/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "lib/runtime_asio.h"

namespace kavrel::runtime {
namespace {

std::size_t worker_count() {
    return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

// A stray exception must never end the process from a pool thread.
template <typename F> auto guarded(F f) {
    return [f = std::move(f)]() mutable {
        try {
            f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[runtime] task failed\n");
        }
    };
}

// Threads of spawn_thread: one per running task, plus idle ones waiting for the next task until
// they have waited THREAD_IDLE_LIMIT.
constexpr auto THREAD_IDLE_LIMIT = std::chrono::seconds(30);

struct ThreadCache {
    std::mutex mutex;
    std::condition_variable task_ready;
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;
};

ThreadCache& thread_cache() {
    // Never destroyed, like the pools: idle threads may still wait on it at exit.
    static auto* cache = new ThreadCache();
    return *cache;
}

void cached_thread_main() {
    auto& cache = thread_cache();
    std::unique_lock lock(cache.mutex);
    while (true) {
        if (cache.tasks.empty()) {
            ++cache.idle;
            bool got = cache.task_ready.wait_for(lock, THREAD_IDLE_LIMIT,
                                                 [&] { return !cache.tasks.empty(); });
            --cache.idle;
            if (!got) {
                return;
            }
        }
        auto task = std::move(cache.tasks.front());
        cache.tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr; // release what the task holds before waiting for the next one
        lock.lock();
    }
}

} // namespace

void spawn_thread(std::function<void()> task) {
    auto& cache = thread_cache();
    std::unique_lock lock(cache.mutex);
    cache.tasks.push_back(guarded(std::move(task)));
    if (cache.idle >= cache.tasks.size()) {
        lock.unlock();
        cache.task_ready.notify_one();
        return;
    }
    lock.unlock();
    std::thread(cached_thread_main).detach();
}

boost::asio::thread_pool& async_pool() {
    // Never destroyed: tasks still running at exit end with the process.
    static auto* pool = new boost::asio::thread_pool(worker_count());
    return *pool;
}

boost::asio::any_io_executor async_executor() {
    return async_pool().get_executor();
}

boost::asio::thread_pool& blocking_pool() {
    static auto* pool = new boost::asio::thread_pool(std::max<std::size_t>(8, worker_count()));
    return *pool;
}

void spawn(std::function<void()> task) {
    boost::asio::post(async_pool(), guarded(std::move(task)));
}

void spawn_blocking(std::function<void()> work) {
    boost::asio::post(blocking_pool(), guarded(std::move(work)));
}

} // namespace kavrel::runtime
