// Browser sign-in: the pieces (challenge, URL, pages, callback check) and the loopback listener
// driven by a scripted browser over real sockets.
#include "auth/sign_in.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "support/fake_service.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// Each page is a complete raw HTTP response, with status line, headers and body, written by the
// listener. The tests compare what a socket reads against these two texts.
const std::string SUCCESS_PAGE = callback_page(true);
const std::string FAILURE_PAGE = callback_page(false);

// The challenge for a 32-byte digest is 43 characters: base64url without padding.
TEST(SignInPieces, CodeChallengeIsS256) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInPieces, CallbackPageBytes) {
    std::string body = "<!doctype html><meta charset=\"utf-8\"><title>Kavrel Desktop</title><body "
                       "style=\"font-family:system-ui;padding:40px;background:#0b0d12;color:#"
                       "e8eaf0\"><h2>Authorization complete</h2><p>You can return to Kavrel "
                       "Desktop.</p></body>";
    // Content-Length is the body's byte count, and Connection: close matches the listener closing
    // the socket after the page.
    EXPECT_EQ(SUCCESS_PAGE, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body);
    // The failure page is also sent with 200, so the browser shows it as an ordinary page.
    EXPECT_NE(FAILURE_PAGE.find("200 OK"), std::string::npos);
    EXPECT_NE(FAILURE_PAGE.find("<h2>Authorization failed</h2><p>Return to Kavrel Desktop and "
                                "try again.</p></body>"),
              std::string::npos);
    EXPECT_TRUE(FAILURE_PAGE.ends_with("</body>"));
}

TEST(SignInPieces, DeviceName) {
    // The host name is cut at the first dot, and its spaces are kept as they are, even leading and
    // trailing ones. A name that is empty, made only of white space (Unicode spaces included), not
    // valid UTF-8, or absent becomes Desktop.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"build-box", "build-box"},
        {"build-box.corp.example", "build-box"},
        {"my box", "my box"},
        {" padded ", " padded "},
        {"", "Desktop"},
        {"   ", "Desktop"},
        {"\t\n", "Desktop"},
        {"\xE3\x80\x80", "Desktop"}, // ideographic space only
        {"bad\xFF", "Desktop"},      // not Unicode text
        {std::nullopt, "Desktop"},
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(device_name_from(host), expected) << host.value_or("<none>");
    }
    // device_name reads the real machine, so only a non-empty result can be checked.
    EXPECT_FALSE(device_name().empty());
}

TEST(SignInPieces, AuthorizeUrlHasExactlyTheFiveParametersInOrder) {
    // The five parameters come in a fixed order. Reserved characters and '~' are percent-encoded,
    // '-', '_' and '*' are kept, a space becomes '+', and é becomes its two UTF-8 bytes.
    auto url = authorize_url("https://kavrelon.example", "http://127.0.0.1:4321/callback", "S-t_a",
                             "C~h", "my box*é");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "https://kavrelon.example/desktop/authorize"
                    "?redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fcallback&state=S-t_a"
                    "&code_challenge=C%7Eh&client_id=kavrel-desktop&device_name=my+box*%C3%A9");
    // An origin that does not parse as a URL fails with the authorize-URL prefix.
    auto bad = authorize_url("not a url", "r", "s", "c", "d");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid authorize URL: ")) << bad.error();
}

// settles says whether the request ends the wait, with either a code or an error.
struct CallbackCase {
    std::string head;
    bool settles;
    std::string result; // the code, or the error text when `ok` is false
    bool ok = true;
};

