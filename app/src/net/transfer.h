// What the blocking client and the event-loop client share of one libcurl transfer: the options
// a request sets on its handle, the callbacks that collect the answer's head and hand its body
// over, and how a transfer's end is described. Only the net module's own files include this.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "lib/result.h"
#include "net/http.h"

namespace kavrel::http_detail {

// curl_global_init, once per process.
void global_init_once();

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
    // Where the request body from a source goes on (`HttpRequest::body_source`), and why it
    // could not be read.
    std::uint64_t body_offset = 0;
    std::optional<std::string> body_error;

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

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Prepared {
    std::unique_ptr<curl_slist, ListDeleter> headers;
    char error[CURL_ERROR_SIZE] = {};
};

// The curl share handle behind a connection pool (defined with the pool, in http_client.cpp).
CURLSH* pool_share(const HttpConnectionPool& pool);

// The options of a handle that rarely differ between requests: a handle set up for one request
// serves the next with the same setup as it is, and only what differs (the URL, the headers, the
// body) is set again.
struct HandleSetup {
    std::string method;
    bool has_body = false;
    std::string user_agent;
    int max_redirects = 0;
    bool allow_http_redirects = false;
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::string> ca_file;
    const HttpConnectionPool* pool = nullptr;
    std::optional<std::string> proxy; // from the environment store, for the URL's scheme
    std::optional<std::string> no_proxy;

    bool operator==(const HandleSetup&) const = default;
};

// The environment store's proxy variables (upper case first, empty ones skipped).
struct ProxyVariables {
    std::optional<std::string> https;
    std::optional<std::string> http;
    std::optional<std::string> all;
    std::optional<std::string> no_proxy;

    static ProxyVariables read();
};

HandleSetup handle_setup(const HttpRequest& request, const ProxyVariables& proxies);
// Sets a setup's options on a fresh (or reset) handle.
void apply_setup(const HandleSetup& setup, CURL* easy);

// The request's header lines as curl takes them ("Accept: */*" unless given, curl's "Expect"
// left out). Fails when a name or value holds a line break.
Result<std::unique_ptr<curl_slist, ListDeleter>> header_list(const HttpHeaders& headers);

// Sets what one exchange has of its own on a set-up handle: the URL, the header list, the body,
// and the callbacks' state (which report into `transfer`).
void apply_exchange(const HttpRequest& request, Transfer& transfer, CURL* easy, Prepared& p,
                    curl_slist* headers);

// All of the above on a fresh handle: sets the request's options and the callbacks.
Status prepare(const HttpRequest& request, Transfer& transfer, CURL* easy, Prepared& p);

// The one-line description of a failed transfer.
std::string describe_failure(CURLcode code, const Prepared& p, const Transfer& t);

// Failures where the head that arrived was a redirect that must not be followed: the request
// failed as a whole.
bool redirect_refused(CURLcode code);

// How a streamed transfer ended, as `http_stream` answers it.
Result<HttpStreamEnd> stream_outcome(CURLcode code, const Prepared& prepared,
                                     const Transfer& transfer);

} // namespace kavrel::http_detail
