// The fake Kavrelon service: a small Beast HTTP/1.1 server on 127.0.0.1, one thread per
// connection (so delays and stalls block only their own connection), with the built-in desktop
// API routes, scripted routes that override them, and a request log.
#include "support/fake_service.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <poll.h>
#include <sys/socket.h>

#include "lib/json.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "platform/platform.h"
#include "support/time_scale.h"

namespace kavrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// application/x-www-form-urlencoded, as the sign-in page's query is built.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string reason_phrase(int status) {
    std::string text = http_status_with_reason(status);
    auto space = text.find(' ');
    std::string reason = space == std::string::npos ? "" : text.substr(space + 1);
    return reason.starts_with("<") ? "Unknown" : reason;
}

std::string now_iso8601() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

FakeReply error_reply(int status, std::string_view message) {
    return FakeReply::json(status, dump_compact(Json{{"error", std::string(message)}}));
}

std::optional<std::string> bearer(const FakeRequest& request) {
    auto value = request.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) {
        return std::nullopt;
    }
    return value->substr(7);
}

struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    FakeHandler handler;

    bool matches_path(std::string_view p) const { return prefix ? p.starts_with(path) : p == path; }
};

struct StudioTaskState {
    Json task;
    int polls = 0;
};

struct PendingCode {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
};

} // namespace

struct FakeService::Impl : std::enable_shared_from_this<FakeService::Impl> {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread accept_thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::size_t active_connections = 0;
    std::size_t accepted = 0;
    std::set<int> open_fds;

    std::vector<Route> scripted; // newest last, searched newest first
    std::vector<Route> builtin;
    std::vector<FakeRequest> log;
    FakeAccount account;
    std::map<std::string, StudioTaskState> studio_tasks;
    std::vector<std::string> studio_order;
    std::map<std::string, PendingCode> codes;
    int next_id = 1;
    bool key_created = false;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Waits until `deadline` or until the fake stops; false when it stopped.
    bool wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return stopping; });
        return !stopping;
    }

    bool is_stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void add_builtin(std::string method, std::string path, bool prefix, FakeHandler handler) {
        builtin.push_back(Route{std::move(method), std::move(path), prefix, std::move(handler)});
    }

    void install_builtin_routes();
    FakeReply dispatch(const FakeRequest& request);
    void accept_loop();
    void serve(tcp::socket socket);
    bool send_reply(tcp::socket& socket, const FakeRequest& request, const FakeReply& reply,
                    bool keep_alive);
    void stall(int fd);
};

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> FakeRequest::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        if (key == name) {
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        }
    }
    return std::nullopt;
}

FakeReply FakeReply::json(int status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::text(int status, std::string body, std::string content_type) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    return reply;
}

std::string fake_catalog_models_json() {
    return R"([{"id":"claude-sonnet-4-5","name":"Claude Sonnet 4.5","billing":"token",)"
           R"("protocols":["anthropic"],"recommended":true,"inputPricePerMillion":3,)"
           R"("outputPricePerMillion":15,"cachedInputPricePerMillion":0.3,)"
           R"("cacheWriteInputPricePerMillion":3.75},)"
           R"({"id":"gpt-5","name":"GPT-5","billing":"token",)"
           R"("protocols":["openai-responses","openai-chat"],)"
           R"("recommended":false,"inputPricePerMillion":1.25,"outputPricePerMillion":10,)"
           R"("cachedInputPricePerMillion":0.125,"cacheWriteInputPricePerMillion":0},)"
           R"({"id":"gpt-5-mini","name":"GPT-5 Mini","billing":"token",)"
           R"("protocols":["openai-responses","openai-chat"],)"
           R"("recommended":false,"inputPricePerMillion":0.25,"outputPricePerMillion":2,)"
           R"("cachedInputPricePerMillion":0.025,"cacheWriteInputPricePerMillion":0},)"
           R"({"id":"gemini-2.5-pro","name":"Gemini 2.5 Pro","billing":"token",)"
           R"("protocols":["gemini","openai-chat"],"recommended":true,"inputPricePerMillion":1.25,)"
           R"("outputPricePerMillion":10,"cachedInputPricePerMillion":0.31,)"
           R"("cacheWriteInputPricePerMillion":0}])";
}

namespace {

const char* DEFAULT_STUDIO_MODELS =
    R"({"balanceUsd":42.5,"images":[{"id":"image-1","label":"Image One","priceUsd":0.04,)"
    R"("ratios":["1:1","16:9"],"sizes":["1024"],"outputFormats":["png"],)"
    R"("acceptsReference":true}],"videos":[{"id":"video-1","label":"Video One",)"
    R"("perSecondUsd":{"720p":0.1},"maxSecondsByResolution":{"720p":10},"minSeconds":1,)"
    R"("aspects":["landscape"],"frames":"either","promptSkill":false}]})";

} // namespace

