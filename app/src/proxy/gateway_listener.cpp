// The gateway server's listener and its I/O thread: binding the loopback port, the accept loop,
// the bound on open connections (closing one that is not being answered to make room), the one
// sweep that enforces every connection's time limit, and the server's end should that thread ever
// stop.
//
// The server's sockets all live on one I/O thread of its own: requests arrive and replies leave
// without handing work between threads of a pool, which on a loopback relay costs more than the
// work itself. The relays run on that thread too, with their upstream transfers on the same
// thread's HTTP loop, so a relayed request crosses no thread at all; only work that would hold
// the thread (a blocking handler, a large body's translation) runs on a thread of its own.
#include "proxy/gateway_connection.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kavrel::proxy {

struct ListenerImpl {
    ListenerImpl() : io(std::make_shared<asio::io_context>(1)), acceptor(*io) {}
    std::shared_ptr<asio::io_context> io;
    tcp::acceptor acceptor;
    // The upstream client of the handlers, on the same thread.
    std::shared_ptr<HttpLoop> http;
};

GatewayListener::GatewayListener(std::unique_ptr<ListenerImpl> impl) : m_impl(std::move(impl)) {}
GatewayListener::GatewayListener(GatewayListener&&) noexcept = default;
GatewayListener::~GatewayListener() = default;

std::uint16_t GatewayListener::port() const {
    error_code ec;
    auto endpoint = m_impl->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

Result<GatewayListener> bind_gateway_listener(std::uint16_t port) {
    auto impl = std::make_unique<ListenerImpl>();
    auto& acceptor = impl->acceptor;
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) {
        // On POSIX systems SO_REUSEADDR lets the bind reuse a port whose earlier connections are
        // still in TIME_WAIT (a restart right after the gateway closed connections); it never
        // lets a second socket listen on a port that one already listens on. SO_REUSEPORT, which
        // would share the port, is not set.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail(ec.message());
    }
    auto http = HttpLoop::create(*impl->io);
    if (!http) {
        return fail(http.error());
    }
    impl->http = std::move(*http);
    return GatewayListener(std::move(impl));
}

// The accept loop, the count of open connections and the one sweep that enforces their time
// limits, all on the I/O thread.
struct AcceptState {
    AcceptState(tcp::acceptor acceptor, const ServerOptions& options)
        : acceptor(std::move(acceptor)), slot_freed(this->acceptor.get_executor()),
          sweep_timer(this->acceptor.get_executor()), fresh_connection(options.fresh_connection),
          body_head_start(static_cast<double>(options.body_head_start)) {}
    tcp::acceptor acceptor;
    asio::steady_timer slot_freed;
    std::size_t active = 0;
    std::vector<std::shared_ptr<Connection>> connections;
    // A newcomer waits at the bound for room.
    bool wants_room = false;
    // A connection is about to be chosen and closed to make room, or is being closed, until it
    // has ended.
    bool choosing = false;
    std::shared_ptr<Connection> evicting;
    // The sweep runs at the earliest limit it knows of; limits moved later are found when it
    // runs, so that moving one costs no system call.
    asio::steady_timer sweep_timer;
    Clock::time_point sweep_at = Clock::time_point::max();
    // How long a connection that has sent nothing counts as one whose request may be on its way.
    const std::chrono::milliseconds fresh_connection;
    // What each body counts as having had at its start when the slowest is chosen.
    const double body_head_start;

    void wake() { slot_freed.cancel(); }

