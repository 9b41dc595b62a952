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

namespace fs = std::filesystem;

constexpr const char* AGENT_ID = "gemini-cli";
constexpr const char* SUCCESS_MESSAGE = "Kavrel Desktop must stay running while Gemini CLI uses "
                                        "the local gateway. Start a new Gemini CLI session.";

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

Result<ConfigureResult> configure_gemini_cli(const std::string& model, std::uint16_t port,
                                             const std::string& gateway_token) {
    auto dir = gemini_config_dir();
    if (!dir) {
        return fail(dir.error());
    }
    fs::path env_path = *dir / ".env";
    fs::path settings_path = *dir / "settings.json";

    ConfigureRun run{.agent_id = AGENT_ID, .writes = alloc_two_writes()};
    if (auto backed_up = backup_before_read(run, env_path); !backed_up) {
        return fail(backed_up.error());
    }
    if (auto backed_up = backup_before_read(run, settings_path); !backed_up) {
        return fail(backed_up.error());
    }
    auto env_text = read_agent_file(env_path);
    if (!env_text) {
        return fail(env_text.error());
    }
    auto settings =
        read_json_document(settings_path, JsonFlavor::strict, "JSON", SHAPE_MUST_CONTAIN_OBJECT);
    if (!settings) {
        return fail(settings.error());
    }

    auto new_env = edit_env(env_text->value_or(""), model, port, gateway_token);
    if (!new_env) {
        return fail(new_env.error());
    }

    auto security =
        json_object_member(*settings, "security", "Gemini settings security must be an object");
    if (!security) {
        return fail(security.error());
    }
    auto auth = json_object_member(**security, "auth", "Gemini settings.auth must be an object");
    if (!auth) {
        return fail(auth.error());
    }
    (**auth)["selectedType"] = GEMINI_AUTH_TYPE;
    // Gemini CLI moves an older flat selectedAuthType over the nested one when it starts; kept
    // in step, it cannot undo the choice.
    if (auto old_key = settings->find("selectedAuthType"); old_key != settings->end()) {
        *old_key = GEMINI_AUTH_TYPE;
    }

    stage_write(run, env_path, std::move(*new_env));
    stage_write(run, settings_path, write_pretty_json(*settings));
    if (auto written = write_staged(run); !written) {
        return fail(written.error());
    }
    return finish_run(run, SUCCESS_MESSAGE);
}

} // namespace kavrel