TEST(SignInPieces, CallbackCheck) {
    const std::string S = "the-state";
    // The rules shown by these cases: only a path that normalises to exactly /callback counts. The
    // first state parameter must equal this sign-in's state, with case counted. An error parameter
    // wins over a code, a missing code is an error, and an empty code is accepted. Values are
    // form-decoded.
    const std::vector<CallbackCase> cases = {
        {"GET /callback?state=the-state&code=abc HTTP/1.1\r\nHost: x\r\n\r\n", true, "abc"},
        // The method is never looked at, extra pieces are ignored, a bare LF ends the line.
        {"POST /callback?code=abc&state=the-state HTTP/1.1\r\n\r\n", true, "abc"},
        {"BREW /callback?state=the-state&code=abc\n\n", true, "abc"},
        {"GET /callback?state=the-state&code= HTTP/1.1\r\n\r\n", true, ""},
        {"GET /callback?state=the-state&code=a%2Fb+c HTTP/1.1\r\n\r\n", true, "a/b c"},
        {"GET /x/../callback?state=the-state&code=abc HTTP/1.1\r\n\r\n", true, "abc"},
        {"GET /callback?state=the-state&state=other&code=abc HTTP/1.1\r\n\r\n", true, "abc"},
        {"GET /callback?state=the-state&error=access+denied&code=abc HTTP/1.1\r\n\r\n", true,
         "authorization was not completed: access denied", false},
        {"GET /callback?state=the-state HTTP/1.1\r\n\r\n", true, "callback is missing code", false},
        // Without this sign-in's state nothing settles: not even an error pair.
        {"GET /callback?code=abc HTTP/1.1\r\n\r\n", false, ""},
        {"GET /callback?state=THE-STATE&code=abc HTTP/1.1\r\n\r\n", false, ""},
        {"GET /callback?state=other&state=the-state&code=abc HTTP/1.1\r\n\r\n", false, ""},
        {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", false, ""},
        {"GET /callback?state=wrong&error=access_denied HTTP/1.1\r\n\r\n", false, ""},
        // Not a callback at all.
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, ""},
        {"GET /callback/?state=the-state&code=abc HTTP/1.1\r\n\r\n", false, ""},
        {"GET /Callback?state=the-state&code=abc HTTP/1.1\r\n\r\n", false, ""},
        {"GET\r\n\r\n", false, ""},
        {"\r\n\r\n", false, ""},
        {"GET @evil/x HTTP/1.1\r\n\r\n", false, ""},
    };
    for (const auto& c : cases) {
        auto outcome = check_callback_request(c.head, S);
        EXPECT_EQ(outcome.settles, c.settles) << c.head;
        // The result is read only when both the case and the check say the request settled. A
        // mismatch in settles is then reported once, and no absent result is ever read.
        if (!c.settles || !outcome.settles) {
            continue;
        }
        ASSERT_EQ(outcome.result.has_value(), c.ok) << c.head;
        EXPECT_EQ(c.ok ? *outcome.result : outcome.result.error(), c.result) << c.head;
    }
}

// ---------------------------------------------------------------------------------------------
// The listener, driven by a scripted browser.