    // The connection to close for a newcomer, none when every one is busy with a request. A
    // connection that never completes its head must not take the place of one that does: first
    // the one that has been receiving an incomplete head longest (one whose requests were all
    // unanswered so far before one that has had an answer), then the one draining longest after
    // its answer. Then one that has waited for a request a while without ever having an answer,
    // the one opened last first: a flood that reopens whatever is closed is the newest, while a
    // client's connection opened ahead is older. Then one
    // receiving a request body, the slowest first (bytes a second since its body began, each
    // counted with a head start): a body held back by its client is the furthest from done, one
    // that has just begun is never taken for it however little of it has come, and a client's
    // body sent at once is the fastest; its request is answered before the connection closes.
    // Then one accepted a moment ago that has sent nothing yet, the one that has had longest to
    // send first: it may be a client's whose request is still on its way (a busy machine holds a
    // client back between connecting and sending), where bodies held back past the bound, reopened
    // as soon as they are closed, keep arriving. Only then a kept-open connection that has had an
    // answer, the newest first: a client's connection that it will use again.
    std::shared_ptr<Connection> pick_victim(Clock::time_point now) const {
        auto fresh = [this, now](const Connection& c) {
            return !c.answered_before && now - c.opened < fresh_connection;
        };
        auto rank = [&fresh](const Connection& c) {
            switch (c.phase) {
            case Connection::receiving:
                return c.answered_before ? 1 : 0;
            case Connection::draining:
                return 2;
            case Connection::body:
                return 4;
            default:
                return c.answered_before ? 6 : fresh(c) ? 5 : 3;
            }
        };
        auto sooner = [this, now, &fresh](const Connection& a, const Connection& b) {
            switch (a.phase) {
            case Connection::waiting:
                // Of connections accepted a moment ago, the one that has had longest to send.
                return fresh(a) ? a.opened < b.opened : a.opened > b.opened;
            case Connection::body: {
                // Fewer bytes a second: a.received / a.time < b.received / b.time, without
                // dividing by a time that may be zero (a body begun this very moment is fastest).
                const double a_time = std::chrono::duration<double>(now - a.since).count();
                const double b_time = std::chrono::duration<double>(now - b.since).count();
                return (static_cast<double>(a.body_received) + body_head_start) * b_time <
                       (static_cast<double>(b.body_received) + body_head_start) * a_time;
            }
            default:
                return a.since < b.since;
            }
        };
        std::shared_ptr<Connection> best;
        for (const auto& connection : connections) {
            if (connection->ended || connection->phase == Connection::busy) {
                continue;
            }
            if (!best) {
                best = connection;
                continue;
            }
            const int mine = rank(*connection);
            const int theirs = rank(*best);
            if (mine < theirs || (mine == theirs && sooner(*connection, *best))) {
                best = connection;
            }
        }
        return best;
    }

    // Makes the sweep run no later than `when`.
    void sweep_by(Clock::time_point when) {
        if (when >= sweep_at) {
            return;
        }
        sweep_at = when;
        sweep_timer.expires_at(when);
        sweep_timer.async_wait([this](error_code ec) {
            if (!ec) {
                sweep();
            }
        });
    }

    // Closes the connections whose limit has passed: what they wait for ends with an error.
    void sweep() {
        sweep_at = Clock::time_point::max();
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (const auto& connection : connections) {
            if (connection->ended) {
                continue;
            }
            if (connection->deadline <= now) {
                connection->deadline = Clock::time_point::max();
                error_code ignored;
                if (connection->phase == Connection::body) {
                    // The body is late: its read ends, and its request is answered.
                    connection->late = true;
                    connection->socket.cancel(ignored);
                } else {
                    connection->socket.close(ignored);
                }
            } else {
                next = std::min(next, connection->deadline);
            }
        }
        if (next != Clock::time_point::max()) {
            sweep_by(next);
        }
    }
};

void Connection::expires_at(Clock::time_point when) {
    deadline = when;
    accepted.sweep_by(deadline);
}

void Connection::enter(Phase next) {
    since = Clock::now();
    phase = next;
    // A newcomer waiting because every connection was busy may now take this one's place.
    if (next != busy && accepted.wants_room && !accepted.choosing) {
        accepted.wake();
    }
}

