// The gateway's access guard.
#include "proxy/guard.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "auth/credentials.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "proxy/error_reply.h"

namespace kavrel::proxy {
namespace {

bool is_loopback_host(std::string_view host) {
    static const std::string port = std::string(":").append(std::to_string(GATEWAY_PORT));
    for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
        if (host.size() >= name.size() &&
            std::equal(name.begin(), name.end(), host.begin(),
                       [](char want, char have) { return want == ascii_lower(have); })) {
            auto rest = host.substr(name.size());
            if (rest.empty() || rest == port) {
                return true;
            }
        }
    }
    return false;
}

GatewayReply invalid_token() {
    return gateway_error_response(401, "invalid gateway token");
}

} // namespace

bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
}

bool tokens_equal(std::string_view offered, std::string_view stored) {
    if (offered.size() != stored.size()) {
        return false;
    }
    // Volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        difference = difference | static_cast<std::uint8_t>(static_cast<std::uint8_t>(offered[i]) ^
                                                            static_cast<std::uint8_t>(stored[i]));
    }
    return difference == 0;
}

namespace {

// The decision on a request whose Origin has been checked, against the stored token.
std::optional<GatewayReply> check_token(const GatewayRequest& request,
                                        const std::optional<std::string>& stored) {
    auto host = request.text_header_view("host");
    if (!host || host->empty() || !is_loopback_host(*host)) {
        return invalid_token();
    }
    // An empty stored token would otherwise admit "Authorization: Bearer " with nothing after it.
    if (!stored || stored->empty()) {
        return invalid_token();
    }
    if (auto authorization = request.text_header_view("authorization");
        authorization && authorization->size() >= 7) {
        std::string_view value = *authorization;
        if (value.starts_with("Bearer ") || value.starts_with("bearer ")) {
            if (tokens_equal(value.substr(7), *stored)) {
                return std::nullopt;
            }
        }
    }
    if (auto api_key = request.text_header_view("x-goog-api-key");
        api_key && tokens_equal(*api_key, *stored)) {
        return std::nullopt;
    }
    return invalid_token();
}

std::optional<GatewayReply> browser_origin(const GatewayRequest& request) {
    if (request.has_header("origin")) {
        return gateway_error_response(403, "browser origins are not allowed");
    }
    return std::nullopt;
}

} // namespace

std::optional<GatewayReply> check_gateway_access(const GatewayRequest& request) {
    if (auto refusal = browser_origin(request)) {
        return refusal;
    }
    return check_token(request, credential_get(CRED_GATEWAY_TOKEN));
}

std::optional<GatewayReply> admit_gateway_request(GatewayRequest& request) {
    request.guard_credentials.reset();
    if (auto refusal = browser_origin(request)) {
        return refusal;
    }
    auto stored = credential_get_several({CRED_GATEWAY_TOKEN, CRED_API_KEY});
    if (auto refusal = check_token(request, stored[0])) {
        return refusal;
    }
    request.guard_credentials = GuardCredentials{.api_key = std::move(stored[1])};
    return std::nullopt;
}

} // namespace kavrel::proxy
