// The run every agent shares, checked over each row of the agent table: where its files are, what
// a first run writes into an empty home and into files full of the user's own settings (golden
// files), that a second run writes the same bytes, the status probe, and that a file the agent
// cannot read stops the run with nothing written. Each agent's own rules are in its own test file.
#include "agents/agent_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/claude_desktop.h"
#include "agents/configure.h"
#include "support/access_acl.h"
#include "support/time_scale.h"

namespace kavrel::test {
namespace {

// One file of a run, below the home folder, with its golden files: the content placed before the
// run ("" for none) and the content the run must leave.
struct GoldenFile {
    std::string path;
    std::string before;
    std::string after;
};

struct AgentCase {
    std::string_view id;
    std::string_view name;
    std::string_view kind;
    bool restart_required;
    // The row's configuration files below the home folder, in its order; the status names
    // `status_file` (the first when empty).
    std::vector<std::string> config_files;
    std::string status_file;
    // A program under any of these names on PATH counts as installed.
    std::vector<std::string_view> commands;
    std::string_view message;
    // An empty home: the models, the files written and the backups after a second run.
    Models models;
    std::vector<GoldenFile> written;
    std::size_t backups;
    // Files full of other settings (none when the agent's own tests cover them); the backup the
    // result names is that of the first.
    Models rich_models;
    std::vector<GoldenFile> rich;
};

const std::string DESKTOP_LIBRARY =
    ".local/share/Claude-3p/configLibrary/" + std::string(CLAUDE_DESKTOP_ENTRY_ID) + ".json";

const std::vector<AgentCase>& agent_cases() {
    static const std::vector<AgentCase> cases = {
        {.id = "claude-code",
         .name = "Claude Code",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".claude/settings.json"},
         .commands = {"claude"},
         .message = "Restart Claude Code (or start a new session) to use the new gateway.",
         .models = {"claude-sonnet-4", "gpt-5", "glm-4.6"},
         .written = {{".claude/settings.json", "", "claude_code/empty/settings.json"},
                     {".claude.json", "", "claude_code/empty/claude.json"}},
         .backups = 2,
         .rich_models = {"model-1", "model-2", "model-3", "model-4", "model-5", "model-6"},
         .rich = {{".claude/settings.json", "claude_code/rich/settings.before.json",
                   "claude_code/rich/settings.after.json"},
                  {".claude.json", "claude_code/rich/claude.before.json",
                   "claude_code/rich/claude.after.json"}}},
        {.id = "claude-desktop",
         .name = "Claude Desktop",
         .kind = "desktop",
         .restart_required = true,
         .config_files = {".config/Claude/claude_desktop_config.json",
                          ".local/share/Claude-3p/claude_desktop_config.json", DESKTOP_LIBRARY,
                          ".local/share/Claude-3p/configLibrary/_meta.json"},
         .status_file = ".local/share/Claude-3p/claude_desktop_config.json",
         .message = "Kavrel Desktop must stay running while Claude Desktop uses the local "
                    "gateway. Quit and reopen Claude Desktop.",
         .models = {"claude-opus-4", "gpt-5"},
         .written = {{".config/Claude/claude_desktop_config.json", "",
                      "claude_desktop/empty/roaming_config.json"},
                     {".local/share/Claude-3p/claude_desktop_config.json", "",
                      "claude_desktop/empty/profile_config.json"},
                     {DESKTOP_LIBRARY, "", "claude_desktop/empty/entry.json"},
                     {".local/share/Claude-3p/configLibrary/_meta.json", "",
                      "claude_desktop/empty/meta.json"}},
         .backups = 4},
        {.id = "codex",
         .name = "Codex",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".codex/config.toml", ".codex/auth.json"},
         .commands = {"codex"},
         .message = "Restart Codex to use the new gateway.",
         .models = {"gpt-5-codex", "claude-sonnet-4", "glm-4.6"},
         .written = {{".codex/config.toml", "", "codex/empty/config.toml"},
                     {".codex/auth.json", "", "codex/empty/auth.json"}},
         // config.toml, auth.json and the three profile files.
         .backups = 5},
        {.id = "gemini-cli",
         .name = "Gemini CLI",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".gemini/.env", ".gemini/settings.json"},
         .commands = {"gemini"},
         .message = "Kavrel Desktop must stay running while Gemini CLI uses the local gateway. "
                    "Start a new Gemini CLI session.",
         .models = {"gemini-2.5-pro"},
         .written = {{".gemini/.env", "", "gemini_cli/empty/env"},
                     {".gemini/settings.json", "", "gemini_cli/empty/settings.json"}},
         .backups = 2,
         .rich_models = {"gemini-2.5-pro"},
         .rich = {{".gemini/.env", "gemini_cli/rich/env.before", "gemini_cli/rich/env.after"},
                  {".gemini/settings.json", "gemini_cli/rich/settings.before.json",
                   "gemini_cli/rich/settings.after.json"}}},
        {.id = "grok-build",
         .name = "Grok Build",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".grok/config.toml"},
         .commands = {"grok"},
         .message = "Restart Grok Build to use the new gateway.",
         .models = {"grok-code-fast-1"},
         .written = {{".grok/config.toml", "", "grok_build/empty/config.toml"}},
         .backups = 1,
         .rich_models = {"grok-4"},
         .rich = {{".grok/config.toml", "grok_build/rich/config.before.toml",
                   "grok_build/rich/config.after.toml"}}},
        {.id = "kimi-code",
         .name = "Kimi Code",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".kimi-code/config.toml"},
         .commands = {"kimi"},
         .message = "Restart Kimi Code to use the new provider.",
         .models = {"kimi-k2", "claude-sonnet-4"},
         .written = {{".kimi-code/config.toml", "", "kimi/empty/config.toml"}},
         .backups = 1,
         .rich_models = {"claude-opus-4", "gpt-5"},
         .rich = {{".kimi-code/config.toml", "kimi/rich/config.before.toml",
                   "kimi/rich/config.after.toml"}}},
        {.id = "hermes",
         .name = "Hermes Agent",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".hermes/config.yaml"},
         .commands = {"hermes"},
         .message = "Restart Hermes to use the new provider.",
         .models = {"claude-sonnet-4", "gpt-5", "1.5"},
         .written = {{".hermes/config.yaml", "", "hermes/empty/config.yaml"}},
         .backups = 1,
         .rich_models = {"gpt-5", "glm-4.6"},
         .rich = {{".hermes/config.yaml", "hermes/rich/config.before.yaml",
                   "hermes/rich/config.after.yaml"}}},
        {.id = "minimax-code",
         .name = "MiniMax Code",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".local/share/minimax/config.yaml"},
         .commands = {"minimax", "mcode"},
         .message = "Restart MiniMax Code to use the new provider.",
         .models = {"MiniMax-M2", "claude-sonnet-4"},
         .written = {{".local/share/minimax/config.yaml", "", "minimax/empty/config.yaml"}},
         .backups = 1,
         .rich_models = {"claude-opus-4", "MiniMax-M2"},
         .rich = {{".local/share/minimax/config.yaml", "minimax/rich/config.before.yaml",
                   "minimax/rich/config.after.yaml"}}},
        {.id = "opencode",
         .name = "OpenCode",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".config/opencode/opencode.json"},
         .commands = {"opencode"},
         .message = "Restart OpenCode to use the new gateway.",
         // $schema, model (the first id) and the singular form; the model table is sorted by id
         // and names a repeated id once.
         .models = {"b-model", "a-model", "b-model"},
         .written = {{".config/opencode/opencode.json", "", "opencode/empty/opencode.json"}},
         .backups = 1},
        {.id = "openclaw",
         .name = "OpenClaw",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".openclaw/openclaw.json"},
         .commands = {"openclaw"},
         .message = "Restart OpenClaw (or its gateway) to use the new provider.",
         .models = {"claude-sonnet-4", "gpt-5"},
         .written = {{".openclaw/openclaw.json", "", "openclaw/empty/openclaw.json"}},
         .backups = 1,
         // mode "replace" stays, the entry's own "headers" stay, the model's "fallbacks" stay.
         .rich_models = {"gpt-5", "claude-sonnet-4", "glm-4.6"},
         .rich = {{".openclaw/openclaw.json", "openclaw/rich/openclaw.before.json",
                   "openclaw/rich/openclaw.after.json"}}},
        {.id = "oh-my-pi",
         .name = "Oh My Pi",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".omp/agent/models.yml", ".omp/agent/config.yml"},
         .commands = {"omp"},
         .message = "Restart Oh My Pi to use the new provider.",
         .models = {"claude-sonnet-4", "gpt-5", "2.5"},
         .written = {{".omp/agent/models.yml", "", "oh_my_pi/empty/models.yml"},
                     {".omp/agent/config.yml", "", "oh_my_pi/empty/config.yml"}},
         .backups = 2,
         // kavrelon keeps its place between ollama and openrouter and loses "headers"; the
         // tagged key stays a string; smol and slow stay.
         .rich_models = {"gpt-5", "claude-sonnet-4"},
         .rich = {{".omp/agent/models.yml", "oh_my_pi/rich/models.before.yml",
                   "oh_my_pi/rich/models.after.yml"},
                  {".omp/agent/config.yml", "oh_my_pi/rich/config.before.yml",
                   "oh_my_pi/rich/config.after.yml"}}},
        {.id = "pi",
         .name = "Pi",
         .kind = "cli",
         .restart_required = true,
         .config_files = {".pi/agent/models.json", ".pi/agent/settings.json"},
         .commands = {"pi"},
         .message = "Restart Pi to use the new provider.",
         .models = {"gpt-5", "claude-sonnet-4", "glm-4.6"},
         .written = {{".pi/agent/models.json", "", "pi/empty/models.json"},
                     {".pi/agent/settings.json", "", "pi/empty/settings.json"}},
         .backups = 2,
         .rich_models = {"claude-opus-4-1", "gpt-5"},
         .rich = {{".pi/agent/models.json", "pi/rich/models.before.json",
                   "pi/rich/models.after.json"},
                  {".pi/agent/settings.json", "pi/rich/settings.before.json",
                   "pi/rich/settings.after.json"}}},
        {.id = "codebuddy",
         .name = "CodeBuddy",
         .kind = "cli",
         .restart_required = false,
         .config_files = {".codebuddy/models.json", ".codebuddy/settings.json"},
         .commands = {"codebuddy"},
         .message =
             "Restart CodeBuddy to apply the Kavrel model and skip CodeBuddy's own login prompt.",
         .models = {"glm-4.6", "gpt-5"},
         .written = {{".codebuddy/models.json", "", "codebuddy/empty/models.json"},
                     {".codebuddy/settings.json", "", "codebuddy/empty/settings.json"}},
         .backups = 2,
         // Both entries on the service's host are gone (the hand-made one too); the others, the
         // non-objects included, keep their order; availableModels gains glm-4.6 only. The
         // settings lose their byte-order mark and keep the other env members.
         .rich_models = {"gpt-5", "glm-4.6"},
         .rich = {{".codebuddy/models.json", "codebuddy/rich/models.before.json",
                   "codebuddy/rich/models.after.json"},
                  {".codebuddy/settings.json", "codebuddy/rich/settings.before.json",
                   "codebuddy/rich/settings.after.json"}}},
    };
    return cases;
}