namespace {

// Closes a connection to make room for a newcomer. The choice is made a turn later, when every
// connection's coroutine has taken in what its read brought meanwhile: a connection accepted a
// moment ago has then had its first bytes read, where they came with it.
void make_room(const std::shared_ptr<AcceptState>& state) {
    state->choosing = true;
    asio::post(state->acceptor.get_executor(), [state] {
        const auto now = Clock::now();
        if (auto victim = state->pick_victim(now)) {
            state->evicting = victim;
            error_code ignored;
            if (victim->phase == Connection::body) {
                // Its read ends at once; its request is answered and the connection closes.
                victim->evicted = true;
                victim->socket.cancel(ignored);
            } else {
                // Its pending read ends at once and the connection closes.
                victim->socket.close(ignored);
            }
            // Its end frees the slot.
            return;
        }
        // Every connection is busy: the newcomer waits for one to end or to become idle.
        state->choosing = false;
    });
}

asio::awaitable<void> accept_loop(std::shared_ptr<AcceptState> state,
                                  std::shared_ptr<const ServerShared> shared) {
    const std::size_t limit = std::max<std::size_t>(1, shared->options.max_connections);
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await state->acceptor.async_accept(with_error(ec));
        if (ec) {
            // A connection that went away before it was accepted is simply skipped; anything else
            // (such as running out of descriptors) pauses accepting for a second.
            if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
                ec == asio::error::connection_refused) {
                continue;
            }
            asio::steady_timer pause(state->acceptor.get_executor(), std::chrono::seconds(1));
            error_code ignored;
            co_await pause.async_wait(with_error(ignored));
            continue;
        }
        const auto opened = Clock::now();
        // At the bound, make room by closing a connection that is not being answered; when
        // every one is, the newcomer waits until one ends or leaves its request.
        while (state->active >= limit) {
            if (!state->choosing) {
                make_room(state);
            }
            state->wants_room = true;
            error_code ignored;
            state->slot_freed.expires_at(asio::steady_timer::time_point::max());
            co_await state->slot_freed.async_wait(with_error(ignored));
            state->wants_room = false;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        ++state->active;
        auto connection = std::make_shared<Connection>(std::move(socket), *state, opened);
        connection->enter(Connection::waiting);
        state->connections.push_back(connection);
        asio::co_spawn(state->acceptor.get_executor(), serve_connection(connection, shared),
                       [state, connection](std::exception_ptr) {
                           asio::post(state->acceptor.get_executor(), [state, connection] {
                               --state->active;
                               std::erase(state->connections, connection);
                               if (state->evicting == connection) {
                                   state->evicting.reset();
                                   state->choosing = false;
                               }
                               state->wake();
                           });
                       });
    }
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

struct ServerImpl {
    std::shared_ptr<asio::io_context> io;
    std::atomic<bool> stopped{false};
    mutable std::mutex mutex;
    std::string reason;
    // Why the accept loop ended, when it did (I/O thread only).
    std::optional<std::string> accept_error;
};

GatewayServer::GatewayServer(std::shared_ptr<ServerImpl> impl) : m_impl(std::move(impl)) {}

std::optional<std::string> GatewayServer::stop_reason() const {
    if (!m_impl->stopped) {
        return std::nullopt;
    }
    std::lock_guard lock(m_impl->mutex);
    return m_impl->reason;
}

bool GatewayServer::stopped() const {
    return m_impl->stopped;
}

void GatewayServer::post(std::function<void()> work) const {
    asio::post(*m_impl->io, std::move(work));
}

std::shared_ptr<GatewayServer> run_gateway_server(GatewayListener listener, GatewayRouter router,
                                                  ServerOptions options) {
    auto server = std::make_shared<ServerImpl>();
    server->io = listener.m_impl->io;
    auto shared = std::make_shared<const ServerShared>(ServerShared{
        .router = std::move(router), .options = options, .http = listener.m_impl->http});
    auto state =
        std::make_shared<AcceptState>(std::move(listener.m_impl->acceptor), shared->options);
    auto executor = state->acceptor.get_executor();
    asio::co_spawn(executor, accept_loop(state, shared),
                   [weak = std::weak_ptr(server)](std::exception_ptr error) {
                       // Without its accept loop the server takes no new connection: it has
                       // stopped.
                       if (auto server = weak.lock()) {
                           server->accept_error = error ? describe(error) : "the accept loop ended";
                           server->io->stop();
                       }
                   });
    // Serves until the process ends: the thread is never joined, like the runtime's pools.
    std::thread([server, state, http = shared->http] {
        std::string reason;
        try {
            server->io->run();
            reason = server->accept_error.value_or("the event loop ran out of work");
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "unknown error";
        }
        // Nothing runs the loop any more: its upstream transfers, its listener and its
        // connections are closed here, so the service stops sending answers that no one reads,
        // the port is free for a new server and clients learn at once. The loop itself is kept,
        // never run again, for as long as the server's owner keeps the server (the process's
        // gateway cell keeps every server it started), so that work still under way on another
        // thread can hand its result to it harmlessly.
        http->close();
        error_code ignored;
        state->acceptor.close(ignored);
        for (const auto& connection : state->connections) {
            if (!connection->ended) {
                connection->socket.close(ignored);
            }
            // What waits for a read holds the coroutine waiting for it, which holds the
            // connection: nothing would ever break that circle now.
            connection->watch = nullptr;
            connection->on_read = nullptr;
        }
        std::fprintf(stderr, "[proxy] server stopped: %s\n", reason.c_str());
        {
            std::lock_guard lock(server->mutex);
            server->reason = std::move(reason);
        }
        server->stopped = true;
    }).detach();
    return std::make_shared<GatewayServer>(std::move(server));
}

} // namespace kavrel::proxy
