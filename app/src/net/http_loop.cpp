// The event-loop HTTP client: transfers driven through curl's socket interface, their sockets
// watched by an Asio reactor, so that many transfers run on one thread without blocking it.
#include "net/http.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "net/transfer.h"

namespace kavrel {

using namespace http_detail;

namespace asio = boost::asio;
using asio_error = boost::system::error_code;

// A transfer handle with what it was last set up with: the next transfer with the same setup
// takes it as it is, and a header list equal to the last one is kept as well.
struct LoopHandle {
    CURL* easy = nullptr;
    std::optional<HandleSetup> setup;
    HttpHeaders headers; // of `list`
    std::unique_ptr<curl_slist, ListDeleter> list;
};

struct HttpLoopTransfer {
    std::weak_ptr<HttpLoop::Impl> loop;
    HttpRequest request;
    HttpLoopHandlers handlers;
    Transfer transfer;
    Prepared prepared;
    CURL* easy = nullptr;
    LoopHandle handle; // while running
    bool running = false;
};

struct HttpLoop::Impl : std::enable_shared_from_this<HttpLoop::Impl> {
    explicit Impl(asio::io_context& io) : io(io), timer(io), idle_sweep(io) {}

    // One socket curl asked to be watched. Connection sockets are opened here, so that they stay
    // registered with the reactor while curl keeps them for the next transfer; any other
    // descriptor (the resolver's) is only borrowed while curl watches it.
    struct Watch {
        curl_socket_t fd = CURL_SOCKET_BAD;
        std::optional<asio::ip::tcp::socket> own;
        asio::ip::tcp protocol = asio::ip::tcp::v4(); // of `own`
        std::optional<asio::posix::stream_descriptor> borrowed;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
        bool closed = false;
        // The reactor watches the socket for writing too, once a write wait has been started.
        bool write_registered = false;
        // Waits started before the last cancel carry an older number and are ignored.
        unsigned generation = 0;

        template <typename Handler> void wait(bool read, Handler handler) {
            if (own) {
                own->async_wait(read ? asio::socket_base::wait_read : asio::socket_base::wait_write,
                                std::move(handler));
            } else {
                borrowed->async_wait(read ? asio::posix::descriptor_base::wait_read
                                          : asio::posix::descriptor_base::wait_write,
                                     std::move(handler));
            }
        }
        void cancel() {
            ++generation;
            reading = writing = false;
            asio_error ignored;
            if (own) {
                own->cancel(ignored);
            } else if (borrowed) {
                borrowed->cancel(ignored);
            }
        }
    };

    asio::io_context& io;
    CURLM* multi = nullptr;
    // curl's one timeout. Moving a timer's deadline costs a system call when it is the earliest
    // of the loop's, so a later deadline leaves the timer as it is, and an early expiry only
    // moves it on to the deadline curl wants.
    using Clock = std::chrono::steady_clock;
    asio::steady_timer timer;
    std::optional<Clock::time_point> timer_armed;
    std::optional<Clock::time_point> timer_wanted;
    bool timeout_posted = false;
    // The read limit of every transfer, checked by one timer for all of them (the same reason).
    asio::steady_timer idle_sweep;
    std::optional<Clock::time_point> sweep_armed;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
    std::unordered_map<CURL*, std::shared_ptr<HttpLoopTransfer>> running;
    // Handles of ended transfers, for the next ones.
    std::vector<LoopHandle> spare;
    // Within a turn of curl's (see HttpLoop::after_turn), and what waits for its end.
    bool in_turn = false;
    std::vector<std::function<void()>> after;
    // The environment store's proxy variables when the loop was made (only PATH changes later).
    ProxyVariables proxies = ProxyVariables::read();
    // Open batches (see HttpLoop::batch), and whether curl asked for a turn meanwhile.
    int batches = 0;
    bool turn_due = false;
    // Closed for good (see HttpLoop::close).
    bool closed = false;

    ~Impl() { close_all(false); }

    // Ends every transfer, as aborted with its `on_end` run (`run_handlers`) or silently, and
    // closes every connection, in use or kept; the loop starts nothing afterwards.
    void close_all(bool run_handlers) {
        if (closed) {
            return;
        }
        closed = true;
        while (!running.empty()) {
            auto t = running.begin()->second;
            if (run_handlers) {
                t->transfer.aborted = true;
                end_transfer(t, CURLE_ABORTED_BY_CALLBACK);
                continue;
            }
            running.erase(running.begin());
            // Removing an unfinished transfer closes its connection through close_socket below.
            curl_multi_remove_handle(multi, t->easy);
            spare.push_back(std::move(t->handle));
            t->running = false;
            t->easy = nullptr;
        }
        // Closes the kept connections.
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        for (auto& handle : spare) {
            curl_easy_cleanup(handle.easy);
        }
        spare.clear();
        for (auto& [fd, watch] : watches) {
            watch->closed = true;
            if (watch->borrowed) {
                watch->borrowed->release();
            }
        }
        watches.clear();
    }

