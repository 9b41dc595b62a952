// The gateway handlers' shared client and helpers.
#include "proxy/gateway_state.h"

#include <utility>

#include "auth/credentials.h"
#include "lib/json.h"
#include "proxy/error_reply.h"
#include "proxy/guard.h"

namespace kavrel::proxy {

HttpRequest UpstreamClient::request(std::string method, std::string_view path) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = origin + std::string(path);
    request.user_agent = user_agent;
    request.connect_timeout = connect_timeout;
    request.idle_timeout = read_timeout;
    request.max_redirects = 0;
    request.ca_file = ca_file;
    return request;
}

std::expected<HttpRequest, GatewayReply>
authorized_upstream_post(const GatewayState& state, std::string_view path,
                         const std::optional<GuardCredentials>& read_by_guard) {
    // When the guard's credentials are passed but hold no key, this yields an empty key and so a
    // 401; the store is then not consulted, since only a missing `read_by_guard` falls back to it.
    auto key = read_by_guard ? read_by_guard->api_key : credential_get(CRED_API_KEY);
    if (!key) {
        return std::unexpected(
            gateway_error_response(401, "no API key is available; sign in again"));
    }
    // A key with a line break or other control byte would otherwise split the header line.
    if (!is_header_text(*key)) {
        return std::unexpected(gateway_error_response(
            502, "upstream request failed: the stored API key is not a valid header value"));
    }
    HttpRequest upstream = state.client.request("POST", path);
    // The key is prefixed only after the header check above, so the concatenated value can never
    // carry a control byte.
    upstream.headers.emplace_back("Authorization", "Bearer " + *key);
    upstream.headers.emplace_back("Content-Type", "application/json");
    return upstream;
}

GatewayReply json_reply(const Json& value) {
    return GatewayReply{.status = 200,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = dump_compact(value)};
}

} // namespace kavrel::proxy
