// The process-wide thread pools of the async runtime.
#include "lib/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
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

} // namespace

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
