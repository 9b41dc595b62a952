// Outgoing HTTP on libcurl: HTTP/1.1, TLS verified, no cookies, no compression, proxies only
// from the environment store's proxy variables. Each blocking request drives its transfer through
// a multi handle of its own, so that a cancel from another thread can wake its wait at once;
// requests that name a connection pool reuse the pool's transfer handles. An HttpLoop drives its
// transfers through curl's socket interface, with the sockets watched by the loop's reactor.
#include "net/http.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

// One transfer handle and the multi handle that drives it.
struct Engine {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

} // namespace

struct HttpConnectionPool::Impl {
    CURLSH* share = nullptr;
    // curl locks each kind of shared data separately and may hold two kinds at once.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    // Idle engines, reused by the next request; at most as many as requests ran at once.
    std::mutex engines_mutex;
    std::vector<std::unique_ptr<Engine>> engines;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[data].unlock();
    }
};

struct HttpCancel::Impl {
    std::mutex mutex;
    bool cancelled = false;
    // The multi handle of the request waiting right now, if any.
    CURLM* waiting = nullptr;
};

HttpCancel::HttpCancel() : m_impl(std::make_unique<Impl>()) {}
HttpCancel::~HttpCancel() = default;

void HttpCancel::cancel() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->cancelled = true;
    if (m_impl->waiting != nullptr) {
        // The one multi call that may come from another thread.
        curl_multi_wakeup(m_impl->waiting);
    }
}

bool HttpCancel::cancelled() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->cancelled;
}

namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> env_either(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (auto value = platform::env_get(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The status code of a status line ("HTTP/1.1 204 No Content"), or 0.
int status_of(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// State shared with curl's callbacks for one transfer.
struct Transfer {
    const HttpRequest* request = nullptr;
    const HttpStreamHandlers* handlers = nullptr;
    const HttpLoopHandlers* loop_handlers = nullptr; // a loop transfer's instead of `handlers`
    HttpHead head;
    // The final answer's head is complete (an interim 1xx answer or a redirect being followed
    // does not count).
    bool head_complete = false;
    bool head_delivered = false;
    bool aborted = false;
    std::string collected; // buffered mode
    bool buffered = true;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_received = 0;
    bool idle_expired = false;
    bool paused = false; // a loop transfer whose body handler paused it

    bool deliver_head() {
        if (head_delivered) {
            return true;
        }
        head_delivered = true;
        if (loop_handlers != nullptr) {
            if (loop_handlers->on_head && !loop_handlers->on_head(head)) {
                aborted = true;
                return false;
            }
            return true;
        }
        if (!buffered && handlers->on_head && !handlers->on_head(head)) {
            aborted = true;
            return false;
        }
        return true;
    }

    // Whether curl follows the answer whose head just ended: it does for any 3xx with a Location
    // when redirects are on.
    bool redirect_followed(int status) const {
        if (request->max_redirects <= 0 || status < 300 || status > 399) {
            return false;
        }
        auto location = head.header("location");
        return location && !location->empty();
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    t->last_activity = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or a 100 Continue): forget the previous headers.
        t->head.headers.clear();
        t->head.status = status_of(line);
        t->head_complete = false;
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // The head ends here. An interim answer is followed by the real one, and a redirect that
        // curl follows by the next answer; any other head is the answer's, handed over now
        // rather than with the first body byte, which may come much later (or never).
        int status = t->head.status;
        if (status >= 200 && !t->redirect_followed(status)) {
            t->head_complete = true;
            if (!t->deliver_head()) {
                return 0;
            }
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    t->last_activity = std::chrono::steady_clock::now();
    if (t->buffered) {
        t->collected.append(data, length);
        return length;
    }
    if (t->loop_handlers != nullptr) {
        if (!t->loop_handlers->on_data) {
            return length;
        }
        switch (t->loop_handlers->on_data(std::string_view(data, length))) {
        case HttpPiece::taken:
            return length;
        case HttpPiece::paused:
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        case HttpPiece::aborted:
            t->aborted = true;
            return 0;
        }
    }
    if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, length))) {
        t->aborted = true;
        return 0;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    if (received + sent != t->last_received) {
        t->last_received = received + sent;
        t->last_activity = std::chrono::steady_clock::now();
    }
    return 0;
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void apply_proxy(CURL* easy, const std::string& url) {
    std::optional<std::string> proxy;
    if (url.starts_with("https:")) {
        proxy = env_either("HTTPS_PROXY", "https_proxy");
    } else if (url.starts_with("http:")) {
        proxy = env_either("HTTP_PROXY", "http_proxy");
    }
    if (!proxy) {
        proxy = env_either("ALL_PROXY", "all_proxy");
    }
    // An explicit empty proxy stops curl from reading the process environment itself.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    if (auto no_proxy = env_either("NO_PROXY", "no_proxy")) {
        curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy->c_str());
    }
}

// An engine for one request: taken from the request's pool (and put back afterwards), or made
// for this request alone.
class EngineLease {
public:
    explicit EngineLease(std::shared_ptr<HttpConnectionPool> pool) : m_pool(std::move(pool)) {
        if (m_pool) {
            auto& impl = m_pool->impl();
            std::lock_guard lock(impl.engines_mutex);
            if (!impl.engines.empty()) {
                m_engine = std::move(impl.engines.back());
                impl.engines.pop_back();
                curl_easy_reset(m_engine->easy);
                return;
            }
        }
        m_engine = std::make_unique<Engine>();
        m_engine->easy = curl_easy_init();
        m_engine->multi = curl_multi_init();
        if (m_engine->easy == nullptr || m_engine->multi == nullptr) {
            m_engine.reset();
        }
    }
    ~EngineLease() {
        if (m_engine && m_pool) {
            // Nothing of this request stays in the handle: the next one resets it.
            curl_easy_setopt(m_engine->easy, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(m_engine->easy, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(m_engine->easy, CURLOPT_ERRORBUFFER, nullptr);
            auto& impl = m_pool->impl();
            std::lock_guard lock(impl.engines_mutex);
            impl.engines.push_back(std::move(m_engine));
        }
    }
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;

    Engine* get() const { return m_engine.get(); }

private:
    std::shared_ptr<HttpConnectionPool> m_pool;
    std::unique_ptr<Engine> m_engine;
};

struct Prepared {
    std::unique_ptr<curl_slist, ListDeleter> headers;
    char error[CURL_ERROR_SIZE] = {};
};

Status prepare(const HttpRequest& request, Transfer& transfer, CURL* easy, Prepared& p) {
    transfer.request = &request;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, p.error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // A proxy's answer to CONNECT is not the service's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!request.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
    }
    if (request.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         request.allow_http_redirects ? "http,https" : "https");
        // Credentials stay with the host and port they were meant for.
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (request.total_timeout) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.total_timeout->count()));
    }
    if (request.connect_timeout) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout->count()));
    }
    if (request.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
    }
    if (request.connection_pool) {
        curl_easy_setopt(easy, CURLOPT_SHARE, request.connection_pool->impl().share);
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    apply_proxy(easy, request.url);

    curl_slist* list = nullptr;
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            curl_slist_free_all(list);
            return fail("request failed: invalid header");
        }
        has_accept = has_accept || iequals(name, "accept");
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    if (!has_accept) {
        list = curl_slist_append(list, "Accept: */*");
    }
    // curl would otherwise ask the server to confirm a large body before sending it.
    list = curl_slist_append(list, "Expect:");
    p.headers.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    return {};
}

// Makes the request's cancel wake `multi` while it waits.
class CancelWatch {
public:
    CancelWatch(const std::shared_ptr<HttpCancel>& cancel, CURLM* multi) : m_cancel(cancel) {
        if (m_cancel) {
            std::lock_guard lock(m_cancel->impl().mutex);
            m_cancel->impl().waiting = multi;
        }
    }
    ~CancelWatch() {
        if (m_cancel) {
            std::lock_guard lock(m_cancel->impl().mutex);
            m_cancel->impl().waiting = nullptr;
        }
    }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    bool cancelled() const { return m_cancel && m_cancel->cancelled(); }

private:
    std::shared_ptr<HttpCancel> m_cancel;
};