struct AgentHome {
    TempHome home;
    TempDir bin;
    explicit AgentHome(std::string_view id) {
        for (const char* name :
             {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GROK_HOME", "KIMI_CODE_HOME", "HERMES_HOME",
              "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "PI_CODING_AGENT_DIR", "CODEBUDDY_CONFIG_DIR",
              "PI_CONFIG_DIR", "OMP_PROFILE", "PI_PROFILE", "CLAUDE_USER_DATA_DIR"}) {
            home.set_env(name, std::nullopt);
        }
        home.set_env("PATH", bin.path().string());
        if (id == "claude-desktop") {
            // Claude Desktop is configured only once it is installed.
            write_executable(home.local() / "AnthropicClaude" / "app-1.2" / "claude");
        }
    }
    fs::path operator/(const std::string& relative) const { return home.home() / relative; }
};

Result<ConfigureResult> configure(const AgentRow& row, const Models& models) {
    return dispatch_configure(std::string(row.id), models, TEST_API_KEY, GATEWAY_PORT,
                              TEST_GATEWAY_TOKEN);
}

std::vector<fs::path> files_of(const AgentRow& row) {
    auto files = row.config_files();
    EXPECT_TRUE(files) << row.id;
    return files ? *files : std::vector<fs::path>{};
}

