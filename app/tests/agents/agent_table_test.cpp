// The run every agent shares, checked over each row of the agent table: a first run in an empty
// home writes the agent's files and answers the row's message, a second run writes the same bytes,
// the status probe follows, and a file the agent cannot read stops the run with nothing written.
#include "agents/agent_table.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/configure.h"

namespace kavrel::test {
namespace {

struct AgentHome {
    TempHome home;
    explicit AgentHome(std::string_view id) {
        for (const char* name :
             {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GROK_HOME", "KIMI_CODE_HOME", "HERMES_HOME",
              "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "PI_CODING_AGENT_DIR", "CODEBUDDY_CONFIG_DIR",
              "PI_CONFIG_DIR", "OMP_PROFILE", "PI_PROFILE", "CLAUDE_USER_DATA_DIR"}) {
            home.set_env(name, std::nullopt);
        }
        if (id == "claude-desktop") {
            // Claude Desktop is configured only once it is installed.
            write_executable(home.local() / "AnthropicClaude" / "app-1.2" / "claude");
        }
    }
};

Result<ConfigureResult> configure(const AgentRow& row) {
    return dispatch_configure(std::string(row.id), {"first-model", "second-model"}, TEST_API_KEY,
                              GATEWAY_PORT, TEST_GATEWAY_TOKEN);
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

class EveryAgent : public ::testing::TestWithParam<std::string_view> {
protected:
    const AgentRow& row() const { return *find_agent(GetParam()); }
};

TEST_P(EveryAgent, ConfiguresAnEmptyHomeTheSameWayTwice) {
    AgentHome h(GetParam());
    AgentStatus before = agent_status(row().id);
    EXPECT_EQ(before.id, row().id);
    EXPECT_EQ(before.name, row().name);
    EXPECT_FALSE(before.configured);

    auto first = configure(row());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->message, row().success_message);
    EXPECT_TRUE(first->restart_required);
    auto written = snapshot(row());
    EXPECT_FALSE(written.empty());
    AgentStatus after = agent_status(row().id);
    EXPECT_TRUE(after.installed);
    EXPECT_TRUE(after.configured);

    auto second = configure(row());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(snapshot(row()), written);
    // The second run backs up what the first one wrote.
    EXPECT_TRUE(second->backup_path.has_value());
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

    auto result = configure(row());
    ASSERT_FALSE(result) << row().id;
    EXPECT_NE(result.error().find(platform::display_path(refused)), std::string::npos)
        << result.error();
    EXPECT_EQ(snapshot(row()), before);
}

std::vector<std::string_view> agent_ids() {
    std::vector<std::string_view> ids;
    for (const auto& row : agent_table()) {
        ids.push_back(row.id);
    }
    return ids;
}

INSTANTIATE_TEST_SUITE_P(AgentTable, EveryAgent, ::testing::ValuesIn(agent_ids()),
                         [](const auto& info) {
                             std::string name(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace kavrel::test
