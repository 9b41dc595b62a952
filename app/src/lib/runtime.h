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

// Runs `task` on a thread of its own, for work that blocks for as long as it lasts (a streamed
// upstream answer) and so must not hold a pool thread. Threads are kept a while after their task
// ends and reused, so a burst of such tasks does not pay for creating and ending a thread each.
void spawn_thread(std::function<void()> task);

} // namespace kavrel::runtime