// Every file of the row that exists, with its bytes.
std::map<fs::path, std::string> snapshot(const AgentRow& row) {
    std::map<fs::path, std::string> taken;
    for (const auto& path : files_of(row)) {
        if (fs::exists(path)) {
            taken[path] = read_file(path);
        }
    }
    return taken;
}

void expect_after(const AgentHome& h, const std::vector<GoldenFile>& files) {
    for (const auto& file : files) {
        expect_golden(h / file.path, file.after);
    }
}

class EveryAgent : public ::testing::TestWithParam<std::string_view> {
protected:
    const AgentRow& row() const { return *find_agent(GetParam()); }
    const AgentCase& agent() const {
        const auto& cases = agent_cases();
        auto found = std::find_if(cases.begin(), cases.end(),
                                  [&](const AgentCase& c) { return c.id == GetParam(); });
        if (found == cases.end()) {
            throw std::runtime_error(std::string(GetParam()) + " has no case in agent_cases()");
        }
        return *found;
    }
};

TEST_P(EveryAgent, KeepsItsFilesInItsFolders) {
    AgentHome h(GetParam());
    std::vector<fs::path> expected;
    for (const auto& file : agent().config_files) {
        expected.push_back(h / file);
    }
    EXPECT_EQ(files_of(row()), expected);
}

