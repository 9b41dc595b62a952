// The service client on the shared HTTP module.
#include "auth/service_client.h"

#include "auth/credentials.h"
#include "auth/wire_decode.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

// An error that starts with this prefix is a client set-up failure, and transport_failure returns
// it whole instead of adding its caller's prefix.
constexpr std::string_view CLIENT_FAILED = "http client failed: ";
// transport_failure removes this prefix before adding its own, so "request failed: timeout" with
// the prefix "exchange request failed: " becomes "exchange request failed: timeout".
constexpr std::string_view REQUEST_FAILED = "request failed: ";

// A non-blank string member `name` of `object`, or nothing.
std::optional<std::string> text_member(const Json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    std::string text = it->get<std::string>();
    // A value made only of spaces, tabs, CR or LF counts as absent, so service_error_text moves on
    // to the next message source or to the bare status.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return std::nullopt;
    }
    return text;
}

} // namespace

HttpRequest HttpClient::request(std::string method, std::string_view path) const {
    HttpRequest request;
    request.method = std::move(method);
    // The path is joined to the origin as it is, with no slash added or removed, so callers pass
    // paths that begin with "/".
    request.url = settings.origin + std::string(path);
    request.user_agent = USER_AGENT;
    request.total_timeout = settings.timeout;
    request.max_redirects = SERVICE_MAX_REDIRECTS;
    // Redirects stay on https; a service on plain http (the fake on loopback) may also redirect
    // to http.
    request.allow_http_redirects = settings.origin.starts_with("http://");
    request.ca_file = settings.ca_file;
    return request;
}

Result<HttpClient> http_client(const ServiceSettings& settings) {
    // Only the scheme prefix is checked here; any other origin fails before a request is built.
    if (!settings.origin.starts_with("https://") && !settings.origin.starts_with("http://")) {
        return fail(std::string(CLIENT_FAILED) + "the service origin is not an http(s) URL");
    }
    if (settings.ca_file) {
        // The CA file must be an existing regular file when the client is made, so a bad path
        // fails up front with the set-up prefix.
        auto meta = platform::metadata(*settings.ca_file, true);
        if (!meta || meta->type != platform::FileType::regular) {
            return fail(std::string(CLIENT_FAILED) + "cannot read the root certificate file");
        }
    }
    return HttpClient{settings};
}

Result<ServiceAnswer> send_request(const HttpRequest& request) {
    auto response = http_perform(request);
    // The error is passed on unchanged, and only a response whose head arrived gets a status.
    if (!response) {
        return fail(response.error());
    }
    ServiceAnswer answer;
    answer.status = response->head.status;
    // What arrived before a failed body read is dropped: the body then counts as empty.
    if (!response->body_error) {
        answer.body = to_valid_utf8(response->body);
    }
    return answer;
}

std::string transport_failure(std::string_view prefix, const std::string& error) {
    if (error.starts_with(CLIENT_FAILED)) {
        return error;
    }
    std::string_view detail = error;
    if (detail.starts_with(REQUEST_FAILED)) {
        detail.remove_prefix(REQUEST_FAILED.size());
    }
    return std::string(prefix) + std::string(detail);
}

std::string service_error_text(int status, std::string_view body, bool reason_form) {
    // For status 404 this gives "HTTP 404", or the status with its reason phrase when reason_form
    // is set.
    std::string status_text =
        "HTTP " + (reason_form ? http_status_with_reason(status) : std::to_string(status));
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) {
        return status_text;
    }
    auto error = parsed->find("error");
    // A string "error" member is returned by itself, without the status, so {"error":"expired"}
    // gives just "expired".
    if (error != parsed->end() && error->is_string()) {
        return error->get<std::string>();
    }
    // The common shapes {"error":{"code":…,"message":…}} and {"message":…}: the user reads the
    // service's words instead of its JSON, after the status they came with.
    std::optional<std::string> message;
    if (error != parsed->end() && error->is_object()) {
        message = text_member(*error, "message");
    }
    if (!message) {
        message = text_member(*parsed, "message");
    }
    // For example, status 404 with body {"error":{"message":"gone"}} gives "HTTP 404: gone", and
    // with no usable message it gives just "HTTP 404".
    return message ? status_text + ": " + *message : status_text;
}

Result<Json> service_request(std::string_view method, std::string_view path,
                             const std::optional<Json>& body, const ServiceSettings& settings) {
    // The token is checked before the settings, so a signed-out user sees "not signed in" even
    // when the origin is also bad.
    auto token = credential_get(CRED_DEVICE_TOKEN);
    if (!token) {
        return fail("not signed in; please sign in again");
    }
    auto client = http_client(settings);
    if (!client) {
        return fail(client.error());
    }
    HttpRequest request = client->request(std::string(method), path);
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    // The JSON content type is sent only when there is a body to describe.
    if (body) {
        request.body = dump_compact(*body);
        request.headers.emplace_back("Content-Type", "application/json");
    }
    auto answer = send_request(request);
    if (!answer) {
        return fail(transport_failure(REQUEST_FAILED, answer.error()));
    }
    if (answer->status < 200 || answer->status > 299) {
        // This path uses the bare-status form, and the text carries no prefix of its own.
        return fail(service_error_text(answer->status, answer->body, false));
    }
    // Even a 2xx answer must carry parseable JSON, and a body whose read failed arrives here as
    // empty text.
    auto value = parse_json(answer->body);
    if (!value) {
        return fail("invalid response: " + value.error());
    }
    return value;
}

Result<ExchangeResponse> exchange_code(std::string_view code, std::string_view code_verifier,
                                       std::string_view redirect_uri, std::string_view device_name,
                                       const ServiceSettings& settings) {
    auto client = http_client(settings);
    if (!client) {
        return fail(client.error());
    }
    // No bearer token is sent, because this exchange is what produces the device token that
    // service_request later needs.
    Json body = {{"clientId", CLIENT_ID},
                 {"code", std::string(code)},
                 {"codeVerifier", std::string(code_verifier)},
                 {"deviceName", std::string(device_name)},
                 {"redirectUri", std::string(redirect_uri)}};
    HttpRequest request = client->request("POST", "/api/desktop/exchange");
    request.body = dump_compact(body);
    request.headers.emplace_back("Content-Type", "application/json");
    auto answer = send_request(request);
    if (!answer) {
        return fail(transport_failure("exchange request failed: ", answer.error()));
    }
    if (answer->status < 200 || answer->status > 299) {
        // The exchange path uses the reason-phrase form, e.g. "authorization failed: HTTP 400 Bad
        // Request: invalid code".
        return fail("authorization failed: " +
                    service_error_text(answer->status, answer->body, true));
    }
    auto decoded = decode_exchange_response(answer->body);
    if (!decoded) {
        return fail("invalid exchange response: " + decoded.error());
    }
    return decoded;
}

} // namespace kavrel