std::string fake_package_bytes() {
    return "!<arch>\nfake Kavrelon Desktop package for update tests\n";
}

std::string fake_package_sha256() {
    return platform::sha256_hex(fake_package_bytes());
}

std::string fake_package_path(const std::string& version) {
    return "/downloads/kavrelon-desktop_" + version + "_amd64.deb";
}

void FakeService::Impl::install_builtin_routes() {
    // The device token check shared by the desktop API routes. Called with the mutex held.
    auto authorised = [this](const FakeRequest& request) {
        auto token = bearer(request);
        return token && *token == account.device_token;
    };

    add_builtin("GET", "/api/desktop/devices", false, [this, authorised](const FakeRequest& r) {
        std::lock_guard lock(mutex);
        if (!authorised(r)) {
            return error_reply(401, "invalid device token");
        }
        return FakeReply::json(200, R"({"devices":[{"name":"Desktop","current":true}]})");
    });

    add_builtin("POST", "/api/desktop/keys/ensure", false,
                [this, authorised](const FakeRequest& r) {
                    std::lock_guard lock(mutex);
                    if (!authorised(r)) {
                        return error_reply(401, "invalid device token");
                    }
                    bool created = !key_created;
                    key_created = true;
                    Json answer = {
                        {"key", account.api_key},
                        {"keyMasked", account.key_masked},
                        {"keyType", account.key_type},
                        {"created", created},
                        {"spendLimit",
                         {{"enabled", false},
                          {"limitUsd", nullptr},
                          {"spentUsd", 0},
                          {"reached", false},
                          {"resetAt", nullptr}}},
                    };
                    return FakeReply::json(200, dump_compact(answer));
                });

    add_builtin("GET", "/api/desktop/catalog", false, [this, authorised](const FakeRequest& r) {
        std::lock_guard lock(mutex);
        if (!authorised(r)) {
            return error_reply(401, "invalid device token");
        }
        std::string models = account.catalog_models_json.empty() ? fake_catalog_models_json()
                                                                 : account.catalog_models_json;
        return FakeReply::json(200, R"({"models":)" + models + "}");
    });

    add_builtin("GET", "/api/desktop/account", false, [this, authorised](const FakeRequest& r) {
        std::lock_guard lock(mutex);
        if (!authorised(r)) {
            return error_reply(401, "invalid device token");
        }
        Json answer = {{"email", account.email},
                       {"balanceUsd", account.balance_usd},
                       {"currency", account.currency}};
        return FakeReply::json(200, dump_compact(answer));
    });

    add_builtin("POST", "/api/key-query", false, [this](const FakeRequest& r) {
        std::lock_guard lock(mutex);
        auto body = parse_json(r.body);
        if (!body || !body->is_object() || !body->contains("key") || !(*body)["key"].is_string()) {
            return error_reply(400, "key is required");
        }
        if ((*body)["key"].get<std::string>() != account.api_key) {
            return error_reply(401, "unknown key");
        }
        Json answer = {{"balance", account.balance_usd}, {"keyMasked", account.key_masked}};
        return FakeReply::json(200, dump_compact(answer));
    });

    add_builtin("POST", "/api/desktop/change-password", false,
                [this, authorised](const FakeRequest& r) {
                    std::lock_guard lock(mutex);
                    if (!authorised(r)) {
                        return error_reply(401, "invalid device token");
                    }
                    auto body = parse_json(r.body);
                    if (!body || !body->is_object() || !(*body)["oldPassword"].is_string() ||
                        !(*body)["newPassword"].is_string()) {
                        return error_reply(400, "oldPassword and newPassword are required");
                    }
                    if ((*body)["oldPassword"].get<std::string>() != account.password) {
                        return error_reply(400, "current password is incorrect");
                    }
                    account.password = (*body)["newPassword"].get<std::string>();
                    // A changed password signs every device out.
                    account.device_token += "-renewed";
                    return FakeReply::json(200, R"({"ok":true})");
                });

    add_builtin("GET", "/api/desktop/studio/models", false,
                [this, authorised](const FakeRequest& r) {
                    std::lock_guard lock(mutex);
                    if (!authorised(r)) {
                        return error_reply(401, "invalid device token");
                    }
                    return FakeReply::json(200, account.studio_models_json.empty()
                                                    ? std::string(DEFAULT_STUDIO_MODELS)
                                                    : account.studio_models_json);
                });

    add_builtin("GET", "/api/desktop/studio/tasks", false,
                [this, authorised](const FakeRequest& r) {
                    std::lock_guard lock(mutex);
                    if (!authorised(r)) {
                        return error_reply(401, "invalid device token");
                    }
                    Json tasks = Json::array();
                    for (auto it = studio_order.rbegin(); it != studio_order.rend(); ++it) {
                        tasks.push_back(studio_tasks[*it].task);
                    }
                    return FakeReply::json(200, dump_compact(Json{{"tasks", tasks}}));
                });

    add_builtin(
        "POST", "/api/desktop/studio/tasks", false, [this, authorised](const FakeRequest& r) {
            std::lock_guard lock(mutex);
            if (!authorised(r)) {
                return error_reply(401, "invalid device token");
            }
            auto body = parse_json(r.body);
            if (!body || !body->is_object()) {
                return error_reply(400, "the request must be a JSON object");
            }
            std::string id = "task-" + std::to_string(next_id++);
            std::string kind = body->contains("kind") && (*body)["kind"].is_string()
                                   ? (*body)["kind"].get<std::string>()
                                   : std::string("image");
            Json task = {{"id", id},         {"kind", kind},          {"status", "running"},
                         {"error", nullptr}, {"urls", Json::array()}, {"createdAt", now_iso8601()},
                         {"expired", false}, {"request", *body}};
            studio_tasks[id] = StudioTaskState{task, 0};
            studio_order.push_back(id);
            return FakeReply::json(200, dump_compact(Json{{"task", task}}));
        });

    add_builtin(
        "GET", "/api/desktop/studio/tasks/", true, [this, authorised](const FakeRequest& r) {
            std::lock_guard lock(mutex);
            if (!authorised(r)) {
                return error_reply(401, "invalid device token");
            }
            std::string raw = r.path.substr(std::string("/api/desktop/studio/tasks/").size());
            if (raw.find('/') != std::string::npos) {
                return error_reply(404, "not found");
            }
            auto it = studio_tasks.find(percent_decode(raw));
            if (it == studio_tasks.end()) {
                return error_reply(404, "task not found");
            }
            auto& state = it->second;
            ++state.polls;
            if (state.task["status"] == "running" && state.polls > account.studio_polls_to_finish) {
                state.task["status"] = "succeeded";
                std::string ext = state.task["kind"] == "video" ? ".mp4" : ".png";
                state.task["urls"] =
                    Json::array({account.studio_files_origin + "/files/" + it->first + ext});
            }
            return FakeReply::json(200, dump_compact(Json{{"task", state.task}}));
        });

    add_builtin("GET", "/api/desktop/version", false, [this](const FakeRequest&) {
        std::lock_guard lock(mutex);
        if (!account.version_json.empty()) {
            return FakeReply::json(200, account.version_json);
        }
        Json manifest = {
            {"latestVersion", account.latest_version},
            {"minSupportedVersion", account.min_supported_version},
            {"releaseNotes", nullptr},
            {"windows", nullptr},
            {"macos", nullptr},
            {"linux",
             {{"url", origin() + fake_package_path(account.latest_version)},
              {"sha256", fake_package_sha256()}}},
        };
        return FakeReply::json(200, dump_compact(manifest));
    });

    add_builtin("GET", "/downloads/", true, [](const FakeRequest&) {
        FakeReply reply;
        reply.body = fake_package_bytes();
        reply.headers.emplace_back("Content-Type", "application/vnd.debian.binary-package");
        return reply;
    });

    // The browser sign-in page approves at once: it sends the browser back to the loopback
    // callback with a fresh code and the state it was given.
    add_builtin("GET", "/desktop/authorize", false, [this](const FakeRequest& r) {
        auto redirect_uri = r.query_param("redirect_uri");
        auto state = r.query_param("state");
        auto challenge = r.query_param("code_challenge");
        auto client_id = r.query_param("client_id");
        if (!redirect_uri || !state || !challenge || !client_id) {
            return FakeReply::text(400, "<h1>Missing sign-in parameters</h1>");
        }
        if (!redirect_uri->starts_with("http://127.0.0.1:")) {
            return FakeReply::text(400, "<h1>Redirect address not allowed</h1>");
        }
        std::lock_guard lock(mutex);
        std::string code = "code-" + std::to_string(next_id++);
        codes[code] = PendingCode{*challenge, *redirect_uri, *client_id};
        FakeReply reply;
        reply.status = 302;
        reply.body.clear();
        reply.redirect_to =
            *redirect_uri + "?code=" + form_encode(code) + "&state=" + form_encode(*state);
        return reply;
    });

    add_builtin("POST", "/api/desktop/exchange", false, [this](const FakeRequest& r) {
        auto body = parse_json(r.body);
        if (!body || !body->is_object()) {
            return error_reply(400, "the request must be a JSON object");
        }
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto it = body->find(name);
            if (it == body->end() || !it->is_string()) {
                return std::nullopt;
            }
            return it->get<std::string>();
        };
        auto code = text("code");
        auto verifier = text("codeVerifier");
        auto redirect_uri = text("redirectUri");
        auto client_id = text("clientId");
        if (!code || !verifier || !redirect_uri || !client_id || !text("deviceName")) {
            return error_reply(400, "missing exchange parameters");
        }
        std::lock_guard lock(mutex);
        auto it = codes.find(*code);
        if (it == codes.end()) {
            return error_reply(400, "invalid or expired code");
        }
        PendingCode pending = it->second;
        codes.erase(it); // a code is good for one exchange only
        if (platform::base64url_encode(platform::sha256(*verifier)) != pending.challenge) {
            return error_reply(400, "code verifier does not match");
        }
        if (*redirect_uri != pending.redirect_uri || *client_id != pending.client_id) {
            return error_reply(400, "redirect address or client does not match");
        }
        Json answer = {{"token", account.device_token}, {"user", {{"email", account.email}}}};
        return FakeReply::json(200, dump_compact(answer));
    });
}

