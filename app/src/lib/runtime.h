// The async runtime: a pool of worker threads for command tasks, the gateway's server and other
// asynchronous work, and a separate pool for blocking work (file probing, child processes), so
// that blocking calls never starve the workers. Both are created on first use and live until the
// process ends.
#pragma once

#include <functional>

namespace kavrel::runtime {

// Runs `task` on a worker thread of the async runtime.
void spawn(std::function<void()> task);

// Runs `work` on the blocking pool.
void spawn_blocking(std::function<void()> work);

} // namespace kavrel::runtime