std::string form_value(const std::string& url, const std::string& name) {
    // Returns the form-decoded value of the first name=value pair in the URL's query. The result
    // is empty when the URL does not parse, has no query, or lacks the name. For example, with
    // "a=1&b=2" and name b, the loop skips "a=1" and returns "2".
    auto parsed = parse_url(url);
    std::string query = parsed && parsed->query ? *parsed->query : "";
    std::string prefix = name + "=";
    std::size_t start = 0;
    // Testing start against the size, rather than the end, lets an empty query still check its one
    // empty piece.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        std::string piece = query.substr(start, end - start);
        if (piece.starts_with(prefix)) {
            return form_decode(std::string_view(piece).substr(prefix.size()));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return "";
}

// What the scripted browser learns from the authorize URL.
struct Authorize {
    std::string url;
    std::uint16_t port = 0;
    std::string state;
    // Builds a complete request head ending with the blank line, as a browser sends it.
    std::string callback(const std::string& query) const {
        return "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
};

// One connection to the listener: sends `bytes` and reads the answer to its end (so with no
// bytes it stays silent until the listener closes it). With `close_sending` the connection
// shuts down its sending side right after the bytes.
std::string visit(std::uint16_t port, const std::string& bytes, bool close_sending = false) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    // A refused connection returns a marker that no listener page could equal.
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) {
        return "<connect failed>";
    }
    if (!bytes.empty()) {
        asio::write(socket, asio::buffer(bytes), ec);
    }
    if (close_sending) {
        // Half-closing lets the listener see the end of input without receiving a byte.
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    std::string answer;
    // The read runs until the listener closes, so the answer is everything it sent. A read error
    // also ends it, with whatever had arrived.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

// Runs a sign-in whose browser runs `script` on a thread of its own; returns the result.
struct Outcome {
    // The result starts as a failure and is replaced by whatever sign_in reports.
    Result<SessionInfo> result = fail("");
    Authorize authorize;
};

Outcome run_sign_in(SignInSettings settings, std::function<void(const Authorize&)> script) {
    Outcome outcome;
    std::thread browser;
    // The browser hook never opens a browser. It records the URL, takes the listener's port and
    // the state from it, and starts the script on its own thread.
    settings.open_browser = [&](const std::string& url) -> Status {
        outcome.authorize.url = url;
        std::string redirect = form_value(url, "redirect_uri");
        outcome.authorize.port =
            static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
        outcome.authorize.state = form_value(url, "state");
        // The thread gets its own copies of the script and the authorize details, so it never
        // reads outcome while this thread writes the result into it.
        browser = std::thread([script, authorize = outcome.authorize] { script(authorize); });
        return {};
    };
    std::promise<Result<SessionInfo>> done;
    auto future = done.get_future();
    // The promise carries the result back to this thread, whichever thread sign_in reports on.
    sign_in(settings, [&](Result<SessionInfo> result) { done.set_value(std::move(result)); });
    EXPECT_EQ(future.wait_for(test::scaled(60s)), std::future_status::ready);
    outcome.result = future.get();
    // The browser thread is joined only after the result is in, so the script's captured locals
    // outlive it.
    if (browser.joinable()) {
        browser.join();
    }
    return outcome;
}

// An origin where nothing listens: the exchange fails at once, which shows that the callback
// was accepted.
SignInSettings unreachable_service() {
    SignInSettings settings;
    settings.service.origin = "http://127.0.0.1:9";
    settings.wait_limit = test::scaled(20s);
    // A fixed device name makes the URL's device_name parameter predictable.
    settings.device_name = [] { return std::string("test box"); };
    return settings;
}

bool exchange_was_tried(const Result<SessionInfo>& result) {
    // A failure with the exchange prefix means the callback was accepted and its code was sent on.
    return !result && result.error().starts_with("exchange request failed: ");
}

TEST(SignInListener, RefusedRequestsGetTheFailurePageAndTheWaitGoesOn) {
    std::vector<std::string> pages;
    // Four refused requests come first: an unrelated path, a callback without state, a wrong state
    // carrying an error, and a one-word line. Each gets the failure page without ending the wait,
    // so the fifth, right callback still settles.
    auto outcome = run_sign_in(unreachable_service(), [&](const Authorize& a) {
        pages.push_back(visit(a.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
        pages.push_back(visit(a.port, a.callback("code=x")));                    // no state
        pages.push_back(visit(a.port, a.callback("state=forged&error=denied"))); // wrong state
        pages.push_back(visit(a.port, "GET\r\n\r\n"));                           // one word
        pages.push_back(visit(a.port, a.callback("state=" + a.state + "&code=the-code")));
    });
    EXPECT_TRUE(exchange_was_tried(outcome.result)) << outcome.result.error();
    ASSERT_EQ(pages.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages[i], FAILURE_PAGE) << i;
    }
    EXPECT_EQ(pages[4], SUCCESS_PAGE);
    // The listener is gone once the wait ended.
    EXPECT_EQ(visit(outcome.authorize.port, "GET / HTTP/1.1\r\n\r\n"), "<connect failed>");
}

TEST(SignInListener, AnErrorWithTheRightStateEndsTheSignIn) {
    std::string page;
    auto outcome = run_sign_in(unreachable_service(), [&](const Authorize& a) {
        // The right state with an error settles the sign-in as a failure. The code beside it is
        // ignored, and the browser gets the failure page.
        page = visit(a.port, a.callback("state=" + a.state + "&error=access+denied&code=c"));
    });
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "authorization was not completed: access denied");
    EXPECT_EQ(page, FAILURE_PAGE);
}

TEST(SignInListener, EmptyAndSilentConnectionsGetNoAnswer) {
    auto settings = unreachable_service();
    // The short head limit ends the silent connection's wait quickly. Neither empty connection
    // receives a single byte, and the callback after them is still served.
    settings.head_limit = test::scaled(200ms);
    std::vector<std::string> pages;
    auto outcome = run_sign_in(settings, [&](const Authorize& a) {
        pages.push_back(visit(a.port, "", true)); // sends nothing and closes
        pages.push_back(visit(a.port, ""));       // sends nothing and stays
        pages.push_back(visit(a.port, a.callback("state=" + a.state + "&code=c")));
    });
    EXPECT_TRUE(exchange_was_tried(outcome.result)) << outcome.result.error();
    EXPECT_EQ(pages, (std::vector<std::string>{"", "", SUCCESS_PAGE}));
}

TEST(SignInListener, AHeadWithoutItsBlankLineIsServedAfterSilence) {
    auto settings = unreachable_service();
    settings.head_limit = test::scaled(200ms);
    std::string page;
    auto outcome = run_sign_in(settings, [&](const Authorize& a) {
        // The head lacks its closing blank line. Once the head limit passes, the head is taken as
        // it stands, and its complete first line is enough to settle with success.
        page = visit(a.port, "GET /callback?state=" + a.state + "&code=c HTTP/1.1\r\nHost: x\r\n");
    });
    EXPECT_TRUE(exchange_was_tried(outcome.result)) << outcome.result.error();
    EXPECT_EQ(page, SUCCESS_PAGE);
}

TEST(SignInListener, AnOversizedHeadIsCutAtTheLimit) {
    // The head may take longer than the whole sign-in: only the size limit can end the read.
    auto settings = unreachable_service();
    settings.head_limit = test::scaled(60s);
    settings.wait_limit = test::scaled(20s);
    std::string page;
    auto outcome = run_sign_in(settings, [&](const Authorize& a) {
        std::string head = "GET /callback?state=" + a.state + "&code=c HTTP/1.1\r\n";
        // The filler alone is ten bytes over the size limit. The read stops there with the first
        // line already complete, so the callback settles without waiting for a blank line.
        head += "X-Filler: " + std::string(CALLBACK_MAX_REQUEST_BYTES + 10, 'a') + "\r\n";
        page = visit(a.port, head);
    });
    EXPECT_TRUE(exchange_was_tried(outcome.result)) << outcome.result.error();
    EXPECT_EQ(page, SUCCESS_PAGE);
}

// Sends `text` on one connection a byte at a time, one every `interval`, while reading what the
// listener answers; stops sending once the listener has closed the connection. Answers what the
// listener sent. `connected` runs once the connection is open.
std::string trickle(
    std::uint16_t port, const std::string& text, std::chrono::milliseconds interval,
    const std::function<void()>& connected = [] {}) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    // The callback runs before the error check, so a caller waiting on it is released even when
    // the connection failed.
    connected();
    if (ec) {
        return "<connect failed>";
    }
    std::atomic<bool> closed{false};
    std::string answer;
    // The reader collects the answer until the listener closes. It then sets closed, which stops
    // the writer at its next byte.
    std::thread reader([&] {
        boost::system::error_code read_error;
        asio::read(socket, asio::dynamic_buffer(answer), read_error);
        closed = true;
    });
    for (char c : text) {
        if (closed) {
            break;
        }
        // Each byte goes out alone and is followed by a sleep; a write error ends the sending
        // early.
        asio::write(socket, asio::buffer(&c, 1), ec);
        if (ec) {
            break;
        }
        std::this_thread::sleep_for(interval);
    }
    reader.join();
    return answer;
}

TEST(SignInListener, ASlowClientDoesNotHoldTheBrowsersCallback) {
    // A head may take longer than the whole sign-in: only serving the browser beside the slow
    // client lets the sign-in finish.
    auto settings = unreachable_service();
    settings.head_limit = test::scaled(60s);
    std::string slow_answer;
    std::string page;
    std::chrono::steady_clock::duration took{};
    auto outcome = run_sign_in(settings, [&](const Authorize& a) {
        // The slow client's connection is the listener's first.
        std::promise<void> connected;
        std::thread slow([&] {
            // At least 400 bytes at 100 ms each means 40 s or more of sending, against a 60 s head
            // limit. A listener that served one connection at a time would not reach the browser's
            // callback within the 5 s allowed.
            slow_answer = trickle(a.port, "GET /callback?state=" + a.state + std::string(400, 'x'),
                                  100ms, [&] { connected.set_value(); });
        });
        // Waiting here makes the slow connection the listener's first, before the browser's
        // callback connects.
        connected.get_future().wait();
        auto start = std::chrono::steady_clock::now();
        page = visit(a.port, a.callback("state=" + a.state + "&code=c"));
        took = std::chrono::steady_clock::now() - start;
        slow.join();
    });
    EXPECT_TRUE(exchange_was_tried(outcome.result)) << outcome.result.error();
    EXPECT_EQ(page, SUCCESS_PAGE);
    EXPECT_LT(took, test::scaled(5s));
    // The slow client's connection went with the listener, unanswered.
    EXPECT_EQ(slow_answer, "");
}

TEST(SignInListener, TheHeadLimitIsForTheWholeHead) {
    // Bytes that keep arriving do not stretch the limit: the head is taken as it stands when the
    // limit passes (here an unfinished first line, which is refused).
    auto settings = unreachable_service();
    settings.head_limit = test::scaled(500ms);
    std::string trickled;
    std::string page;
    auto outcome = run_sign_in(settings, [&](const Authorize& a) {
        // The head is over a hundred bytes sent 50 ms apart, so at the 500 ms limit only about ten
        // bytes, such as "GET /callb", have arrived. That unfinished first line is refused with
        // the failure page, and the trickle stops once the listener closes.
        trickled =
            trickle(a.port, a.callback("state=" + a.state + "&code=slow"), test::scaled(50ms));
        // A normal callback afterwards still settles the sign-in.
        page = visit(a.port, a.callback("state=" + a.state + "&code=c"));
    });
    EXPECT_TRUE(exchange_was_tried(outcome.result)) << outcome.result.error();
    EXPECT_EQ(trickled, FAILURE_PAGE);
    EXPECT_EQ(page, SUCCESS_PAGE);
}

TEST(SignInListener, TheWaitHasATimeLimit) {
    auto settings = unreachable_service();
    // The 1.5 s wait limit ends the sign-in long before the 60 s head limit, while the unfinished
    // head is still being read.
    settings.wait_limit = test::scaled(1500ms);
    settings.head_limit = test::scaled(60s);
    std::string cut;
    auto outcome = run_sign_in(settings, [&](const Authorize& a) {
        // A connection being read when the time runs out is closed without a byte.
        cut = visit(a.port, "GET /callback");
    });
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "authorization timed out; please try again");
    EXPECT_EQ(cut, "");
    // Once the wait ends, the listener's port no longer accepts connections.
    EXPECT_EQ(visit(outcome.authorize.port, "GET / HTTP/1.1\r\n\r\n"), "<connect failed>");
}

