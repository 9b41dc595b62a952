// The bodies other modules serve, through the command bridge: proxy_status on the process's own
// gateway cell (moved to a free port so that the test never needs 15721), configure_agent's
// services as the bridge wires them, and the installer's detection, Node.js status, install and
// launch commands on an empty machine.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "app/commands.h"
#include "auth/credentials.h"
#include "platform/platform.h"
#include "proxy/gateway.h"
#include "support/bridge_call.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

CommandAnswer call_bridge(const std::string& name, Json args = Json::object()) {
    const CommandEnvironment environment;
    return test::call_command(name, std::move(args), environment, 20s);
}

TEST(ProxyStatusCommand, AnswersThroughTheBridgeAndStartsTheGateway) {
    if (proxy::gateway_cell().set) {
        GTEST_SKIP() << "an earlier test of this run started the process's gateway; ctest runs "
                        "each test in a process of its own";
    }
    test::TempHome home;
    proxy::GatewaySettings settings;
    settings.port = 0;
    settings.upstream_origin = "http://127.0.0.1:9";
    proxy::configure_gateway_cell(settings);

    EXPECT_EQ(call_bridge("proxy_status"),
              CommandAnswer(R"({"configured":false,"running":false,"error":null})"));
    EXPECT_FALSE(proxy::gateway_cell().set);

    ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-key"));
    EXPECT_EQ(call_bridge("proxy_status"),
              CommandAnswer(R"({"configured":true,"running":true,"error":null})"));
    EXPECT_TRUE(proxy::gateway_cell().set);
    EXPECT_NE(proxy::gateway_cell().port, 0);
    EXPECT_EQ(ensure_gateway_started(), proxy::gateway_cell().port.load());
}

TEST(ConfigureAgent, MissingServicesFailInsteadOfSkippingSteps) {
    ConfigureServices services = default_configure_services();
    auto result = configure_agent("codex", {"m"}, services);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "API key provisioning is not available");
}

TEST(InstallerCommands, AnswerThroughTheBridge) {
    test::TempHome home;
    test::TempDir empty;
    home.set_env("PATH", empty.path().native());
    home.set_env("XDG_DATA_DIRS", empty.path().native());
    auto agents = call_bridge("detect_agents");
    ASSERT_TRUE(agents) << agents.error();
    auto list = Json::parse(*agents);
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(list[0]["id"], "claude-code");
    EXPECT_EQ(list[12]["id"], "gemini-cli");

    auto status = call_bridge("launch_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->substr(0, 42), R"({"claude-code":false,"claude-desktop":fals)");
    EXPECT_EQ(Json::parse(*status).size(), 14u);

    EXPECT_EQ(call_bridge("launch_agent", Json{{"agentId", "nope"}, {"cwd", nullptr}}),
              CommandAnswer(fail("unsupported tool: nope")));
    EXPECT_EQ(call_bridge("launch_agent", Json{{"agentId", "pi"}}),
              CommandAnswer(fail("pi is not installed")));
    EXPECT_EQ(call_bridge("launch_codex_desktop"),
              CommandAnswer(fail("Codex desktop app is not installed")));
}

TEST(InstallerCommands, InstallAgentAnswersThroughTheBridge) {
    test::TempHome home;
    test::TempDir bin;
    for (const char* tool : {"sh", "chmod"}) {
        if (auto found = platform::find_executable(tool)) {
            std::filesystem::create_symlink(*found, bin.path() / tool);
        }
    }
    home.set_env("PATH", bin.path().native());
    home.set_env("XDG_DATA_DIRS", bin.path().native());
    EXPECT_EQ(call_bridge("install_agent", Json{{"agentId", "nope"}}),
              CommandAnswer(fail("unsupported tool: nope")));

    // Node.js 22 and an npm that puts "gemini" into the user's npm folder, its prefix.
    const auto prefix = home.home() / ".npm-global";
    auto installed = prefix / "bin" / "gemini";
    std::filesystem::create_directories(installed.parent_path());
    test::write_executable(bin.path() / "node", "#!/bin/sh\necho v22.1.0\n");
    test::write_executable(bin.path() / "npm",
                           "#!/bin/sh\n[ \"$1\" = config ] && printf "
                           "'prefix=%s\\nglobalconfig=%s\\nuserconfig=%s\\nscript-shell=null\\n"
                           "node-options=null\\n' '" +
                               prefix.string() + "' '" + (prefix / "etc" / "npmrc").string() +
                               "' \"$HOME/.npmrc\" && exit 0\n" +
                               "[ \"$1\" = install ] || exit 1\nprintf '#!/bin/sh\\n' > '" +
                               installed.string() + "'\nchmod +x '" + installed.string() + "'\n");
    EXPECT_EQ(
        call_bridge("install_agent", Json{{"agentId", "gemini-cli"}}),
        CommandAnswer(R"({"ok":true,"message":"Gemini CLI has been installed or updated."})"));
}

TEST(InstallerCommands, RuntimeStatusAnswersFromAnotherThread) {
    test::TempHome home;
    test::TempDir bin;
    home.set_env("PATH", bin.path().native());
    auto gate = bin.path() / "gate";
    // Node.js answers only once the test opens the gate: the bridge must not wait for it.
    test::write_executable(bin.path() / "node", "#!/bin/sh\nwhile [ ! -e '" + gate.string() +
                                                    "' ]; do sleep 0.02; done\necho v20.11.0\n");
    test::write_executable(bin.path() / "npm", "#!/bin/sh\necho 10.2.4\n");

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandAnswer> answer;
    CommandCall call;
    call.name = "runtime_status";
    call.args = Json::object();
    call.respond = CommandResponder(call.name, [&](CommandAnswer given) {
        std::lock_guard lock(mutex);
        answer = std::move(given);
        changed.notify_all();
    });
    EXPECT_TRUE(dispatch_command(call));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(answer.has_value());
    }
    test::write_file(gate, "");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::scaled(20s), [&] { return answer.has_value(); }));
    EXPECT_EQ(*answer,
              CommandAnswer(R"({"nodeVersion":"20.11.0","npmVersion":"10.2.4","ok":true})"));
}

} // namespace
} // namespace kavrel
