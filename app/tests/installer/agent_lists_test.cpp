// The lists that name the agents outside the agent table, held against its rows: a row added to
// the table and left out of one of them fails here. The launch status is made from the table
// itself; the install records, the command-line names and the folders added to the search path
// are lists of their own.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent_table.h"
#include "discovery/cli_finders.h"
#include "discovery/search_path.h"
#include "installer/install.h"
#include "installer/launch.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

bool on_search_path(std::string_view folder) {
    return std::ranges::find(discovery::EXTRA_PATH_DIRS, folder) !=
           std::end(discovery::EXTRA_PATH_DIRS);
}

TEST(AgentLists, HoldEveryAgentOfTheTable) {
    test::TempHome home;
    std::set<std::string> launch_ids;
    for (const auto& [id, can_start] : collect_launch_status()) {
        launch_ids.insert(id);
    }
    std::set<std::string> table_ids = {"codex-desktop"};
    for (const AgentRow& row : agent_table()) {
        SCOPED_TRACE(std::string(row.id));
        table_ids.insert(std::string(row.id));

        const AgentInstallSpec* spec = install_spec_for(row.id);
        ASSERT_NE(spec, nullptr) << "no install record";
        // A vendor's script puts the tool where the search path must look for it.
        EXPECT_TRUE(spec->script_url.empty() || !spec->tool_dir.empty()) << "no tool folder";
        EXPECT_TRUE(spec->tool_dir.empty() || on_search_path(spec->tool_dir))
            << spec->tool_dir << " is not on the search path";

        // Every command-line agent has the names its tool is looked up and launched under.
        auto names = discovery::cli_names_for_agent(row.id);
        EXPECT_EQ(names.has_value(), row.kind == "cli");
        EXPECT_TRUE(!names || !names->empty());
    }
    EXPECT_EQ(launch_ids, table_ids) << "the launch status names every agent and the Codex app";
    EXPECT_EQ(std::size(AGENT_INSTALL_SPECS), agent_table().size()) << "an install record too many";
}

// Every folder the search path adds is a place some tool is installed into: an agent's own (its
// install record says so), or one of npm's, Node.js's or the user's own.
TEST(AgentLists, EverySearchFolderHasItsReason) {
    const std::set<std::string_view> shared = {".npm-global/bin", ".npm/bin", ".local/node/bin",
                                               ".local/bin", "bin"};
    for (std::string_view folder : discovery::EXTRA_PATH_DIRS) {
        const bool an_agents = std::ranges::any_of(
            AGENT_INSTALL_SPECS, [&](const auto& spec) { return spec.tool_dir == folder; });
        EXPECT_TRUE(an_agents || shared.contains(folder)) << folder;
    }
}

} // namespace
} // namespace kavrel::installer
