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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_info.h"
#include "lib/result.h"
#include "proxy/gateway_server.h"
#include "proxy/gateway_state.h"

namespace kavrel::proxy {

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
// - by no one, while the connections of a program that had it are still closing: "proxy port {}
//   is still closing the connections of a program that held it; try again in about a minute".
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

} // namespace kavrel::proxy