TEST_P(EveryAgent, ConfiguresAnEmptyHomeTheSameWayTwice) {
    AgentHome h(GetParam());
    auto first = configure(row(), agent().models);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->message, agent().message);
    EXPECT_FALSE(first->backup_path.has_value());
    EXPECT_TRUE(first->restart_required);
    expect_after(h, agent().written);
    auto written = snapshot(row());
    EXPECT_FALSE(written.empty());

    auto second = configure(row(), agent().models);
    ASSERT_TRUE(second) << second.error();
    expect_after(h, agent().written);
    EXPECT_EQ(snapshot(row()), written);
    // The second run backs up what the first one wrote; the copy of the first file is the one
    // named.
    EXPECT_EQ(backup_count(h.home, std::string(row().id)), agent().backups);
    ASSERT_TRUE(second->backup_path.has_value());
    EXPECT_EQ(read_file(*second->backup_path), read_file(files_of(row()).front()));
}

// What the files take of the chosen models: more than the first, unless the row says the agent
// takes one model (the page then offers it one).
TEST_P(EveryAgent, TakesMoreThanTheFirstModelUnlessItsRowSaysOne) {
    // Every file the run writes into an empty home (Codex's profiles are files of their own).
    auto written = [&](const Models& models) {
        AgentHome h(GetParam());
        auto result = configure(row(), models);
        EXPECT_TRUE(result) << result.error();
        std::map<fs::path, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(h.home.home())) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), h.home.home())] = read_file(entry.path());
            }
        }
        return files;
    };
    const bool second_changes_nothing = written({"model-a"}) == written({"model-a", "model-b"});
    EXPECT_EQ(second_changes_nothing, row().single_model);
}