    void action(curl_socket_t fd, int mask) {
        int still_running = 0;
        in_turn = true;
        curl_multi_socket_action(multi, fd, mask, &still_running);
        collect_ended();
        in_turn = false;
        while (!after.empty()) {
            auto work = std::move(after);
            after.clear();
            for (auto& job : work) {
                job();
            }
        }
    }

    void collect_ended() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            auto it = running.find(easy);
            if (it != running.end()) {
                end_transfer(it->second, code);
            }
        }
    }

    void end_transfer(std::shared_ptr<HttpLoopTransfer> t, CURLcode code) {
        if (!t->running) {
            return;
        }
        t->running = false;
        running.erase(t->easy);
        // Removing an unfinished transfer closes its connection, which tells the server at once.
        curl_multi_remove_handle(multi, t->easy);
        // The error buffer goes with the transfer; the header list stays with the handle.
        curl_easy_setopt(t->easy, CURLOPT_ERRORBUFFER, nullptr);
        spare.push_back(std::move(t->handle));
        t->easy = nullptr;
        auto outcome = stream_outcome(code, t->prepared, t->transfer);
        auto handlers = std::move(t->handlers);
        t->handlers = {};
        if (handlers.on_end) {
            handlers.on_end(std::move(outcome));
        }
    }

    void arm(const std::shared_ptr<Watch>& watch) {
        if (watch->closed) {
            return;
        }
        if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
            start_wait(watch, true);
        }
        if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
            start_wait(watch, false);
        }
    }

    void start_wait(const std::shared_ptr<Watch>& watch, bool read) {
        (read ? watch->reading : watch->writing) = true;
        watch->write_registered = watch->write_registered || !read;
        watch->wait(read, [self = weak_from_this(), watch, read,
                           generation = watch->generation](asio_error ec) {
            auto impl = self.lock();
            if (!impl || watch->closed || generation != watch->generation) {
                return;
            }
            (read ? watch->reading : watch->writing) = false;
            if (!(watch->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) {
                return;
            }
            impl->action(watch->fd, ec     ? CURL_CSELECT_ERR
                                    : read ? CURL_CSELECT_IN
                                           : CURL_CSELECT_OUT);
            impl->arm(watch);
        });
    }

    // Makes sure the sweep runs by `when`.
    void sweep_by(Clock::time_point when) {
        if (sweep_armed && *sweep_armed <= when) {
            return;
        }
        sweep_armed = when;
        idle_sweep.expires_at(when);
        idle_sweep.async_wait([self = weak_from_this()](asio_error ec) {
            auto impl = self.lock();
            if (!ec && impl) {
                impl->sweep_armed.reset();
                impl->sweep();
            }
        });
    }

    // Ends the transfers that received nothing within their read limit.
    void sweep() {
        using namespace std::chrono;
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        std::vector<std::shared_ptr<HttpLoopTransfer>> expired;
        for (const auto& [easy, t] : running) {
            if (!t->request.idle_timeout) {
                continue;
            }
            const auto limit = *t->request.idle_timeout;
            if (t->transfer.paused) {
                // A paused transfer waits for its reader, not for the server.
                t->transfer.last_activity = now;
            }
            auto deadline = t->transfer.last_activity + limit;
            if (deadline <= now) {
                expired.push_back(t);
            } else if (!next || deadline < *next) {
                next = deadline;
            }
        }
        for (auto& t : expired) {
            t->transfer.idle_expired = true;
            end_transfer(t, CURLE_OPERATION_TIMEDOUT);
        }
        if (next) {
            sweep_by(*next + milliseconds(1));
        }
    }

    void arm_timer(Clock::time_point when) {
        timer_armed = when;
        timer.expires_at(when);
        timer.async_wait([self = weak_from_this()](asio_error ec) {
            auto impl = self.lock();
            if (ec || !impl) {
                return;
            }
            impl->timer_armed.reset();
            if (!impl->timer_wanted) {
                return;
            }
            if (Clock::now() < *impl->timer_wanted) {
                impl->arm_timer(*impl->timer_wanted);
                return;
            }
            impl->timer_wanted.reset();
            impl->action(CURL_SOCKET_TIMEOUT, 0);
        });
    }

    static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto* impl = static_cast<Impl*>(user);
        if (purpose != CURLSOCKTYPE_IPCXN || address->socktype != SOCK_STREAM ||
            (address->family != AF_INET && address->family != AF_INET6)) {
            return CURL_SOCKET_BAD;
        }
        auto watch = std::make_shared<Watch>();
        watch->own.emplace(impl->io);
        asio_error ec;
        watch->own->open(address->family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                         ec);
        if (ec) {
            return CURL_SOCKET_BAD;
        }
        watch->protocol = address->family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
        watch->fd = watch->own->native_handle();
        impl->watches[watch->fd] = watch;
        return watch->fd;
    }

    static int close_socket(void* user, curl_socket_t fd) {
        auto* impl = static_cast<Impl*>(user);
        asio_error ignored;
        auto it = impl->watches.find(fd);
        if (it == impl->watches.end() || !it->second->own) {
            asio::ip::tcp::socket stray(impl->io);
            stray.assign(asio::ip::tcp::v4(), fd, ignored);
            stray.close(ignored);
            return 0;
        }
        auto watch = it->second;
        impl->watches.erase(it);
        watch->closed = true;
        watch->own->close(ignored);
        return 0;
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        auto* impl = static_cast<Impl*>(user);
        auto it = impl->watches.find(fd);
        std::shared_ptr<Watch> watch;
        if (it != impl->watches.end()) {
            watch = it->second;
        } else if (what == CURL_POLL_REMOVE) {
            return 0;
        } else {
            watch = std::make_shared<Watch>();
            watch->fd = fd;
            watch->borrowed.emplace(impl->io);
            asio_error ec;
            watch->borrowed->assign(fd, ec);
            if (ec) {
                return -1;
            }
            impl->watches[fd] = watch;
        }
        if (what == CURL_POLL_REMOVE) {
            watch->wanted = 0;
            watch->cancel();
            if (watch->borrowed) {
                watch->closed = true;
                watch->borrowed->release();
                impl->watches.erase(fd);
            }
            return 0;
        }
        if (watch->own && watch->write_registered && !(what & CURL_POLL_OUT)) {
            // Connected (or the request sent): a socket still watched for writing would wake the
            // loop for nothing each time the peer acknowledges what was sent, so it is watched
            // afresh for reading alone. Once per connection, not per request.
            watch->cancel();
            asio_error ec;
            auto fd = watch->own->release(ec);
            if (!ec) {
                watch->own->assign(watch->protocol, fd, ec);
            }
            if (ec) {
                return -1;
            }
            watch->write_registered = false;
        }
        watch->wanted = what;
        impl->arm(watch);
        return 0;
    }

    void post_turn() {
        if (timeout_posted) {
            return;
        }
        timeout_posted = true;
        asio::post(io, [self = weak_from_this()] {
            if (auto impl = self.lock()) {
                impl->timeout_posted = false;
                impl->action(CURL_SOCKET_TIMEOUT, 0);
            }
        });
    }

    void end_batch() {
        if (--batches > 0 || !turn_due) {
            return;
        }
        turn_due = false;
        if (in_turn) {
            post_turn();
        } else {
            action(CURL_SOCKET_TIMEOUT, 0);
        }
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* impl = static_cast<Impl*>(user);
        if (timeout_ms < 0) {
            impl->timer_wanted.reset();
            return 0;
        }
        if (timeout_ms == 0) {
            impl->timer_wanted.reset();
            // curl must not be called back from here: its turn comes at the end of the open
            // batch, else right after.
            if (impl->batches > 0) {
                impl->turn_due = true;
            } else {
                impl->post_turn();
            }
            return 0;
        }
        auto when = Clock::now() + std::chrono::milliseconds(timeout_ms);
        impl->timer_wanted = when;
        if (!impl->timer_armed || *impl->timer_armed > when) {
            impl->arm_timer(when);
        }
        return 0;
    }
};

