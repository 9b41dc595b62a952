// The blocking HTTP client: each request drives its transfer through a multi handle of its own,
// so that a cancel from another thread can wake its wait at once; requests that name a
// connection pool reuse the pool's transfer handles and connections.
#include "net/http.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "net/transfer.h"

namespace kavrel {

using namespace http_detail;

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

CURLSH* http_detail::pool_share(const HttpConnectionPool& pool) {
    return pool.impl().share;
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

} // namespace kavrel