// What killed runs left is cleared beside the files of the row's two lists (its configuration
// files and the other files a run writes) only: a file a run writes must be in one of them.
TEST_P(EveryAgent, WritesOnlyFilesOfItsLists) {
    AgentHome h(GetParam());
    std::set<fs::path> listed;
    for (const auto& path : files_of(row())) {
        listed.insert(path);
    }
    if (row().other_files != nullptr) {
        auto others = row().other_files();
        ASSERT_TRUE(others) << others.error();
        listed.insert(others->begin(), others->end());
    }
    auto agent_files = [&] {
        std::map<fs::path, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(h.home.home())) {
            if (entry.is_regular_file() &&
                !entry.path().string().starts_with(h.home.app_data().string() + "/")) {
                files[entry.path()] = read_file(entry.path());
            }
        }
        return files;
    };
    const auto before = agent_files();
    auto result = configure(row(), {"model-a", "model-b"});
    ASSERT_TRUE(result) << result.error();
    for (const auto& [path, bytes] : agent_files()) {
        auto was = before.find(path);
        if (was == before.end() || was->second != bytes) {
            EXPECT_TRUE(listed.contains(path)) << path << " is written and in neither list";
        }
    }
}

// The agents whose files full of other settings are compared here (the others' own tests do it).
using AgentWithOtherSettings = EveryAgent;

TEST_P(AgentWithOtherSettings, KeepsEverythingElse) {
    AgentHome h(GetParam());
    for (const auto& file : agent().rich) {
        place_golden(file.before, h / file.path);
    }
    auto result = configure(row(), agent().rich_models);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path.has_value());
    EXPECT_EQ(read_file(*result->backup_path), golden(agent().rich.front().before));
    expect_after(h, agent().rich);

    ASSERT_TRUE(configure(row(), agent().rich_models));
    expect_after(h, agent().rich);
}

TEST_P(EveryAgent, StatusProbe) {
    AgentHome h(GetParam());
    const AgentCase& c = agent();
    AgentStatus status = agent_status(row().id);
    EXPECT_EQ(status.id, c.id);
    EXPECT_EQ(status.name, c.name);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.restart_required, c.restart_required);
    // Claude Desktop's home has the app installed.
    EXPECT_EQ(status.installed, c.kind == "desktop");
    EXPECT_FALSE(status.configured);
    EXPECT_EQ(status.config_path,
              platform::display_path(
                  h / (c.status_file.empty() ? c.config_files.front() : c.status_file)));

    for (auto command : c.commands) {
        make_executable(h.bin.path() / command);
        EXPECT_TRUE(agent_status(row().id).installed) << command;
        fs::remove(h.bin.path() / command);
    }

    if (row().status == nullptr && !row().uses_gateway) {
        // The service's host named anywhere in the file counts as configured.
        write_file(h / c.config_files.front(), "# served by https://" + service_host() + "/\n");
        status = agent_status(row().id);
        EXPECT_TRUE(status.installed);
        EXPECT_TRUE(status.configured);
        fs::remove(h / c.config_files.front());
    }

    ASSERT_TRUE(configure(row(), c.models));
    status = agent_status(row().id);
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.configured);
}

TEST_P(EveryAgent, AnUnreadableFileStopsTheRunWithNothingWritten) {
    AgentHome h(GetParam());
    // The first file that holds a structured document (a .env file reads as anything).
    fs::path refused;
    for (const auto& path : files_of(row())) {
        if (path.filename() != ".env") {
            refused = path;
            break;
        }
    }
    ASSERT_FALSE(refused.empty());
    write_file(refused, "{ not: [valid\n");
    auto before = snapshot(row());

    auto result = configure(row(), agent().models);
    ASSERT_FALSE(result) << row().id;
    EXPECT_NE(result.error().find(platform::display_path(refused)), std::string::npos)
        << result.error();
    EXPECT_EQ(snapshot(row()), before);
}

