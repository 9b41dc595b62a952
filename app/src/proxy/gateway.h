// Starting the local gateway and reporting on it. The gateway is started at most once per process,
// through a once-cell whose start is serialised; a failed start leaves the cell empty so that the
// next caller tries again. Once running it serves until the process ends.
//
// The functions without a cell argument use the process's own cell (`gateway_cell()`), which
// serves 127.0.0.1:15721 against the service. Tests build a cell of their own with a free port and
// a fake service instead, or call `configure_gateway_cell` before anything starts the gateway.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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

// Rewrites the files of the agents configured with the gateway (Claude Desktop, Gemini CLI) with
// its port and a new token. Reports its own failures.
using AgentTokenWriter = std::function<void(std::uint16_t port, const std::string& token)>;

struct GatewaySettings {
    std::uint16_t port = GATEWAY_PORT; // 0: a port chosen by the system (tests)
    std::string upstream_origin = SERVICE_ORIGIN;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(300)};
    std::optional<std::string> ca_file; // see UpstreamClient
    // Empty: the service client's catalog request.
    CatalogFetcher fetch_catalog;
    ServerOptions server;
    // Gives the agents the token that replaced one another user's program may have received (see
    // `ensure_gateway_started`). The application wires it to the agent configuration; empty:
    // the agents are left as they are, and the replacement is still owed to them.
    AgentTokenWriter give_agents_token;
};

// The once-cell: the port after the first successful start, and the permit that serialises
// starts. Waiting callers block their (runtime worker) thread on the permit; a start takes well
// under a second, as it only binds a socket and spawns the server. A server whose I/O thread
// ended no longer counts as started: the next start replaces it.
struct GatewayCell {
    explicit GatewayCell(GatewaySettings settings = {}) : settings(std::move(settings)) {}
    GatewayCell(const GatewayCell&) = delete;
    GatewayCell& operator=(const GatewayCell&) = delete;

    GatewaySettings settings;
    std::atomic<bool> set{false};
    std::atomic<std::uint16_t> port{0};
    std::mutex start_permit;
    // The server of the latest start (read without the permit; written under it). Servers that
    // stopped are kept, never run again, so the pointer stays valid.
    std::atomic<GatewayServer*> server{nullptr};
    std::vector<std::shared_ptr<GatewayServer>> servers;
};

// The process's cell (GATEWAY_CELL).
GatewayCell& gateway_cell();

// Replaces the settings of the process's cell. Has no effect once the gateway runs; meant for
// tests that reach the gateway through code that uses the process's cell.
void configure_gateway_cell(GatewaySettings settings);

// Sets the agent token writer of the process's cell (before the gateway starts).
void set_agent_token_writer(AgentTokenWriter writer);

// Starts the gateway once and answers its port; every later call answers the port at once.
// The start: make or keep the gateway token, build the upstream client, bind the listener,
// build the routes, spawn the server. Errors: the token store's text, "proxy HTTP client failed:
// {}", "proxy port {} is unavailable: {}". Blocks the calling thread: call it from a runtime task.
//
// A port held by someone else is told apart, as far as the system shows it:
// - by another user's program: "proxy port {} is held by another user's program ({})" with the
//   user's name and id. Claude Desktop and Gemini CLI send that program their requests with the
//   gateway token, so the token is replaced at once (the store marks it with
//   CRED_GATEWAY_TOKEN_EXPOSED), and the start that next binds the port gives the configured
//   agents the new one before it serves; the old token is never good against this gateway again.
// - by another copy of this program for the same user: "proxy port {} is held by another copy of
//   Kavrelon Desktop"; that copy serves the same agents with the same token, nothing is replaced.
Result<std::uint16_t> ensure_gateway_started();
Result<std::uint16_t> ensure_gateway_started(GatewayCell& cell);

// Spawned once at start-up: starts the gateway when an API key is stored, and writes
// "[proxy] startup failed: {}" to standard error when that fails. No retry.
void gateway_startup_task();
void gateway_startup_task(GatewayCell& cell);

// The answer of the `proxy_status` command.
struct ProxyStatus {
    bool configured = false;
    bool running = false;
    std::optional<std::string> error;
};

// Starts the gateway when an API key is stored, and says how that went. A gateway whose server
// stopped is reported as not running, with "proxy server stopped: {}" and the reason; the call
// after that starts it again. Never fails.
ProxyStatus proxy_status();
ProxyStatus proxy_status(GatewayCell& cell);

// {"configured":...,"running":...,"error":...} compactly, in that order.
std::string serialize_proxy_status(const ProxyStatus& status);

// The gateway's routes, all sharing `state`.
GatewayRouter build_gateway_router(std::shared_ptr<const GatewayState> state);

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
