// The client of the Kavrelon service's desktop API: how a request is made (user agent, the 30 s
// limit that runs until the body has been read, at most 10 redirects, TLS verified), the generic
// `service_request` for answers handed on as free-form JSON, the code exchange of the sign-in,
// and the rule that turns a failed answer into the message the UI shows.
// Every call blocks its thread until the answer is read; run it off the UI thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/wire_types.h"
#include "lib/app_info.h"
#include "lib/json.h"
#include "lib/result.h"
#include "net/http.h"

namespace kavrel {

inline constexpr int HTTP_TIMEOUT_SECS = 30;
inline constexpr int SERVICE_MAX_REDIRECTS = 10;
// The desktop client's id: `client_id` of the authorize URL, `clientId` of the code exchange.
inline constexpr const char* CLIENT_ID = "kavrel-desktop";

// Where and how the service is reached. The defaults are the program's own (the build-time
// origin, 30 s); tests point it at the fake service on loopback.
struct ServiceSettings {
    std::string origin = SERVICE_ORIGIN;
    std::chrono::milliseconds timeout = std::chrono::seconds(HTTP_TIMEOUT_SECS);
    // Root certificates to trust instead of the system's.
    std::optional<std::string> ca_file;
};

// What every service request shares. Built afresh for each operation; nothing is cached.
struct HttpClient {
    ServiceSettings settings;

    // A request for `path` (appended to the origin unchanged) with the client's settings:
    // user agent, total limit, redirects (https only, plus http when the origin itself is http),
    // CA file.
    HttpRequest request(std::string method, std::string_view path) const;
};

// Fails with "http client failed: {}" when the settings cannot make a client.
Result<HttpClient> http_client(const ServiceSettings& settings = {});

// A service answer whose head arrived: the status and the body as UTF-8 text (invalid sequences
// replaced). A body that failed while being read counts as empty.
struct ServiceAnswer {
    int status = 0;
    std::string body;
};

// Sends the request once. The error is the client's one-line description of why no answer head
// arrived, except a client set-up failure, which comes back whole ("http client failed: ...").
Result<ServiceAnswer> send_request(const HttpRequest& request);

// `prefix` + the transport failure description, or a client set-up failure unchanged.
std::string transport_failure(std::string_view prefix, const std::string& error);

// The text of a failed answer: the string member "error" of a JSON object body; else "HTTP {}"
// with the bare status (404) or, with `reason_form`, the status and its reason phrase
// (404 Not Found), followed by ": " and the service's message when the body carries one (a
// non-blank string "message" in an "error" object, else at the top).
std::string service_error_text(int status, std::string_view body, bool reason_form);

// GET or POST of `path` with the stored device token as bearer and, when given, `body` as compact
// JSON. Answers the parsed JSON body of a 2xx answer; errors: "not signed in; please sign in
// again", "http client failed: {}", "request failed: {}", "invalid response: {}", the answer's
// "error" text or "HTTP {}". Removes no credential.
Result<Json> service_request(std::string_view method, std::string_view path,
                             const std::optional<Json>& body, const ServiceSettings& settings = {});

// The sign-in code exchange: POST /api/desktop/exchange without authorisation. Errors:
// "exchange request failed: {}", "authorization failed: {}", "invalid exchange response: {}".
Result<ExchangeResponse> exchange_code(std::string_view code, std::string_view code_verifier,
                                       std::string_view redirect_uri, std::string_view device_name,
                                       const ServiceSettings& settings = {});

} // namespace kavrel
