// Starting the local gateway once per process, the start-up task and the status command.
#include "proxy/gateway.h"

#include <cstdio>
#include <utility>

#include "auth/account.h"
#include "auth/credentials.h"
#include "lib/json.h"
#include "platform/platform.h"
#include "proxy/gemini_actions.h"
#include "proxy/guard.h"
#include "proxy/messages_relay.h"
#include "proxy/model_lists.h"

namespace kavrel::proxy {
namespace {

Result<UpstreamClient> make_upstream_client(const GatewaySettings& settings) {
    const auto& origin = settings.upstream_origin;
    if (!origin.starts_with("https://") && !origin.starts_with("http://")) {
        return fail("builder error");
    }
    UpstreamClient client;
    client.origin = origin;
    client.connect_timeout = settings.connect_timeout;
    client.read_timeout = settings.read_timeout;
    client.ca_file = settings.ca_file;
    return client;
}

// Who may hold the port, in the words of the start's error: "another user's program (user
// nobody, uid 65534)".
std::string other_user(const platform::PortHolder& holder) {
    std::string uid = "uid " + std::to_string(holder.uid);
    return holder.user_name ? "user " + *holder.user_name + ", " + uid : uid;
}

// The agents' token went to another user's program with their requests: a new token takes its
// place at once. Their files keep the old one until the port is ours (given earlier, the new one
// would go the same way), so the store marks the replacement as owed to them. Once marked, the
// stored token has never left this user's files, and it is kept.
Status replace_exposed_gateway_token() {
    std::string error;
    auto updated = credential_update([&](CredentialMap& map) {
        if (map.contains(CRED_GATEWAY_TOKEN_EXPOSED)) {
            return false;
        }
        auto made = new_gateway_token();
        if (!made) {
            error = made.error();
            return false;
        }
        map.insert_or_assign(CRED_GATEWAY_TOKEN, *made);
        map.insert_or_assign(CRED_GATEWAY_TOKEN_EXPOSED, "true");
        return true;
    });
    if (!updated) {
        return updated;
    }
    if (!error.empty()) {
        return fail(error);
    }
    return {};
}

// The start's error for a port that could not be bound, after a look at who holds it.
std::string port_unavailable(std::uint16_t port, const std::string& reason) {
    std::string prefix = "proxy port " + std::to_string(port) + " is ";
    auto holder = platform::loopback_port_holder(port);
    if (holder && !holder->same_user) {
        if (auto replaced = replace_exposed_gateway_token(); !replaced) {
            std::fprintf(stderr, "[proxy] could not replace the gateway token: %s\n",
                         replaced.error().c_str());
        }
        return prefix + "held by another user's program (" + other_user(*holder) + ")";
    }
    if (holder && holder->this_program) {
        return prefix + "held by another copy of Kavrelon Desktop";
    }
    // Nobody listens, but the connections of a program that had the port are closing: the
    // system frees it within about a minute, and a later start binds it.
    if (!holder && platform::loopback_port_closing(port)) {
        return prefix + "still closing the connections of a program that held it; try again in "
                        "about a minute";
    }
    return prefix + "unavailable: " + reason;
}

// With the port bound and before anything is served: the agents get the token that replaced the
// one another user's program may have received.
void give_agents_replaced_token(const GatewaySettings& settings, std::uint16_t port) {
    if (!settings.give_agents_token || !credential_get(CRED_GATEWAY_TOKEN_EXPOSED)) {
        return;
    }
    auto token = gateway_token();
    if (!token) {
        std::fprintf(stderr, "[proxy] could not read the gateway token: %s\n",
                     token.error().c_str());
        return;
    }
    settings.give_agents_token(port, *token);
    // Given once: an agent whose files could not be rewritten holds a token that is no longer
    // good, and the writer said why.
    (void)credential_remove(CRED_GATEWAY_TOKEN_EXPOSED);
}

struct Started {
    std::uint16_t port = 0;
    std::shared_ptr<GatewayServer> server;
};

// Everything of one start after the token: client, listener, routes, server.
Result<Started> start_gateway(const GatewaySettings& settings) {
    if (auto token = gateway_token(); !token) {
        return fail(token.error());
    }
    auto client = make_upstream_client(settings);
    if (!client) {
        return fail("proxy HTTP client failed: " + client.error());
    }
    auto listener = bind_gateway_listener(settings.port);
    if (!listener) {
        return fail(port_unavailable(settings.port, listener.error()));
    }
    give_agents_replaced_token(settings, listener->port());
    // A client that closes its connection must never end the process through SIGPIPE; the
    // server's own writes already avoid the signal, this covers every other library as well.
    platform::ignore_broken_pipe_signal();
    // A large request's memory goes back to the system once it is answered.
    platform::keep_little_free_memory();
    CatalogFetcher catalog = settings.fetch_catalog;
    if (!catalog) {
        catalog = [] { return fetch_catalog(); };
    }
    auto state = std::make_shared<const GatewayState>(
        GatewayState{.client = std::move(*client), .fetch_catalog = std::move(catalog)});
    std::uint16_t port = listener->port();
    auto server =
        run_gateway_server(std::move(*listener), build_gateway_router(state), settings.server);
    return Started{port, std::move(server)};
}

// Whether the cell's latest start is still serving.
bool serving(const GatewayCell& cell) {
    const GatewayServer* server = cell.server;
    return cell.set && server != nullptr && !server->stopped();
}

// Under the permit: a stopped server no longer counts as started.
void forget_stopped_server(GatewayCell& cell) {
    if (cell.set && !serving(cell)) {
        cell.set = false;
    }
}

} // namespace

GatewayRouter build_gateway_router(std::shared_ptr<const GatewayState> state) {
    GatewayRouter router;
    router.add_async("POST", "/claude-desktop", bind_async(state, handle_messages));
    router.add_async("POST", "/claude-desktop/v1/messages", bind_async(state, handle_messages));
    router.add("GET", "/claude-desktop/v1/models", bind_handler(state, handle_anthropic_models));
    router.add_async("POST", "/v1/messages", bind_async(state, handle_messages));
    router.add("GET", "/v1/models", bind_handler(state, handle_anthropic_models));
    router.add("GET", "/v1beta/models", bind_handler(state, handle_gemini_models));
    router.add("GET", "/v1beta/models/{action}", bind_handler(state, handle_gemini_model));
    router.add_async("POST", "/v1beta/models/{action}", bind_async(state, handle_gemini_action));
    router.body_limit = GATEWAY_BODY_LIMIT;
    router.guard = admit_gateway_request;
    return router;
}

GatewayCell& gateway_cell() {
    // Never destroyed: the gateway serves until the process ends.
    static auto* cell = new GatewayCell();
    return *cell;
}

void configure_gateway_cell(GatewaySettings settings) {
    auto& cell = gateway_cell();
    std::lock_guard permit(cell.start_permit);
    if (!cell.set) {
        cell.settings = std::move(settings);
    }
}

void set_agent_token_writer(AgentTokenWriter writer) {
    auto& cell = gateway_cell();
    std::lock_guard permit(cell.start_permit);
    cell.settings.give_agents_token = std::move(writer);
}

Result<std::uint16_t> ensure_gateway_started(GatewayCell& cell) {
    if (serving(cell)) {
        return cell.port.load();
    }
    std::lock_guard permit(cell.start_permit);
    // Another caller's start may have succeeded while this one waited.
    if (serving(cell)) {
        return cell.port.load();
    }
    forget_stopped_server(cell);
    auto started = start_gateway(cell.settings);
    if (!started) {
        return fail(started.error());
    }
    cell.servers.push_back(started->server);
    cell.server = started->server.get();
    cell.port = started->port;
    cell.set = true;
    return started->port;
}

Result<std::uint16_t> ensure_gateway_started() {
    return ensure_gateway_started(gateway_cell());
}

void gateway_startup_task(GatewayCell& cell) {
    if (!credential_get(CRED_API_KEY)) {
        return;
    }
    if (auto started = ensure_gateway_started(cell); !started) {
        std::fprintf(stderr, "[proxy] startup failed: %s\n", started.error().c_str());
    }
}

void gateway_startup_task() {
    gateway_startup_task(gateway_cell());
}

ProxyStatus proxy_status(GatewayCell& cell) {
    ProxyStatus status;
    if (!credential_get(CRED_API_KEY)) {
        return status;
    }
    status.configured = true;
    if (cell.set && !serving(cell)) {
        std::lock_guard permit(cell.start_permit);
        if (cell.set && !serving(cell)) {
            // Said once; the next call starts the gateway again.
            status.error =
                "proxy server stopped: " + cell.server.load()->stop_reason().value_or("");
            forget_stopped_server(cell);
            return status;
        }
    }
    if (auto started = ensure_gateway_started(cell); started) {
        status.running = true;
    } else {
        status.error = started.error();
    }
    return status;
}

ProxyStatus proxy_status() {
    return proxy_status(gateway_cell());
}

std::string serialize_proxy_status(const ProxyStatus& status) {
    JsonWriter writer;
    writer.begin_object()
        .key("configured")
        .boolean(status.configured)
        .key("running")
        .boolean(status.running)
        .key("error")
        .string(status.error)
        .end_object();
    return writer.take();
}

} // namespace kavrel::proxy
