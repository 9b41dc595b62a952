// Gemini CLI: the local gateway's address, token and model in .env, API-key sign-in in
// settings.json, both written as one transaction.
#include "agents/gemini_cli.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "agents/documents.h"
#include "config/env_file.h"
#include "config/json_document.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

constexpr const char* GEMINI_AUTH_TYPE = "gemini-api-key";

// Variables that would send Gemini CLI to Google instead of the gateway.
constexpr std::array<std::string_view, 2> GEMINI_DROPPED_ENV_KEYS = {
    "GOOGLE_GENAI_USE_VERTEXAI",
    "GOOGLE_API_KEY",
};

constexpr const char* CUSTOM_HEADERS = "GEMINI_CLI_CUSTOM_HEADERS";

bool is_authorization_header(std::string_view entry) {
    auto colon = entry.find(':');
    return colon != std::string_view::npos &&
           ascii_iequals(trim_unicode_space(entry.substr(0, colon)), "authorization");
}

// Gemini CLI's extra request headers ("Name: value" entries separated by commas) with the
// gateway's bearer token as its Authorization header. Gemini CLI takes a variable of its .env
// only when the shell has not set it, so a GEMINI_API_KEY exported there would otherwise be the
// only credential it sends, and the gateway would refuse it; the header carries the token in
// any case. Entries of the user's own stay, an earlier Authorization entry goes.
std::string custom_headers(const std::optional<std::string>& current, const std::string& token) {
    std::string out;
    const std::string text = current.value_or("");
    std::string_view rest = text;
    while (!rest.empty()) {
        // An entry ends at a comma that a "name:" follows, as Gemini CLI splits them.
        std::size_t end = rest.size();
        for (std::size_t comma = rest.find(','); comma != std::string_view::npos;
             comma = rest.find(',', comma + 1)) {
            auto next_colon = rest.find(':', comma + 1);
            auto next_comma = rest.find(',', comma + 1);
            if (next_colon != std::string_view::npos &&
                (next_comma == std::string_view::npos || next_colon < next_comma) &&
                !trim_unicode_space(rest.substr(comma + 1, next_colon - comma - 1)).empty()) {
                end = comma;
                break;
            }
        }
        std::string_view entry = trim_unicode_space(rest.substr(0, end));
        if (!entry.empty() && !is_authorization_header(entry)) {
            out += std::string(entry) + ", ";
        }
        rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    }
    return out + "Authorization: Bearer " + token;
}

// The new ".env": the dropped variables' entries removed, the variables set. It must read back, as
// Gemini CLI reads it, with every other variable as it was: a file whose quotes are so unbalanced
// that an edit would change another variable is refused rather than rewritten.
Result<std::string> edit_env(std::string_view old_text, const std::string& model,
                             std::uint16_t port, const std::string& token) {
    auto old_variables = read_env_variables(old_text);
    auto old_headers = old_variables.find(CUSTOM_HEADERS);
    const std::pair<const char*, std::string> variables[] = {
        {"GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:" + std::to_string(port)},
        {"GEMINI_API_KEY", token},
        {"GEMINI_MODEL", model},
        {CUSTOM_HEADERS, custom_headers(old_headers == old_variables.end()
                                            ? std::nullopt
                                            : std::optional<std::string>(old_headers->second),
                                        token)},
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
    auto expected = std::move(old_variables);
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
    KAVREL_TRY_ASSIGN(env_text, read_agent_file(run, env_path));
    KAVREL_TRY_ASSIGN(settings, read_json_document(run, settings_path, JsonFlavor::strict, "JSON",
                                                   SHAPE_MUST_CONTAIN_OBJECT));

    // Both files are read by now: a refused .env is named here, not taken for settings.json.
    auto new_env = edit_env(env_text.value_or(""), input.models.front(), input.gateway_port,
                            input.gateway_token);
    if (!new_env) {
        return fail(file_failure_text(env_path, new_env.error()));
    }

    KAVREL_TRY_ASSIGN(
        security,
        in_file(settings_path, json_object_member(settings, "security",
                                                  "Gemini settings security must be an object")));
    KAVREL_TRY_ASSIGN(
        auth, in_file(settings_path, json_object_member(*security, "auth",
                                                        "Gemini settings.auth must be an object")));
    (*auth)["selectedType"] = GEMINI_AUTH_TYPE;
    // Gemini CLI moves an older flat selectedAuthType over the nested one when it starts; kept
    // in step, it cannot undo the choice.
    if (auto old_key = settings.find("selectedAuthType"); old_key != settings.end()) {
        *old_key = GEMINI_AUTH_TYPE;
    }

    stage_write(run, env_path, std::move(*new_env));
    stage_write(run, settings_path, write_pretty_json(settings));
    return {};
}

Result<Models> gemini_cli_configured_models() {
    KAVREL_TRY_ASSIGN(files, gemini_cli_config_files());
    KAVREL_TRY_ASSIGN(text, read_agent_file(files[0]));
    auto variables = read_env_variables(text.value_or(""));
    auto model = variables.find("GEMINI_MODEL");
    if (model == variables.end() || model->second.empty()) {
        return fail(platform::display_path(files[0]) + " names no model");
    }
    return Models{model->second};
}

Result<ConfigureResult> configure_gemini_cli(const std::string& model, std::uint16_t port,
                                             const std::string& gateway_token) {
    const Models models{model};
    return configure_with_gateway("gemini-cli", models, port, gateway_token);
}

} // namespace kavrel
