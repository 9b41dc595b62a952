// Browser sign-in: the loopback callback listener runs as coroutines on a strand of the async
// runtime (the accept loop, and one for each connection), so waiting for the browser blocks no
// thread; the browser hand-off and the code exchange are short blocking calls made from the
// sign-in's own coroutine.
#include "auth/sign_in.h"

#include <array>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// One callback connection: its socket, and the limit for its request head.
struct Connection {
    explicit Connection(tcp::socket accepted)
        : socket(std::move(accepted)), head_timer(socket.get_executor()) {}

    tcp::socket socket;
    asio::steady_timer head_timer;
    // The head has been read (or given up on): the head timer must no longer touch the socket.
    bool head_done = false;
};

// Everything the accept loop, the connections and the timers share; it lives on the sign-in's
// strand, so none of it needs a lock.
struct Wait {
    explicit Wait(const asio::any_io_executor& executor) : acceptor(executor), deadline(executor) {}

    tcp::acceptor acceptor;
    asio::steady_timer deadline;
    // The connections being read or answered, oldest first.
    std::list<std::shared_ptr<Connection>> open;
    bool timed_out = false;
    // A callback with this sign-in's state is being answered: no other connection settles the
    // wait any more.
    bool settling = false;
    // Set once that answer is out: the wait's result.
    std::optional<Result<std::string>> result;
};

void close_socket(Connection& connection) {
    error_code ignored;
    connection.socket.close(ignored);
}

void close_all(Wait& wait) {
    for (const auto& connection : wait.open) {
        close_socket(*connection);
    }
}

// Reads a request head: stops at CR LF CR LF, past CALLBACK_MAX_REQUEST_BYTES, when the peer
// closes or on an error (the head timer's cancel among them). Never fails: what arrived is the
// head.
asio::awaitable<std::string> read_head(Connection& connection) {
    std::string head;
    std::array<char, CALLBACK_READ_CHUNK> chunk;
    for (;;) {
        error_code ec;
        std::size_t n = co_await connection.socket.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        head.append(chunk.data(), n);
        if (ec || n == 0) {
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

asio::awaitable<void> answer(Connection& connection, bool success, bool shutdown_send) {
    std::string page = callback_page(success);
    error_code ec;
    co_await asio::async_write(connection.socket, asio::buffer(page),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (shutdown_send) {
        error_code ignored;
        connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
}

// Serves one connection on its own, beside the others: a client that is slow to send its head
// holds only its own connection, never the browser's. The whole head must arrive within
// `head_limit` of the connection's opening, however the bytes trickle in.
asio::awaitable<void> serve_connection(std::shared_ptr<Wait> wait,
                                       std::shared_ptr<Connection> connection, std::string state,
                                       std::chrono::milliseconds head_limit) {
    connection->head_timer.expires_after(head_limit);
    connection->head_timer.async_wait([connection](error_code ec) {
        if (!ec && !connection->head_done) {
            error_code ignored;
            connection->socket.cancel(ignored);
        }
    });
    std::string head = co_await read_head(*connection);
    connection->head_done = true;
    connection->head_timer.cancel();
    // Nothing read: closed without an answer. Once the wait is over, nothing more is answered.
    if (!head.empty() && !wait->timed_out && !wait->result) {
        CallbackOutcome outcome = check_callback_request(head, state);
        // Only the first callback with the state settles the wait; a second one (a reload) is
        // answered like any refused request.
        bool settles = outcome.settles && !wait->settling;
        wait->settling = wait->settling || settles;
        co_await answer(*connection, settles && outcome.result.has_value(), settles);
        if (settles && !wait->timed_out) {
            wait->result = std::move(outcome.result);
            // Ends the accept loop.
            error_code ignored;
            wait->acceptor.close(ignored);
        }
    }
    close_socket(*connection);
    wait->open.remove(connection);
}

// Makes room for a new connection when CALLBACK_MAX_CONNECTIONS are open: the oldest one still
// sending its head goes (the browser sends its own at once).
void make_room(Wait& wait) {
    if (wait.open.size() < CALLBACK_MAX_CONNECTIONS) {
        return;
    }
    for (const auto& connection : wait.open) {
        if (!connection->head_done) {
            close_socket(*connection);
            return;
        }
    }
}

// Accepts callback connections and serves each on its own until one settles the sign-in.
asio::awaitable<Result<std::string>> await_callback(std::shared_ptr<Wait> wait, std::string state,
                                                    std::chrono::milliseconds head_limit) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        error_code ec;
        tcp::socket socket =
            co_await wait->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (wait->result) {
            co_return std::move(*wait->result);
        }
        if (wait->timed_out) {
            co_return fail(TIMED_OUT);
        }
        if (ec) {
            co_return fail("local callback failed: " + ec.message());
        }
        make_room(*wait);
        auto connection = std::make_shared<Connection>(std::move(socket));
        wait->open.push_back(connection);
        asio::co_spawn(executor, serve_connection(wait, connection, state, head_limit),
                       asio::detached);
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
        // Closed, not destroyed: each connection's coroutine still holds its socket and lets go
        // of it when its aborted operation returns.
        close_all(*wait);
    });
    auto code = co_await await_callback(wait, *state, settings.head_limit);
    // The listener and every connection still open go away before anything else happens.
    wait->deadline.cancel();
    wait->acceptor.close(ec);
    close_all(*wait);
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
