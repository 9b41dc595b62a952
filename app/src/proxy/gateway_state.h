// What the gateway's route handlers share: the one client for the service, the catalog loader,
// and the helpers every handler builds its upstream request and its JSON answer with. The handlers
// include this header; gateway.h, which builds the routes from them, includes theirs.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/wire_types.h"
#include "lib/app_info.h"
#include "lib/json.h"
#include "lib/result.h"
#include "net/http.h"
#include "proxy/gateway_server.h"

namespace kavrel::proxy {

// The User-Agent of every request the gateway sends to the service.
inline constexpr const char* GATEWAY_USER_AGENT = PROXY_USER_AGENT;

// Loads the service's model catalog (the service client's `fetch_catalog` in the product).
using CatalogFetcher = std::function<Result<std::vector<CatalogModel>>()>;

// The gateway's one client for the service: every request it sends goes to `origin` with the
// gateway's user agent, connects within 15 s and waits at most 300 s between two reads, with no
// overall limit and no redirects followed. The requests run on the server's HTTP loop, which keeps
// connections to the service open for the next request.
struct UpstreamClient {
    std::string origin;
    std::string user_agent = GATEWAY_USER_AGENT;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(300)};
    // Root certificates to trust instead of the system's (tests and the benchmark).
    std::optional<std::string> ca_file;

    // A request to `origin` followed by `path`, carrying the settings above.
    HttpRequest request(std::string method, std::string_view path) const;
};

// What every handler shares: built once per successful start, never changed. Tokens and keys are
// not kept here; handlers read them from the credential store for every request.
struct GatewayState {
    UpstreamClient client;
    CatalogFetcher fetch_catalog;
};

// A JSON POST to the service at `path` carrying the stored API key as its bearer token; or,
// instead, the reply for the agent: 401 when no key is stored, 502 when the key cannot stand in a
// header line. Takes the key the guard read for this request (`read_by_guard`), else reads it
// from the store: either way afresh for every request.
std::expected<HttpRequest, GatewayReply>
authorized_upstream_post(const GatewayState& state, std::string_view path,
                         const std::optional<GuardCredentials>& read_by_guard = std::nullopt);

// A 200 reply whose body is `value` written compactly, with Content-Type "application/json".
GatewayReply json_reply(const Json& value);

// A blocking route handler bound to the shared state.
template <typename Handler>
GatewayHandler bind_handler(std::shared_ptr<const GatewayState> state, Handler handler) {
    return [state = std::move(state), handler](const GatewayRequest& request) {
        return handler(*state, request);
    };
}

// An asynchronous route handler bound to the shared state.
template <typename Handler>
GatewayAsyncHandler bind_async(std::shared_ptr<const GatewayState> state, Handler handler) {
    return [state = std::move(state), handler](GatewayRequest request, AsyncReply reply) {
        handler(*state, std::move(request), std::move(reply));
    };
}

} // namespace kavrel::proxy