TEST(SignInListener, ABrowserThatCannotBeOpenedEndsTheSignIn) {
    // This test calls sign_in directly because no browser thread is ever started. The temporary
    // home holds the store whose old token must survive.
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "old"));
    auto settings = unreachable_service();
    // A browser that cannot be opened ends the sign-in at once with its text after a fixed prefix,
    // and the stored token is left unchanged.
    settings.open_browser = [](const std::string&) -> Status { return fail("no browser"); };
    std::promise<Result<SessionInfo>> done;
    sign_in(settings, [&](Result<SessionInfo> r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(test::scaled(20s)), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "could not open the browser: no browser");
    EXPECT_EQ(credential_get(CRED_DEVICE_TOKEN), "old");
}

TEST(SignInListener, TheAuthorizeUrlCarriesAFreshStateAndChallenge) {
    // Each run ends quickly through an error carrying the right state, so only the URLs differ
    // between the two sign-ins.
    auto first = run_sign_in(unreachable_service(), [](const Authorize& a) {
        visit(a.port, a.callback("state=" + a.state + "&error=x"));
    });
    auto second = run_sign_in(unreachable_service(), [](const Authorize& a) {
        visit(a.port, a.callback("state=" + a.state + "&error=x"));
    });
    const std::string& url = first.authorize.url;
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:9/desktop/authorize?redirect_uri=http%3A%2F%2F"
                                "127.0.0.1%3A"))
        << url;
    EXPECT_NE(url.find("&client_id=kavrel-desktop&device_name=test+box"), std::string::npos);
    // Each run gets a 32-character state and a 43-character challenge, both new.
    EXPECT_EQ(first.authorize.state.size(), 32u);
    EXPECT_EQ(form_value(url, "code_challenge").size(), 43u);
    EXPECT_NE(first.authorize.state, second.authorize.state);
    EXPECT_NE(form_value(url, "code_challenge"),
              form_value(second.authorize.url, "code_challenge"));
}

