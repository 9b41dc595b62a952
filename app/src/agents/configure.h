// The configure_agent command: make sure the account has an API key, start the local gateway for
// the agents that use it, check the chosen models and run the agent's row of the agent table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_table.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

// MAX_SELECTED_MODELS is in documents.h.
inline constexpr std::size_t MAX_MODEL_ID_BYTES = 200;

using ConfiguratorFn = Result<ConfigureResult> (*)(const ConfigureInput&);

struct ConfiguratorEntry {
    std::string_view agent_id;
    ConfiguratorFn run; // nullptr: not available yet ("unsupported agent: {}")
};

// Adapters from ConfigureInput to a configurator's own arguments.
template <Result<ConfigureResult> (*F)(const Models&, const std::string&)>
Result<ConfigureResult> with_models_and_key(const ConfigureInput& in) {
    return F(in.models, in.api_key);
}
template <Result<ConfigureResult> (*F)(const std::string&, const std::string&)>
Result<ConfigureResult> with_first_model_and_key(const ConfigureInput& in) {
    return F(in.models.front(), in.api_key);
}
template <Result<ConfigureResult> (*F)(const Models&, std::uint16_t, const std::string&)>
Result<ConfigureResult> with_models_and_gateway(const ConfigureInput& in) {
    return F(in.models, in.gateway_port, in.gateway_token);
}
template <Result<ConfigureResult> (*F)(const std::string&, std::uint16_t, const std::string&)>
Result<ConfigureResult> with_first_model_and_gateway(const ConfigureInput& in) {
    return F(in.models.front(), in.gateway_port, in.gateway_token);
}

// The agent table's runs as a dispatch table (one entry per agent id, in table order).
std::span<const ConfiguratorEntry> configurators();

// "select at least one model (up to 24)" or "invalid model id"; success when the list is a
// valid SelectedModels.
Status validate_selected_models(const Models& models);

// Checks the model count, each model id, then the agent id ("unsupported agent: {}"), then runs
// the agent's configurator and returns its result unchanged. Runs of the same agent are
// serialised, so two interleaved read-modify-write runs cannot lose each other's edits.
// Synchronous: the configurator's file work blocks the calling thread.
Result<ConfigureResult> dispatch_configure(const std::string& agent_id, const Models& models,
                                           const std::string& api_key, std::uint16_t gateway_port,
                                           const std::string& gateway_token);
// The same over another table (tests).
Result<ConfigureResult> dispatch_configure_with(std::span<const ConfiguratorEntry> table,
                                                const std::string& agent_id, const Models& models,
                                                const std::string& api_key,
                                                std::uint16_t gateway_port,
                                                const std::string& gateway_token);

// One agent's part in `give_gateway_agents_token`.
struct GatewayAgentRewrite {
    std::string agent_id;
    std::string name;
    Status result;
};

// Gives the agents configured with the local gateway (Claude Desktop, Gemini CLI, when their
// status says configured) a new gateway token: each one's configure run again, with the models its
// files name now, `port` and `token`, so its other settings and backups go as in configure_agent.
// The agents that are not configured are left alone. One entry per agent run, in table order.
std::vector<GatewayAgentRewrite> give_gateway_agents_token(std::uint16_t port,
                                                           const std::string& token);

// What configure_agent needs from the sign-in and gateway modules, wired by the command bridge
// (default_configure_services). Each call blocks until its answer is known (the command runs on a
// runtime worker thread).
struct ConfigureServices {
    // Provisions the account's API key and stores it as `api-key`; the error text is the
    // command's error unchanged. The answer itself is not used.
    std::function<Status()> provision_key;
    // The stored `api-key` credential, if any.
    std::function<std::optional<std::string>()> stored_api_key;
    // Starts the local gateway once per process and answers its port.
    std::function<Result<std::uint16_t>()> ensure_gateway_started;
    // The gateway token (made on first use).
    std::function<Result<std::string>()> gateway_token;
    // dispatch_configure, replaceable in tests.
    std::function<Result<ConfigureResult>(const std::string&, const Models&, const std::string&,
                                          std::uint16_t, const std::string&)>
        dispatch;
};

// The command body, after its arguments are decoded.
Result<ConfigureResult> configure_agent(const std::string& agent_id, const Models& models,
                                        const ConfigureServices& services);

} // namespace kavrel