// A file its owner made read-only (chmod a-w) is refused by name, and nothing of the run is
// written: not that file (which would come back writable and private), nor the agent's others.
TEST_P(EveryAgent, AReadOnlyFileIsRefusedWithNothingChanged) {
    AgentHome h(GetParam());
    ASSERT_TRUE(configure(row(), agent().models));
    const auto files = files_of(row());
    for (const fs::path& locked : {files.front(), files.back()}) {
        SCOPED_TRACE(locked.string());
        fs::permissions(locked,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        auto before = snapshot(row());
        auto result = configure(row(), {"another-model"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  platform::display_path(locked) + " is read-only; refusing to overwrite it");
        EXPECT_EQ(snapshot(row()), before);
        EXPECT_EQ(fs::status(locked).permissions(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// What another program makes of a file a run wrote: a setting of its own added in the file's
// format, and the text that shows it.
std::pair<std::string, std::string> with_other_setting(const fs::path& path,
                                                       const std::string& text) {
    const auto extension = path.extension();
    if (path.filename() == ".env") {
        return {"OTHER_PROGRAM=1\n" + text, "OTHER_PROGRAM=1"};
    }
    if (extension == ".toml") {
        return {"# other program\n" + text, "# other program"};
    }
    if (extension == ".yml" || extension == ".yaml") {
        return {"otherProgram: 1\n" + text, "otherProgram: 1"};
    }
    Json document = *parse_json(text);
    document["otherProgram"] = 1;
    return {write_pretty_json(document), "\"otherProgram\": 1"};
}

// Whether a backup copy under the label holds exactly these bytes.
bool has_copy(const TempHome& home, std::string_view label, const std::string& bytes) {
    for (const auto& entry :
         fs::recursive_directory_iterator(home.app_data() / "backups" / std::string(label))) {
        if (entry.is_regular_file() && read_file(entry.path()) == bytes) {
            return true;
        }
    }
    return false;
}

// Another program (the agent itself) rewrites a file between the run's read and its write: the
// run reads it again and edits that, and the copy it backs up is the file it replaced.
TEST_P(EveryAgent, AFileChangedBetweenReadAndWriteIsEditedAgain) {
    AgentHome h(GetParam());
    ASSERT_TRUE(configure(row(), agent().models));
    struct Change {
        fs::path path;
        std::string bytes;
        std::string shown;
    };
    std::optional<Change> change;
    AtomicWriteHooks hooks;
    hooks.before_replace = [&](const fs::path&, const fs::path& target) -> Status {
        if (!change && fs::exists(target)) {
            auto [bytes, shown] = with_other_setting(target, read_file(target));
            write_file(target, bytes);
            change = Change{target, bytes, shown};
        }
        return {};
    };
    const std::string key = TEST_API_KEY;
    const std::string token = TEST_GATEWAY_TOKEN;
    const Models models = {"another-model"};
    auto result = run_configure(
        row(),
        {.models = models, .api_key = key, .gateway_port = GATEWAY_PORT, .gateway_token = token},
        hooks);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(change);
    const std::string now = read_file(change->path);
    EXPECT_NE(now.find(change->shown), std::string::npos) << change->path << ":\n" << now;
    EXPECT_TRUE(has_copy(h.home, row().id, change->bytes));
    EXPECT_TRUE(agent_status(row().id).configured);
}

// A named pipe or a link to a device where a configuration file belongs: the run and the status
// probe answer at once, and the run names the file.
TEST_P(EveryAgent, AConfigFileThatIsNoRegularFileIsRefusedAtOnce) {
    AgentHome h(GetParam());
    const fs::path first = files_of(row()).front();
    fs::create_directories(first.parent_path());
    struct Odd {
        std::string kind;
        bool pipe;
    };
    for (const auto& odd : {Odd{"a named pipe", true}, Odd{"a character device", false}}) {
        SCOPED_TRACE(odd.kind);
        fs::remove(first);
        if (odd.pipe) {
            ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", first);
        }
        auto answers = std::async(std::launch::async, [&] {
            return std::make_pair(configure(row(), agent().models), agent_status(row().id));
        });
        const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
        bool waited_on = false;
        while (answers.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                // Hand every open of the pipe a writer, so that the test can end.
                waited_on = true;
                if (int writer = ::open(first.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
                    ::close(writer);
                }
            }
        }
        EXPECT_FALSE(waited_on) << "the run or the status probe waited on " << first;
        auto [result, status] = answers.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "read " + platform::display_path(first) +
                                      " failed: not a regular file (" + odd.kind + ")");
        EXPECT_FALSE(status.configured);
        EXPECT_EQ(backup_count(h.home, std::string(row().id)), 0u);
    }
}

// A folder other users can write to, by its mode or by an access list that looks private (0700,
// shown as 0770 by the list's mask): what they could place there (a link to another file of the
// user's) is never written through.
TEST_P(EveryAgent, AFolderOthersCanWriteToIsNotWrittenIn) {
    using Acl = AclEntry;
    struct Way {
        const char* name;
        std::function<std::string(const fs::path& folder)> open; // empty, or why it cannot
    };
    const Way ways[] = {
        {"writable by everyone",
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
             return std::string();
         }},
        {"0700 with an access list entry for another account",
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms::owner_all);
             return set_access_acl(folder, {{Acl::user_obj, 7},
                                            {Acl::user, 7, 65534},
                                            {Acl::group_obj, 0},
                                            {Acl::mask, 7},
                                            {Acl::other, 0}});
         }},
    };
    for (const auto& way : ways) {
        AgentHome h(GetParam());
        ASSERT_TRUE(configure(row(), agent().models));
        const fs::path first = files_of(row()).front();
        const fs::path victim = h / ("notes" + first.extension().string());
        fs::rename(first, victim);
        const std::string own = read_file(victim);
        fs::create_symlink(victim, first);
        if (auto why = way.open(first.parent_path()); !why.empty()) {
            GTEST_SKIP() << "skipped: no access lists on this file system (" << why << ")";
        }

        auto result = configure(row(), {"another-model"});
        ASSERT_FALSE(result) << way.name;
        EXPECT_TRUE(result.error().starts_with("refusing to write ")) << result.error();
        EXPECT_NE(result.error().find(": other users can write to the folder " +
                                      platform::display_path(first.parent_path())),
                  std::string::npos)
            << way.name << ": " << result.error();
        EXPECT_EQ(read_file(victim), own) << way.name;
        EXPECT_TRUE(fs::is_symlink(first)) << way.name;
    }
}

std::vector<std::string_view> agent_ids() {
    std::vector<std::string_view> ids;
    for (const auto& row : agent_table()) {
        ids.push_back(row.id);
    }
    return ids;
}

std::vector<std::string_view> ids_with_other_settings() {
    std::vector<std::string_view> ids;
    for (const auto& c : agent_cases()) {
        if (!c.rich.empty()) {
            ids.push_back(c.id);
        }
    }
    return ids;
}

std::string test_name(const ::testing::TestParamInfo<std::string_view>& info) {
    std::string name(info.param);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(AgentTable, EveryAgent, ::testing::ValuesIn(agent_ids()), test_name);
INSTANTIATE_TEST_SUITE_P(AgentTable, AgentWithOtherSettings,
                         ::testing::ValuesIn(ids_with_other_settings()), test_name);

} // namespace
} // namespace kavrel::test
