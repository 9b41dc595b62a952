// The libcurl transfer set-up and callbacks shared by the blocking client (http_client.cpp) and
// the event-loop client (http_loop.cpp): HTTP/1.1, TLS verified, no cookies, no compression,
// proxies only from the environment store's proxy variables.
#include "net/transfer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <span>
#include <utility>

#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::http_detail {

namespace {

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

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    t->last_activity = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or a 100 Continue): forget the previous headers.
        t->head.headers.clear();
        t->head.headers.reserve(16);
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

// The next piece of a request body from its source.
std::size_t on_read(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto got = t->request->body_source->read(t->body_offset, std::span<char>(data, size * count));
    if (!got) {
        t->body_error = got.error();
        return CURL_READFUNC_ABORT;
    }
    t->body_offset += *got;
    return *got;
}

// curl sends a body anew from its start when a kept connection turns out closed.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    t->body_offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    if (received + sent != t->last_received) {
        t->last_received = received + sent;
        t->last_activity = std::chrono::steady_clock::now();
    }
    return 0;
}

} // namespace

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ProxyVariables ProxyVariables::read() {
    ProxyVariables variables;
    variables.https = env_either("HTTPS_PROXY", "https_proxy");
    variables.http = env_either("HTTP_PROXY", "http_proxy");
    variables.all = env_either("ALL_PROXY", "all_proxy");
    variables.no_proxy = env_either("NO_PROXY", "no_proxy");
    return variables;
}

HandleSetup handle_setup(const HttpRequest& request, const ProxyVariables& proxies) {
    HandleSetup setup;
    setup.method = request.method;
    setup.has_body = request.body.has_value() || request.body_source.has_value();
    setup.user_agent = request.user_agent;
    setup.max_redirects = request.max_redirects;
    setup.allow_http_redirects = request.allow_http_redirects;
    setup.total_timeout = request.total_timeout;
    setup.connect_timeout = request.connect_timeout;
    setup.ca_file = request.ca_file;
    setup.pool = request.connection_pool.get();
    if (request.url.starts_with("https:")) {
        setup.proxy = proxies.https;
    } else if (request.url.starts_with("http:")) {
        setup.proxy = proxies.http;
    }
    if (!setup.proxy) {
        setup.proxy = proxies.all;
    }
    setup.no_proxy = proxies.no_proxy;
    return setup;
}

void apply_setup(const HandleSetup& setup, CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // A proxy's answer to CONNECT is not the service's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!setup.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, setup.user_agent.c_str());
    }
    if (setup.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(setup.max_redirects));
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         setup.allow_http_redirects ? "http,https" : "https");
        // Credentials stay with the host and port they were meant for.
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (setup.total_timeout) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.total_timeout->count()));
    }
    if (setup.connect_timeout) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(setup.connect_timeout->count()));
    }
    if (setup.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, setup.ca_file->c_str());
    }
    if (setup.pool != nullptr) {
        curl_easy_setopt(easy, CURLOPT_SHARE, pool_share(*setup.pool));
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // An explicit empty proxy and exception list stop curl from reading the process environment
    // itself (which it would do for the exceptions on every transfer).
    curl_easy_setopt(easy, CURLOPT_PROXY, setup.proxy ? setup.proxy->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, setup.no_proxy ? setup.no_proxy->c_str() : "");
    if (setup.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (setup.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
}

Result<std::unique_ptr<curl_slist, ListDeleter>> header_list(const HttpHeaders& headers) {
    std::unique_ptr<curl_slist, ListDeleter> list;
    auto append = [&](const char* line) {
        curl_slist* longer = curl_slist_append(list.get(), line);
        if (longer != nullptr) {
            (void)list.release();
            list.reset(longer);
        }
    };
    bool has_accept = false;
    for (const auto& [name, value] : headers) {
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            return fail("request failed: invalid header");
        }
        has_accept = has_accept || ascii_iequals(name, "accept");
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        append(line.c_str());
    }
    if (!has_accept) {
        append("Accept: */*");
    }
    // curl would otherwise ask the server to confirm a large body before sending it.
    append("Expect:");
    return list;
}

void apply_exchange(const HttpRequest& request, Transfer& transfer, CURL* easy, Prepared& p,
                    curl_slist* headers) {
    transfer.request = &request;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, p.error);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (request.body_source) {
        // No body in memory (not even an earlier exchange's on this handle): curl reads it.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body_source->size));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
    } else if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
}

Status prepare(const HttpRequest& request, Transfer& transfer, CURL* easy, Prepared& p) {
    auto headers = header_list(request.headers);
    if (!headers) {
        return fail(headers.error());
    }
    apply_setup(handle_setup(request, ProxyVariables::read()), easy);
    p.headers = std::move(*headers);
    apply_exchange(request, transfer, easy, p, p.headers.get());
    return {};
}

std::string describe_failure(CURLcode code, const Prepared& p, const Transfer& t) {
    if (t.idle_expired) {
        return "operation timed out: no data received within the read limit";
    }
    if (t.body_error) {
        return "cannot read the request body: " + *t.body_error;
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

} // namespace kavrel::http_detail
