// Browser sign-in: a one-shot HTTP listener on the IPv4 loopback, the service's authorization
// page opened in the system browser with a random state and a PKCE challenge (S256), the
// callback with the authorization code, the code exchange for a device token, and one locked
// credential update that stores the new device token and e-mail and drops the old API key and
// gateway token. The exchange request itself is the service client's (`exchange_code`).
//
// Only a callback that carries this sign-in's own state can end the wait: a request with a
// missing or wrong state gets the failure page and the listener keeps waiting, so another local
// process cannot abort or steer the sign-in. Each connection is served on its own, its head
// limited in time, so neither can such a process hold the listener while the browser comes back.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/service_client.h"
#include "auth/wire_types.h"
#include "lib/app_info.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

inline constexpr int SIGN_IN_TIMEOUT_SECS = 180;
// The limit for a callback connection's whole request head, from the connection's opening.
inline constexpr int CALLBACK_HEAD_TIMEOUT_SECS = 5;
// Callback connections served at once; a newcomer beyond it closes the oldest one still sending
// its head.
inline constexpr std::size_t CALLBACK_MAX_CONNECTIONS = 16;
inline constexpr std::size_t CALLBACK_READ_CHUNK = 4096;
inline constexpr std::size_t CALLBACK_MAX_REQUEST_BYTES = 16384;
inline constexpr std::size_t SIGN_IN_STATE_BYTES = 24;
inline constexpr std::size_t CODE_VERIFIER_BYTES = 32;

// Everything a sign-in takes from outside. The defaults are the real ones.
struct SignInSettings {
    // The service (origin, limits) for the authorize page and the code exchange.
    ServiceSettings service;
    // The whole wait for a usable callback, and the whole head of each callback connection.
    std::chrono::milliseconds wait_limit{std::chrono::seconds(SIGN_IN_TIMEOUT_SECS)};
    std::chrono::milliseconds head_limit{std::chrono::seconds(CALLBACK_HEAD_TIMEOUT_SECS)};
    // Hands the authorize URL to the browser; empty: the system's default browser. Called on a
    // runtime thread; it must return once the browser has been started.
    std::function<Status(const std::string& url)> open_browser;
    // The computer's name as sent to the service; empty: `device_name()`.
    std::function<std::string()> device_name;
};

// Runs the whole sign-in on the async runtime and calls `done` exactly once, from a runtime
// thread, with the signed-in session or the error text. Returns at once.
void sign_in(SignInSettings settings, std::function<void(Result<SessionInfo>)> done);

// Stores the new device token and e-mail and removes `api-key` and `gateway-token`, all under
// one hold of the credential lock: on failure nothing has changed.
Status store_sign_in(const ExchangeResponse& exchange);

// ---------------------------------------------------------------------------------------------
// Pieces of the sign-in, exposed for tests.

// SHA-256 of the verifier, as unpadded URL-safe base64 (43 characters).
std::string code_challenge(std::string_view code_verifier);

// The host name without its domain when it has a character that is not white space, else
// "Desktop".
std::string device_name();
std::string device_name_from(const std::optional<std::string>& host_name);

// application/x-www-form-urlencoded form of one value: ASCII letters, digits and "*-._" kept,
// a space as "+", every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// `origin` + "/desktop/authorize" with the query redirect_uri, state, code_challenge,
// client_id, device_name, in this order. Fails with "invalid authorize URL: {}".
Result<std::string> authorize_url(std::string_view origin, std::string_view redirect_uri,
                                  std::string_view state, std::string_view challenge,
                                  std::string_view device);

// The complete HTTP response sent to the browser for a callback request.
std::string callback_page(bool success);

// What one request on the callback listener means. A request that does not settle the wait
// (not a callback, or not carrying this sign-in's state) gets the failure page and the wait goes
// on; a settling one ends the wait with the code or an error text.
struct CallbackOutcome {
    bool settles = false;
    Result<std::string> result = fail("");
};

// `head` is the request head as read (any bytes); `state` this sign-in's state.
CallbackOutcome check_callback_request(std::string_view head, std::string_view state);

} // namespace kavrel