// ---------------------------------------------------------------------------------------------
// Against the fake service: the browser follows the authorize URL, the page sends it back.

SignInSettings fake_service_settings(const test::FakeService& service) {
    SignInSettings settings;
    settings.service.origin = service.origin();
    settings.wait_limit = test::scaled(20s);
    settings.device_name = [] { return std::string("test box"); };
    return settings;
}

// A browser that loads the authorize page and follows its redirect to the callback; the
// callback's page is what it shows.
std::string follow_in_browser(const std::string& url) {
    // The request follows the fake's 302 to the loopback callback, which is plain http and so
    // needs allow_http_redirects. The body returned is the listener's page, and a failure comes
    // back in angle brackets so it shows in the assertion output.
    HttpRequest request;
    request.url = url;
    request.max_redirects = 5;
    request.allow_http_redirects = true;
    request.total_timeout = test::scaled(20s);
    auto response = http_perform(request);
    return response ? response->body : "<" + response.error() + ">";
}

TEST(SignInExchange, SignsInAndReplacesTheOldAccountsKeys) {
    test::TempHome home;
    test::FakeService service;
    // All four old credentials are stored. After the sign-in only the new token and email remain,
    // so the old key and gateway token are gone.
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "old-token"));
    ASSERT_TRUE(credential_set(CRED_DEVICE_EMAIL, "old@example.com"));
    ASSERT_TRUE(credential_set(CRED_API_KEY, "old-key"));
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, "qtx_old"));

    std::string shown;
    auto outcome = run_sign_in(fake_service_settings(service),
                               [&](const Authorize& a) { shown = follow_in_browser(a.url); });
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_TRUE(outcome.result->logged_in);
    EXPECT_EQ(outcome.result->email, service.account().email);
    EXPECT_NE(shown.find("Authorization complete"), std::string::npos) << shown;

    auto stored = load_credentials();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (CredentialMap{{CRED_DEVICE_EMAIL, service.account().email},
                                      {CRED_DEVICE_TOKEN, service.account().device_token}}));

    auto exchanges = service.requests_to("/api/desktop/exchange");
    ASSERT_EQ(exchanges.size(), 1u);
    const auto& exchange = exchanges[0];
    EXPECT_EQ(exchange.method, "POST");
    // The exchange goes out without Authorization, even though an old token is stored.
    EXPECT_EQ(exchange.header("Authorization"), std::nullopt);
    EXPECT_EQ(exchange.header("Content-Type"), "application/json");
    EXPECT_EQ(exchange.header("User-Agent"), "Kavrel-Desktop/0.2.6");
    std::string redirect = form_value(outcome.authorize.url, "redirect_uri");
    auto body = parse_json(exchange.body);
    ASSERT_TRUE(body);
    std::string verifier = (*body)["codeVerifier"];
    EXPECT_EQ(verifier.size(), 43u);
    // The code is read back from the body, since only the fake knows it. The rest of the body must
    // match exactly, compact and with sorted keys.
    EXPECT_EQ(exchange.body, "{\"clientId\":\"kavrel-desktop\",\"code\":\"" +
                                 (*body)["code"].get<std::string>() + "\",\"codeVerifier\":\"" +
                                 verifier + "\",\"deviceName\":\"test box\",\"redirectUri\":\"" +
                                 redirect + "\"}");
    // The verifier sent at the exchange hashes to the challenge that was put in the URL.
    EXPECT_EQ(code_challenge(verifier), form_value(outcome.authorize.url, "code_challenge"));
}

