// Browser sign-in: the loopback callback listener runs as a coroutine on a strand of the async
// runtime, so waiting for the browser blocks no thread; the browser hand-off and the code
// exchange are short blocking calls made from the same coroutine.
#include "auth/sign_in.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "auth/credentials.h"
#include "lib/runtime_asio.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

const char* const TIMED_OUT = "authorization timed out; please try again";

// ---------------------------------------------------------------------------------------------
// Text helpers.

// Next code point of valid UTF-8 text (as produced by to_valid_utf8), advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    CodePoint cp = decode_utf8(text, i);
    i += cp.length == 0 ? 1 : cp.length;
    return cp.value;
}

std::vector<std::string> split_at_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        std::uint32_t cp = next_code_point(text, i);
        if (is_unicode_space(cp)) {
            if (!current.empty()) {
                pieces.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.append(text.substr(start, i - start));
        }
    }
    if (!current.empty()) {
        pieces.push_back(std::move(current));
    }
    return pieces;
}

using FormPairs = std::vector<std::pair<std::string, std::string>>;

FormPairs parse_form(std::string_view query) {
    FormPairs pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // Names and values are text: invalid UTF-8 in them is replaced.
        pairs.emplace_back(to_valid_utf8(form_decode(name)), to_valid_utf8(form_decode(value)));
    }
    return pairs;
}

const std::string* first_pair(const FormPairs& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs) {
        if (n == name) {
            return &v;
        }
    }
    return nullptr;
}