HttpTransfer::HttpTransfer(std::shared_ptr<HttpLoopTransfer> impl) : m_impl(std::move(impl)) {}

void HttpTransfer::cancel() {
    auto loop = m_impl->loop.lock();
    if (!loop || !m_impl->running) {
        return;
    }
    // Never from inside one of curl's callbacks: the transfer ends on the loop's next turn.
    asio::post(loop->io, [t = m_impl] {
        if (auto loop = t->loop.lock(); loop && t->running) {
            t->transfer.aborted = true;
            loop->end_transfer(t, CURLE_ABORTED_BY_CALLBACK);
        }
    });
}

void HttpTransfer::resume() {
    auto loop = m_impl->loop.lock();
    if (!loop || !m_impl->running || !m_impl->transfer.paused) {
        return;
    }
    asio::post(loop->io, [t = m_impl] {
        if (!t->running || !t->transfer.paused) {
            return;
        }
        t->transfer.paused = false;
        t->transfer.last_activity = std::chrono::steady_clock::now();
        // May hand over the held piece at once; the transfer goes on at the loop's next turn.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
    });
}

void HttpLoop::after_turn(std::function<void()> work) {
    if (m_impl->in_turn) {
        m_impl->after.push_back(std::move(work));
    } else {
        work();
    }
}