TEST(SignInExchange, AFailedExchangeEndsTheSignInWithItsTextAndStoresNothing) {
    test::TempHome home;
    test::FakeService service;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "old-key"));
    service.reply("POST", "/api/desktop/exchange",
                  test::FakeReply::json(400, R"({"error":"invalid or expired code"})"));
    std::string shown;
    auto outcome = run_sign_in(fake_service_settings(service),
                               [&](const Authorize& a) { shown = follow_in_browser(a.url); });
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "authorization failed: invalid or expired code");
    // The browser's page reflects only the callback check.
    EXPECT_NE(shown.find("Authorization complete"), std::string::npos);
    // The failed exchange leaves the store exactly as it was, the old key included.
    EXPECT_EQ(load_credentials(), CredentialMap({{CRED_API_KEY, "old-key"}}));
}

TEST(SignInExchange, AStoreThatCannotBeReadKeepsEverythingAsItWas) {
    test::TempHome home;
    test::FakeService service;
    // Not UTF-8: the store cannot be read, so the one update cannot happen.
    std::string unreadable = "{\"api-key\": \"old-key\xff\"}\n";
    // The unreadable store is written where the credential store lives in the temporary home, and
    // the sign-in fails with a read error.
    test::write_file(home.app_data() / "credentials.json", unreadable);

    auto outcome = run_sign_in(fake_service_settings(service),
                               [&](const Authorize& a) { follow_in_browser(a.url); });
    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.result.error().starts_with("read ")) << outcome.result.error();
    // The file's bytes are compared exactly, so even a rewrite with the same meaning would fail
    // this check.
    EXPECT_EQ(test::read_file(home.app_data() / "credentials.json"), unreadable);
}

} // namespace
} // namespace kavrel