// A request target as a URL parser sees it after a browser sent it: bytes that cannot stand in a
// URL (controls, non-ASCII) percent-encoded.
std::string escape_target(std::string_view target) {
    std::string out;
    for (char ch : target) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            append_percent_byte(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The callback wait.

// Everything the wait's timers may touch; it lives on the sign-in's strand.
struct Wait {
    explicit Wait(const asio::any_io_executor& executor)
        : acceptor(executor), deadline(executor), read_timer(executor) {}

    tcp::acceptor acceptor;
    std::optional<tcp::socket> connection;
    asio::steady_timer deadline;
    asio::steady_timer read_timer;
    bool timed_out = false;
    // Changes with every read, so a read timer that fired late cannot cancel a later read.
    std::uint64_t read_generation = 0;
};

void close_connection(Wait& wait) {
    if (wait.connection) {
        error_code ignored;
        wait.connection->close(ignored);
        wait.connection.reset();
    }
}

// Reads a request head: stops at CR LF CR LF, past CALLBACK_MAX_REQUEST_BYTES, when the peer
// closes, on an error or when one read waits longer than `read_limit`. Never fails: what
// arrived is the head.
asio::awaitable<std::string> read_head(std::shared_ptr<Wait> wait,
                                       std::chrono::milliseconds read_limit) {
    std::string head;
    std::array<char, CALLBACK_READ_CHUNK> chunk;
    for (;;) {
        std::uint64_t generation = ++wait->read_generation;
        wait->read_timer.expires_after(read_limit);
        wait->read_timer.async_wait([wait, generation](error_code ec) {
            if (!ec && wait->read_generation == generation && wait->connection) {
                error_code ignored;
                wait->connection->cancel(ignored);
            }
        });
        error_code ec;
        std::size_t n = co_await wait->connection->async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        ++wait->read_generation;
        wait->read_timer.cancel();
        head.append(chunk.data(), n);
        if (ec || n == 0 || wait->timed_out) {
            break;
        }
        if (head.size() < 4) {
            continue;
        }
        if (head.find("\r\n\r\n") != std::string::npos ||
            head.size() > CALLBACK_MAX_REQUEST_BYTES) {
            break;
        }
    }
    co_return head;
}

asio::awaitable<void> answer(std::shared_ptr<Wait> wait, bool success, bool shutdown_send) {
    std::string page = callback_page(success);
    error_code ec;
    co_await asio::async_write(*wait->connection, asio::buffer(page),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (shutdown_send && wait->connection) {
        error_code ignored;
        wait->connection->shutdown(tcp::socket::shutdown_send, ignored);
    }
    close_connection(*wait);
}

// Serves callback connections one after the other until one settles the sign-in.
asio::awaitable<Result<std::string>> await_callback(std::shared_ptr<Wait> wait, std::string state,
                                                    std::chrono::milliseconds read_limit) {
    for (;;) {
        error_code ec;
        tcp::socket socket =
            co_await wait->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (wait->timed_out) {
            co_return fail(TIMED_OUT);
        }
        if (ec) {
            co_return fail("local callback failed: " + ec.message());
        }
        wait->connection.emplace(std::move(socket));
        std::string head = co_await read_head(wait, read_limit);
        if (wait->timed_out) {
            co_return fail(TIMED_OUT);
        }
        if (head.empty()) {
            close_connection(*wait);
            continue;
        }
        CallbackOutcome outcome = check_callback_request(head, state);
        bool success = outcome.settles && outcome.result.has_value();
        co_await answer(wait, success, outcome.settles);
        if (wait->timed_out) {
            co_return fail(TIMED_OUT);
        }
        if (outcome.settles) {
            co_return std::move(outcome.result);
        }
    }
}

std::string current_device_name(const SignInSettings& settings) {
    return settings.device_name ? settings.device_name() : device_name();
}

Status open_browser(const SignInSettings& settings, const std::string& url) {
    if (settings.open_browser) {
        return settings.open_browser(url);
    }
    return platform::open_url(url);
}

asio::awaitable<Result<SessionInfo>> run_sign_in(SignInSettings settings) {
    auto executor = co_await asio::this_coro::executor;
    auto wait = std::make_shared<Wait>(executor);

    error_code ec;
    wait->acceptor.open(tcp::v4(), ec);
    if (!ec) {
        wait->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    }
    if (!ec) {
        wait->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        co_return fail("cannot start local callback listener: " + ec.message());
    }
    tcp::endpoint local = wait->acceptor.local_endpoint(ec);
    if (ec) {
        co_return fail("cannot read callback port: " + ec.message());
    }

    auto state = random_token(SIGN_IN_STATE_BYTES);
    if (!state) {
        co_return fail(state.error());
    }
    auto verifier = random_token(CODE_VERIFIER_BYTES);
    if (!verifier) {
        co_return fail(verifier.error());
    }
    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(local.port()) + "/callback";
    auto url = authorize_url(settings.service.origin, redirect_uri, *state,
                             code_challenge(*verifier), current_device_name(settings));
    if (!url) {
        co_return fail(url.error());
    }
    if (auto opened = open_browser(settings, *url); !opened) {
        co_return fail("could not open the browser: " + opened.error());
    }

    wait->deadline.expires_after(settings.wait_limit);
    wait->deadline.async_wait([wait](error_code error) {
        if (error) {
            return;
        }
        wait->timed_out = true;
        error_code ignored;
        wait->acceptor.close(ignored);
        // Closed, not destroyed: the coroutine still holds the socket and lets go of it when its
        // aborted operation returns.
        if (wait->connection) {
            wait->connection->close(ignored);
        }
    });
    auto code = co_await await_callback(wait, *state, settings.read_limit);
    // The listener goes away before anything else happens.
    wait->deadline.cancel();
    wait->acceptor.close(ec);
    close_connection(*wait);
    if (!code) {
        co_return fail(code.error());
    }

    // The device name is computed afresh for the exchange body.
    auto exchange = exchange_code(*code, *verifier, redirect_uri, current_device_name(settings),
                                  settings.service);
    if (!exchange) {
        co_return fail(exchange.error());
    }
    if (auto stored = store_sign_in(*exchange); !stored) {
        co_return fail(stored.error());
    }
    co_return SessionInfo{true, exchange->user.email};
}

} // namespace

// ---------------------------------------------------------------------------------------------

void sign_in(SignInSettings settings, std::function<void(Result<SessionInfo>)> done) {
    auto strand = asio::make_strand(runtime::async_executor());
    asio::co_spawn(strand, run_sign_in(std::move(settings)),
                   [done = std::move(done)](std::exception_ptr error, Result<SessionInfo> result) {
                       if (error) {
                           done(fail("sign-in failed unexpectedly"));
                       } else {
                           done(std::move(result));
                       }
                   });
}

Status store_sign_in(const ExchangeResponse& exchange) {
    return credential_update([&](CredentialMap& credentials) {
        credentials.insert_or_assign(CRED_DEVICE_TOKEN, exchange.token);
        credentials.insert_or_assign(CRED_DEVICE_EMAIL, exchange.user.email);
        credentials.erase(CRED_API_KEY);
        credentials.erase(CRED_GATEWAY_TOKEN);
        return true;
    });
}

std::string code_challenge(std::string_view code_verifier) {
    return platform::base64url_encode(platform::sha256(code_verifier));
}

std::string device_name_from(const std::optional<std::string>& host_name) {
    if (host_name) {
        // The host name without its domain, as the system's physical DNS host name.
        std::string name = host_name->substr(0, host_name->find('.'));
        std::string text = to_valid_utf8(name);
        if (text == name) {
            std::size_t i = 0;
            while (i < text.size()) {
                if (!is_unicode_space(next_code_point(text, i))) {
                    return name;
                }
            }
        }
    }
    return "Desktop";
}

std::string device_name() {
    return device_name_from(platform::host_name());
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_percent_byte(out, c);
        }
    }
    return out;
}

