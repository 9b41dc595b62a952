// Asio access to the async runtime, for the modules that run sockets or coroutines on it (the
// local gateway, the sign-in listener). Everyone else uses runtime.h.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kavrel::runtime {

// The worker pool itself; its executor serves sockets, timers and coroutines.
boost::asio::thread_pool& async_pool();
boost::asio::any_io_executor async_executor();

boost::asio::thread_pool& blocking_pool();

} // namespace kavrel::runtime
