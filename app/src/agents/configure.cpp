// The configure_agent command, the SelectedModels rules and the dispatch over the agent table.
#include "agents/configure.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/app_info.h"

namespace kavrel {
namespace {

// The entries of configurators(): entry I runs row I of the agent table.
template <std::size_t I> Result<ConfigureResult> run_row(const ConfigureInput& input) {
    // Taking the row index as a template argument makes each instantiation a plain function with
    // no captures, so it fits ConfiguratorFn; a lambda capturing the row could not be stored as a
    // function pointer.
    return run_configure(agent_table()[I], input);
}

template <std::size_t... I>
std::array<ConfiguratorEntry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    // The pack expands over 0 to AGENT_COUNT-1, giving one entry per row in table order, each
    // pairing the row's id with run_row for that same index.
    return {ConfiguratorEntry{agent_table()[I].id, run_row<I>}...};
}

// Only ASCII letters, digits and "-", ".", ":", "_" pass; each byte of a multi-byte UTF-8
// character is 0x80 or above and fails. For example, "gpt-4o:mini" passes, while "a b" fails on
// the space.
bool is_model_id_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
}

// One lock per agent id, made on first use and kept for the life of the process (at most one per
// agent).
std::mutex& agent_run_lock(std::string_view agent_id) {
    // table_lock guards only the map and is released before the run starts, so runs for different
    // agents do not wait on each other. Mutexes are boxed in unique_ptr and never erased, so the
    // returned reference stays valid. std::less<> lets find take the string_view without building
    // a string.
    static std::mutex table_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard guard(table_lock);
    auto found = locks.find(agent_id);
    if (found == locks.end()) {
        found = locks.emplace(std::string(agent_id), std::make_unique<std::mutex>()).first;
    }
    return *found->second;
}

} // namespace

std::span<const ConfiguratorEntry> configurators() {
    // Built once, on the first call, as a function-local static; every later call returns a span
    // over that same array.
    static const auto entries = make_entries(std::make_index_sequence<AGENT_COUNT>());
    return entries;
}

Status validate_selected_models(const Models& models) {
    // The count is checked before any id: an empty list, or 25 models, fails without looking at
    // the ids.
    if (models.empty() || models.size() > MAX_SELECTED_MODELS) {
        return fail("select at least one model (up to 24)");
    }
    for (const auto& id : models) {
        // Length is counted in bytes, not characters, against MAX_MODEL_ID_BYTES (200).
        if (id.empty() || id.size() > MAX_MODEL_ID_BYTES) {
            return fail("invalid model id");
        }
        for (char c : id) {
            if (!is_model_id_byte(static_cast<unsigned char>(c))) {
                return fail("invalid model id");
            }
        }
    }
    return {};
}

Result<ConfigureResult> dispatch_configure_with(std::span<const ConfiguratorEntry> table,
                                                const std::string& agent_id, const Models& models,
                                                const std::string& api_key,
                                                std::uint16_t gateway_port,
                                                const std::string& gateway_token) {
    // Models are validated before the agent id is looked up, so an unknown agent given a bad list
    // reports the model error.
    KAVREL_TRY(validate_selected_models(models));
    for (const auto& entry : table) {
        if (entry.agent_id != agent_id) {
            continue;
        }
        // A row with no run ends the search and falls through to the same "unsupported agent"
        // error as an id that is not in the table.
        if (entry.run == nullptr) {
            break;
        }
        // The lock is held for the whole configurator run, so a second run for the same agent
        // waits until the first has finished writing its files.
        std::lock_guard guard(agent_run_lock(entry.agent_id));
        return entry.run(ConfigureInput{
            .models = models,
            .api_key = api_key,
            .gateway_port = gateway_port,
            .gateway_token = gateway_token,
        });
    }
    return fail("unsupported agent: " + agent_id);
}

Result<ConfigureResult> dispatch_configure(const std::string& agent_id, const Models& models,
                                           const std::string& api_key, std::uint16_t gateway_port,
                                           const std::string& gateway_token) {
    return dispatch_configure_with(configurators(), agent_id, models, api_key, gateway_port,
                                   gateway_token);
}

std::vector<GatewayAgentRewrite> give_gateway_agents_token(std::uint16_t port,
                                                           const std::string& token) {
    std::vector<GatewayAgentRewrite> rewrites;
    for (const AgentRow& row : agent_table()) {
        // Skipped: agents that do not use the gateway, rows that cannot report their models, and
        // agents whose status is not configured.
        if (!row.uses_gateway || row.configured_models == nullptr ||
            !agent_status(row.id).configured) {
            continue;
        }
        auto rewrite = [&]() -> Status {
            KAVREL_TRY_ASSIGN(models, row.configured_models());
            // Gateway agents are given the gateway's address and token, never the API key.
            KAVREL_TRY(dispatch_configure(std::string(row.id), models, "", port, token));
            return {};
        };
        // The lambda runs at once. Its Status (success or the first error) is stored per agent, so
        // one agent's failure does not stop the rewrites of the rest.
        rewrites.push_back({std::string(row.id), std::string(row.name), rewrite()});
    }
    return rewrites;
}

Result<ConfigureResult> configure_agent(const std::string& agent_id, const Models& models,
                                        const ConfigureServices& services) {
    if (!services.provision_key) {
        return fail("API key provisioning is not available");
    }
    // The key is provisioned first and only then read back from storage; a provision that reports
    // success but stores nothing still fails below.
    KAVREL_TRY(services.provision_key());
    std::optional<std::string> api_key =
        services.stored_api_key ? services.stored_api_key() : std::nullopt;
    if (!api_key) {
        return fail("API key was not stored locally");
    }
    // Agents without the gateway, and ids find_agent does not know, get GATEWAY_PORT and an empty
    // token. An unknown id is then rejected by dispatch as unsupported.
    std::uint16_t port = GATEWAY_PORT;
    std::string token;
    if (const AgentRow* row = find_agent(agent_id); row != nullptr && row->uses_gateway) {
        if (!services.ensure_gateway_started || !services.gateway_token) {
            return fail("the local gateway is not available");
        }
        auto started = services.ensure_gateway_started();
        if (!started) {
            return fail(started.error());
        }
        port = *started;
        auto made = services.gateway_token();
        if (!made) {
            return fail(made.error());
        }
        token = std::move(*made);
    }
    // A dispatch supplied in services takes precedence; otherwise the real dispatch_configure is
    // used.
    const auto& dispatch = services.dispatch ? services.dispatch : dispatch_configure;
    return dispatch(agent_id, models, *api_key, port, token);
}

} // namespace kavrel