FakeReply FakeService::Impl::dispatch(const FakeRequest& request) {
    // The handler is copied under the lock and run without it: a test may add routes meanwhile.
    FakeHandler handler;
    bool path_known = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex);
        auto search = [&](const std::vector<Route>& routes, bool prefix) {
            for (auto it = routes.rbegin(); it != routes.rend() && !handler; ++it) {
                if (it->prefix != prefix || !it->matches_path(request.path)) {
                    continue;
                }
                path_known = true;
                if (it->method == request.method) {
                    handler = it->handler;
                }
            }
        };
        search(scripted, false);
        search(scripted, true);
        bool scripted_route = static_cast<bool>(handler);
        search(builtin, false);
        search(builtin, true);
        if (!scripted_route) {
            delay = account.answer_delay;
        }
    }
    if (!handler) {
        return path_known ? error_reply(405, "method not allowed") : error_reply(404, "not found");
    }
    try {
        FakeReply reply = handler(request);
        reply.delay = std::max(reply.delay, delay);
        return reply;
    } catch (const std::exception& e) {
        return error_reply(500, std::string("fake service handler failed: ") + e.what());
    }
}

void FakeService::Impl::stall(int fd) {
    while (!is_stopping()) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 50);
        if (n < 0) {
            return;
        }
        if (n == 0) {
            continue;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return;
        }
        char scratch[512];
        if (::recv(fd, scratch, sizeof scratch, 0) <= 0) {
            return; // the client went away
        }
    }
}

