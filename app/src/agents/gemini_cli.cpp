// Gemini CLI: the local gateway's address, token and model in .env, API-key sign-in in
// settings.json, both written as one transaction.
#include "agents/gemini_cli.h"

#include <array>
#include <string_view>

#include "agents/documents.h"
#include "config/env_file.h"
#include "config/json_document.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

constexpr const char* GEMINI_AUTH_TYPE = "gemini-api-key";

// Variables that would send Gemini CLI to Google instead of the gateway.
constexpr std::array<std::string_view, 2> GEMINI_DROPPED_ENV_KEYS = {
    "GOOGLE_GENAI_USE_VERTEXAI",
    "GOOGLE_API_KEY",
};

// The new ".env": the dropped variables' entries removed, the three variables set. It must read
// back, as Gemini CLI reads it, with every other variable as it was: a file whose quotes are so
// unbalanced that an edit would change another variable is refused rather than rewritten.
Result<std::string> edit_env(std::string_view old_text, const std::string& model,
                             std::uint16_t port, const std::string& token) {
    const std::pair<const char*, std::string> variables[] = {
        {"GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:" + std::to_string(port)},
        {"GEMINI_API_KEY", token},
        {"GEMINI_MODEL", model},
    };
    std::string text;
    EnvLineCursor cursor(old_text);
    bool first = true;
    while (auto line = next_kept_env_line(cursor, GEMINI_DROPPED_ENV_KEYS)) {
        if (!first) {
            text += '\n';
        }
        text += *line;
        first = false;
    }
    text += '\n';
    auto expected = read_env_variables(old_text);
    for (std::string_view dropped : GEMINI_DROPPED_ENV_KEYS) {
        expected.erase(std::string(dropped));
    }
    for (const auto& [name, value] : variables) {
        text = upsert_env_var(text, name, value);
        expected.insert_or_assign(name, value);
    }
    if (read_env_variables(text) != expected) {
        return fail("the edited .env file did not read back as intended");
    }
    return text;
}

} // namespace

Result<fs::path> gemini_config_dir() {
    auto home = platform::home_dir();
    if (!home) {
        return fail("cannot resolve home directory");
    }
    return *home / ".gemini";
}

Result<std::vector<fs::path>> gemini_cli_config_files() {
    KAVREL_TRY_ASSIGN(dir, gemini_config_dir());
    return std::vector<fs::path>{dir / ".env", dir / "settings.json"};
}

Status edit_gemini_cli(const ConfigureInput& input, std::span<const fs::path> files,
                       ConfigureRun& run) {
    const fs::path& env_path = files[0];
    const fs::path& settings_path = files[1];
    KAVREL_TRY_ASSIGN(env_text, read_agent_file(env_path));
    KAVREL_TRY_ASSIGN(settings, read_json_document(settings_path, JsonFlavor::strict, "JSON",
                                                   SHAPE_MUST_CONTAIN_OBJECT));

    KAVREL_TRY_ASSIGN(new_env, edit_env(env_text.value_or(""), input.models.front(),
                                        input.gateway_port, input.gateway_token));

    KAVREL_TRY_ASSIGN(security, json_object_member(settings, "security",
                                                   "Gemini settings security must be an object"));
    KAVREL_TRY_ASSIGN(
        auth, json_object_member(*security, "auth", "Gemini settings.auth must be an object"));
    (*auth)["selectedType"] = GEMINI_AUTH_TYPE;
    // Gemini CLI moves an older flat selectedAuthType over the nested one when it starts; kept
    // in step, it cannot undo the choice.
    if (auto old_key = settings.find("selectedAuthType"); old_key != settings.end()) {
        *old_key = GEMINI_AUTH_TYPE;
    }

    stage_write(run, env_path, std::move(new_env));
    stage_write(run, settings_path, write_pretty_json(settings));
    return {};
}

Result<ConfigureResult> configure_gemini_cli(const std::string& model, std::uint16_t port,
                                             const std::string& gateway_token) {
    const Models models{model};
    return configure_with_gateway("gemini-cli", models, port, gateway_token);
}

} // namespace kavrel