Result<std::string> authorize_url(std::string_view origin, std::string_view redirect_uri,
                                  std::string_view state, std::string_view challenge,
                                  std::string_view device) {
    auto parsed = parse_url(std::string(origin) + "/desktop/authorize");
    if (!parsed) {
        return fail("invalid authorize URL: " + parsed.error());
    }
    std::string url = parsed->url;
    if (std::size_t hash = url.find('#'); hash != std::string::npos) {
        url.erase(hash);
    }
    url += parsed->query ? "&" : "?";
    url += "redirect_uri=" + form_urlencode(redirect_uri);
    url += "&state=" + form_urlencode(state);
    url += "&code_challenge=" + form_urlencode(challenge);
    url += "&client_id=" + form_urlencode(CLIENT_ID);
    url += "&device_name=" + form_urlencode(device);
    return url;
}

std::string callback_page(bool success) {
    std::string body =
        std::string("<!doctype html><meta charset=\"utf-8\"><title>Kavrel Desktop</title>"
                    "<body style=\"font-family:system-ui;padding:40px;background:#0b0d12;"
                    "color:#e8eaf0\"><h2>") +
        (success ? "Authorization complete" : "Authorization failed") + "</h2><p>" +
        (success ? "You can return to Kavrel Desktop."
                 : "Return to Kavrel Desktop and try again.") +
        "</p></body>";
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           body;
}

CallbackOutcome check_callback_request(std::string_view head, std::string_view state) {
    CallbackOutcome refused; // failure page, keep waiting
    std::string text = to_valid_utf8(head);
    std::string_view line = text;
    if (std::size_t lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    auto pieces = split_at_white_space(line);
    if (pieces.size() < 2) {
        return refused;
    }
    auto url = parse_url("http://127.0.0.1" + escape_target(pieces[1]));
    if (!url || url->path != "/callback") {
        return refused;
    }
    FormPairs pairs = parse_form(url->query.value_or(""));
    // The state is checked before anything else: only the browser that was sent to the service
    // with it can end the wait, so no other local process can abort or steer the sign-in.
    const std::string* sent_state = first_pair(pairs, "state");
    if (sent_state == nullptr || *sent_state != state) {
        return refused;
    }
    CallbackOutcome settled;
    settled.settles = true;
    if (const std::string* error = first_pair(pairs, "error")) {
        settled.result = fail("authorization was not completed: " + *error);
    } else if (const std::string* code = first_pair(pairs, "code")) {
        settled.result = *code;
    } else {
        settled.result = fail("callback is missing code");
    }
    return settled;
}

} // namespace kavrel