bool FakeService::Impl::send_reply(tcp::socket& socket, const FakeRequest& request,
                                   const FakeReply& reply, bool keep_alive) {
    if (reply.delay.count() > 0 && !wait_until(Clock::now() + reply.delay)) {
        return false;
    }
    int fd = socket.native_handle();
    if (reply.reset) {
        ::linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        beast::error_code ec;
        socket.close(ec);
        return false;
    }
    int status = reply.status;
    FakeHeaders headers = reply.headers;
    if (reply.redirect_to) {
        if (status < 300 || status > 399) {
            status = 302;
        }
        headers.emplace_back("Location", *reply.redirect_to);
    }
    bool has_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
        return ascii_iequals(h.first, "Content-Type");
    });
    if (!has_type) {
        headers.emplace_back("Content-Type", "application/json");
    }
    bool chunked = !reply.chunks.empty();
    bool head_only = request.method == "HEAD";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        head +=
            "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
            "\r\n";
    }
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

    beast::error_code ec;
    if (reply.stall_after_head) {
        std::string first = head;
        if (!chunked) {
            first += reply.body.substr(0, std::min(reply.stall_after_bytes, reply.body.size()));
        }
        asio::write(socket, asio::buffer(first), ec);
        if (!ec) {
            stall(fd);
        }
        return false;
    }
    if (!chunked) {
        asio::write(socket, asio::buffer(head_only ? head : head + reply.body), ec);
        return !ec && !reply.cut;
    }
    asio::write(socket, asio::buffer(head), ec);
    for (const auto& piece : reply.chunks) {
        if (ec) {
            return false;
        }
        if (reply.chunk_delay.count() > 0 && !wait_until(Clock::now() + reply.chunk_delay)) {
            return false;
        }
        if (piece.empty()) {
            continue; // an empty chunk would end the body early
        }
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        asio::write(socket, asio::buffer(std::string(size) + piece + "\r\n"), ec);
    }
    if (reply.cut) {
        return false;
    }
    if (!ec) {
        asio::write(socket, asio::buffer(std::string("0\r\n\r\n")), ec);
    }
    return !ec;
}