void HttpLoop::close() {
    // What the handlers hold may be all that keeps this loop.
    auto impl = m_impl;
    impl->close_all(true);
}

HttpLoop::HttpLoop() = default;

HttpLoop::~HttpLoop() = default;

Result<std::shared_ptr<HttpLoop>> HttpLoop::create(boost::asio::io_context& io) {
    global_init_once();
    std::shared_ptr<HttpLoop> loop(new HttpLoop());
    loop->m_impl = std::make_shared<Impl>(io);
    Impl& impl = *loop->m_impl;
    impl.multi = curl_multi_init();
    if (impl.multi == nullptr) {
        return fail("http client failed: cannot create a transfer loop");
    }
    curl_multi_setopt(impl.multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(impl.multi, CURLMOPT_SOCKETDATA, &impl);
    curl_multi_setopt(impl.multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(impl.multi, CURLMOPT_TIMERDATA, &impl);
    // curl keeps four idle connections per transfer added, counted when a connection goes idle:
    // after a burst of 16 parallel requests ends, most of its connections would be closed, and
    // the next burst would open (and, to the service, handshake) them again.
    curl_multi_setopt(impl.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(LOOP_KEPT_CONNECTIONS));
    return loop;
}

Result<HttpTransfer> HttpLoop::start(HttpRequest request, HttpLoopHandlers handlers) {
    Impl& impl = *m_impl;
    if (impl.closed) {
        return fail("http client failed: the transfer loop has been closed");
    }
    auto t = std::make_shared<HttpLoopTransfer>();
    t->loop = m_impl;
    t->request = std::move(request);
    t->request.connection_pool.reset();
    t->handlers = std::move(handlers);
    t->transfer.buffered = false;
    t->transfer.loop_handlers = &t->handlers;
    auto& handle = t->handle;
    if (!impl.spare.empty()) {
        handle = std::move(impl.spare.back());
        impl.spare.pop_back();
    } else {
        handle.easy = curl_easy_init();
        if (handle.easy == nullptr) {
            return fail("http client failed: cannot create a transfer");
        }
    }
    if (handle.list == nullptr || handle.headers != t->request.headers) {
        auto list = header_list(t->request.headers);
        if (!list) {
            impl.spare.push_back(std::move(handle));
            return fail(list.error());
        }
        // The handle may still point at its old list: it is replaced below before any use.
        handle.list = std::move(*list);
        handle.headers = t->request.headers;
    }
    auto setup = handle_setup(t->request, impl.proxies);
    if (handle.setup != setup) {
        curl_easy_reset(handle.easy);
        apply_setup(setup, handle.easy);
        curl_easy_setopt(handle.easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket);
        curl_easy_setopt(handle.easy, CURLOPT_OPENSOCKETDATA, &impl);
        curl_easy_setopt(handle.easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket);
        curl_easy_setopt(handle.easy, CURLOPT_CLOSESOCKETDATA, &impl);
        handle.setup = std::move(setup);
    }
    CURL* easy = handle.easy;
    apply_exchange(t->request, t->transfer, easy, t->prepared, handle.list.get());
    if (curl_multi_add_handle(impl.multi, easy) != CURLM_OK) {
        impl.spare.push_back(std::move(handle));
        return fail("http client failed: cannot start a transfer");
    }
    t->easy = easy;
    t->running = true;
    impl.running[easy] = t;
    if (t->request.idle_timeout) {
        impl.sweep_by(t->transfer.last_activity + *t->request.idle_timeout +
                      std::chrono::milliseconds(1));
    }
    return HttpTransfer(t);
}

HttpLoop::Batch HttpLoop::batch() {
    ++m_impl->batches;
    return Batch(m_impl);
}

HttpLoop::Batch::Batch(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

HttpLoop::Batch::~Batch() {
    if (m_impl) {
        m_impl->end_batch();
    }
}

} // namespace kavrel