// Runs the transfer to its end, a cancel, a handler's abort or the idle limit. Answers curl's
// result for the transfer.
CURLcode run_transfer(const HttpRequest& request, Transfer& transfer, Engine& engine) {
    using namespace std::chrono;
    // The longest single wait: the idle check needs a turn.
    constexpr milliseconds max_wait{200};
    CancelWatch watch(request.cancel, engine.multi);
    if (watch.cancelled()) {
        transfer.aborted = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl_multi_add_handle(engine.multi, engine.easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(engine.multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(engine.multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == engine.easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0) {
            break;
        }
        if (watch.cancelled()) {
            transfer.aborted = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        auto wait = max_wait;
        if (request.idle_timeout) {
            auto idle = duration_cast<milliseconds>(steady_clock::now() - transfer.last_activity);
            if (idle > *request.idle_timeout) {
                transfer.idle_expired = true;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            wait = std::min(wait, *request.idle_timeout - idle + milliseconds(1));
        }
        curl_multi_poll(engine.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Removing an unfinished transfer closes its connection, which tells the server at once.
    curl_multi_remove_handle(engine.multi, engine.easy);
    return result;
}

std::string describe_failure(CURLcode code, const Prepared& p, const Transfer& t) {
    if (t.idle_expired) {
        return "operation timed out: no data received within the read limit";
    }
    std::string detail = p.error;
    if (!detail.empty()) {
        return detail;
    }
    return curl_easy_strerror(code);
}

// Failures where the head that arrived was a redirect that must not be followed: the request
// failed as a whole.
bool redirect_refused(CURLcode code) {
    return code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL;
}

// Sends the request on an engine and runs it; the outcome is in `transfer` and the result.
Result<CURLcode> perform(const HttpRequest& request, Transfer& transfer, Prepared& prepared) {
    global_init_once();
    EngineLease lease(request.connection_pool);
    if (lease.get() == nullptr) {
        return fail("http client failed: cannot create a transfer");
    }
    if (auto ready = prepare(request, transfer, lease.get()->easy, prepared); !ready) {
        return fail(ready.error());
    }
    return run_transfer(request, transfer, *lease.get());
}

// How a streamed transfer ended, as `http_stream` answers it.
Result<HttpStreamEnd> stream_outcome(CURLcode code, const Prepared& prepared,
                                     const Transfer& transfer) {
    HttpStreamEnd end;
    end.aborted = transfer.aborted;
    if (code != CURLE_OK && (!transfer.head_complete || redirect_refused(code)) &&
        !transfer.aborted) {
        return fail(describe_failure(code, prepared, transfer));
    }
    end.head_received = transfer.head_delivered;
    if (code != CURLE_OK || end.aborted) {
        end.error =
            end.aborted ? std::string("aborted") : describe_failure(code, prepared, transfer);
    }
    return end;
}

} // namespace

HttpConnectionPool::HttpConnectionPool() : m_impl(std::make_unique<Impl>()) {}

HttpConnectionPool::~HttpConnectionPool() {
    // The handles go first: a share cannot be cleaned up while handles still use it.
    m_impl->engines.clear();
    if (m_impl->share != nullptr) {
        curl_share_cleanup(m_impl->share);
    }
}

Result<std::shared_ptr<HttpConnectionPool>> HttpConnectionPool::create() {
    global_init_once();
    std::shared_ptr<HttpConnectionPool> pool(new HttpConnectionPool());
    Impl& impl = *pool->m_impl;
    impl.share = curl_share_init();
    if (impl.share == nullptr) {
        return fail("cannot create a connection pool");
    }
    CURLSHcode code = curl_share_setopt(impl.share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    if (code == CURLSHE_OK) {
        code = curl_share_setopt(impl.share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    }
    if (code == CURLSHE_OK) {
        code = curl_share_setopt(impl.share, CURLSHOPT_USERDATA, &impl);
    }
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (code == CURLSHE_OK) {
            code = curl_share_setopt(impl.share, CURLSHOPT_SHARE, data);
        }
    }
    if (code != CURLSHE_OK) {
        return fail(curl_share_strerror(code));
    }
    return pool;
}

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

Result<HttpResponse> http_perform(const HttpRequest& request) {
    Transfer transfer;
    transfer.buffered = true;
    Prepared prepared;
    auto code = perform(request, transfer, prepared);
    if (!code) {
        return fail(code.error());
    }
    if (*code != CURLE_OK && (!transfer.head_complete || redirect_refused(*code))) {
        return fail(describe_failure(*code, prepared, transfer));
    }
    HttpResponse response;
    response.head = std::move(transfer.head);
    response.body = std::move(transfer.collected);
    if (*code != CURLE_OK) {
        response.body_error = describe_failure(*code, prepared, transfer);
    }
    return response;
}

Result<HttpStreamEnd> http_stream(const HttpRequest& request, const HttpStreamHandlers& handlers) {
    Transfer transfer;
    transfer.buffered = false;
    transfer.handlers = &handlers;
    Prepared prepared;
    auto code = perform(request, transfer, prepared);
    if (!code) {
        return fail(code.error());
    }
    return stream_outcome(*code, prepared, transfer);
}

// ---- transfers on an event loop ---------------------------------------------------------------

namespace asio = boost::asio;
using asio_error = boost::system::error_code;

struct HttpLoopTransfer {
    std::weak_ptr<HttpLoop::Impl> loop;
    HttpRequest request;
    HttpLoopHandlers handlers;
    Transfer transfer;
    Prepared prepared;
    CURL* easy = nullptr;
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
        std::optional<asio::posix::stream_descriptor> borrowed;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
        bool closed = false;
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
    std::vector<CURL*> spare;

    ~Impl() {
        for (auto& [easy, transfer] : running) {
            curl_multi_remove_handle(multi, easy);
            spare.push_back(easy);
            transfer->running = false;
        }
        running.clear();
        // Closes the kept connections through close_socket below.
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        for (CURL* easy : spare) {
            curl_easy_cleanup(easy);
        }
        for (auto& [fd, watch] : watches) {
            watch->closed = true;
            if (watch->borrowed) {
                watch->borrowed->release();
            }
        }
    }

    void action(curl_socket_t fd, int mask) {
        int still_running = 0;
        curl_multi_socket_action(multi, fd, mask, &still_running);
        collect_ended();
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
        curl_easy_setopt(t->easy, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, nullptr);
        spare.push_back(t->easy);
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
        watch->wanted = what;
        impl->arm(watch);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* impl = static_cast<Impl*>(user);
        if (timeout_ms < 0) {
            impl->timer_wanted.reset();
            return 0;
        }
        if (timeout_ms == 0) {
            impl->timer_wanted.reset();
            // curl must not be called back from here: its turn comes right after.
            if (!impl->timeout_posted) {
                impl->timeout_posted = true;
                asio::post(impl->io, [self = impl->weak_from_this()] {
                    if (auto impl = self.lock()) {
                        impl->timeout_posted = false;
                        impl->action(CURL_SOCKET_TIMEOUT, 0);
                    }
                });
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
    return loop;
}

Result<HttpTransfer> HttpLoop::start(HttpRequest request, HttpLoopHandlers handlers) {
    Impl& impl = *m_impl;
    auto t = std::make_shared<HttpLoopTransfer>();
    t->loop = m_impl;
    t->request = std::move(request);
    t->request.connection_pool.reset();
    t->handlers = std::move(handlers);
    t->transfer.buffered = false;
    t->transfer.loop_handlers = &t->handlers;
    CURL* easy = nullptr;
    if (!impl.spare.empty()) {
        easy = impl.spare.back();
        impl.spare.pop_back();
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
        if (easy == nullptr) {
            return fail("http client failed: cannot create a transfer");
        }
    }
    if (auto ready = prepare(t->request, t->transfer, easy, t->prepared); !ready) {
        impl.spare.push_back(easy);
        return fail(ready.error());
    }
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &impl);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &impl);
    if (curl_multi_add_handle(impl.multi, easy) != CURLM_OK) {
        impl.spare.push_back(easy);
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

std::string http_status_with_reason(int status) {
    static const std::map<int, const char*> reasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto it = reasons.find(status);
    return std::to_string(status) + " " +
           (it != reasons.end() ? it->second : "<unknown status code>");
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            append_percent_byte(out, c);
        }
    }
    return out;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) {
        return fail("out of memory");
    }
    std::string input(text);
    if (input.find('\0') != std::string::npos) {
        return fail("URL contains a NUL byte");
    }
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), 0);
        rc != CURLUE_OK) {
        return fail(curl_url_strerror(rc));
    }
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        std::string out(value);
        curl_free(value);
        return out;
    };
    ParsedUrl parsed;
    auto url = part(CURLUPART_URL);
    if (!url) {
        return fail("URL cannot be formed");
    }
    parsed.url = std::move(*url);
    parsed.path = part(CURLUPART_PATH).value_or("/");
    parsed.query = part(CURLUPART_QUERY);
    return parsed;
}

} // namespace kavrel