void FakeService::Impl::serve(tcp::socket socket) {
    int fd = socket.native_handle();
    beast::flat_buffer buffer;
    while (true) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        beast::error_code ec;
        bhttp::read(socket, buffer, parser, ec);
        if (ec) {
            break;
        }
        auto& message = parser.get();
        FakeRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        auto question = request.target.find('?');
        request.path = request.target.substr(0, question);
        if (question != std::string::npos) {
            request.query = request.target.substr(question + 1);
        }
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        request.body = message.body();
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
        }
        changed.notify_all();
        FakeReply reply = dispatch(request);
        bool keep_alive = message.keep_alive() && !is_stopping();
        if (!send_reply(socket, request, reply, keep_alive) || !keep_alive) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        open_fds.erase(fd);
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

void FakeService::Impl::accept_loop() {
    int listen_fd = acceptor.native_handle();
    while (!is_stopping()) {
        pollfd p{listen_fd, POLLIN, 0};
        int n = ::poll(&p, 1, 50);
        if (n <= 0) {
            continue;
        }
        beast::error_code ec;
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) {
            continue;
        }
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                break;
            }
            ++accepted;
            ++active_connections;
            open_fds.insert(socket.native_handle());
        }
        std::thread([self = shared_from_this(), s = std::move(socket)]() mutable {
            try {
                self->serve(std::move(s));
            } catch (...) {
            }
            {
                std::lock_guard lock(self->mutex);
                --self->active_connections;
            }
            self->changed.notify_all();
        }).detach();
    }
}

FakeService::FakeService(std::uint16_t port) : m_impl(std::make_shared<Impl>()) {
    auto& impl = *m_impl;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(asio::socket_base::reuse_address(true));
    impl.acceptor.bind(endpoint); // throws when the port is taken: a test or start-up error
    impl.acceptor.listen();
    impl.port = impl.acceptor.local_endpoint().port();
    impl.install_builtin_routes();
    impl.accept_thread = std::thread([impl = m_impl] { impl->accept_loop(); });
}

FakeService::~FakeService() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        // Wake connection threads blocked in a read; stalled ones see `stopping`.
        for (int fd : m_impl->open_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    m_impl->changed.notify_all();
    if (m_impl->accept_thread.joinable()) {
        m_impl->accept_thread.join();
    }
    beast::error_code ec;
    m_impl->acceptor.close(ec);
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait_for(lock, scaled(std::chrono::seconds(5)),
                             [&] { return m_impl->active_connections == 0; });
}

std::uint16_t FakeService::port() const {
    return m_impl->port;
}

std::string FakeService::origin() const {
    return m_impl->origin();
}

void FakeService::route(std::string method, std::string path, FakeHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripted.push_back(
        Route{std::move(method), std::move(path), false, std::move(handler)});
}

void FakeService::route_prefix(std::string method, std::string prefix, FakeHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripted.push_back(
        Route{std::move(method), std::move(prefix), true, std::move(handler)});
}

void FakeService::reply(std::string method, std::string path, FakeReply reply) {
    route(std::move(method), std::move(path), [reply](const FakeRequest&) { return reply; });
}

void FakeService::reply_sequence(std::string method, std::string path,
                                 std::vector<FakeReply> replies) {
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    route(std::move(method), std::move(path),
          [state, replies = std::move(replies)](const FakeRequest&) {
              std::lock_guard lock(state->first);
              if (replies.empty()) {
                  return FakeReply{};
              }
              std::size_t index = std::min(state->second, replies.size() - 1);
              ++state->second;
              return replies[index];
          });
}

void FakeService::clear_routes() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripted.clear();
}

void FakeService::set_account(FakeAccount account) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->account = std::move(account);
}

FakeAccount FakeService::account() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->account;
}

std::vector<FakeRequest> FakeService::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

std::vector<FakeRequest> FakeService::requests_to(std::string_view path) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<FakeRequest> out;
    for (const auto& r : m_impl->log) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->log.clear();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->log.size() >= count; });
}

std::size_t FakeService::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->accepted;
}

} // namespace kavrel::test
