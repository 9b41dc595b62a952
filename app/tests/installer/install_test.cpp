// install_agent: the route each agent takes (download page, update command, vendor script, npm),
// what is reported when a route fails, and npm's prefix when its own is not the user's. Fake
// npm, fake agents and a fake script host on loopback stand in for the real ones.
#include "installer/install.h"

#include <thread>

#include <gtest/gtest.h>

#include "discovery/search_path.h"
#include "platform/platform.h"
#include "support/fake_service.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.native() + "'";
}

// A machine with a fake Node.js 22 and a fake npm on PATH and no agent. The fake npm notes each
// call's arguments in npm.log; "prefix -g" prints FAKE_NPM_PREFIX; an install puts the
// executable FAKE_NPM_BIN into the prefix's bin (or fails with FAKE_NPM_FAIL). HOME sorts after
// the test's own folders.
struct InstallMachine {
    test::TempHome home;
    test::TempDir root;
    fs::path bin = root.path() / "a-bin";
    fs::path logs = root.path() / "logs";
    fs::path user = root.path() / "z-home";
    test::FakeService scripts;
    InstallSettings settings;
    std::vector<std::string> opened;

    InstallMachine() {
        fs::create_directories(bin);
        fs::create_directories(logs);
        fs::create_directories(root.path() / "downloads");
        fs::create_directories(user);
        for (const char* tool : {"sh", "bash", "mkdir", "chmod", "rm", "sleep"}) {
            if (auto found = platform::find_executable(tool)) {
                fs::create_symlink(*found, bin / tool);
            }
        }
        home.set_env("HOME", user.native());
        home.set_env("PATH", bin.native());
        home.set_env("XDG_DATA_DIRS", (root.path() / "share").native());
        home.clear_agent_overrides();
        home.set_env("FAKE_NPM_PREFIX", (user / ".npm-global").native());
        home.set_env("FAKE_NPM_FAIL", std::nullopt);
        test::write_executable(bin / "node", "#!/bin/sh\necho v22.1.0\n");
        test::write_executable(
            bin / "npm",
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> " +
                quoted(logs / "npm.log") +
                "\n"
                "if [ \"$1\" = prefix ]; then echo \"$FAKE_NPM_PREFIX\"; exit 0; fi\n"
                "prefix=$FAKE_NPM_PREFIX\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = --prefix ] && prefix=$2; shift; done\n"
                "if [ -n \"$FAKE_NPM_FAIL\" ]; then echo \"npm error $FAKE_NPM_FAIL\" >&2; exit 1; "
                "fi\n"
                "echo 'added 1 package'\n"
                "[ -z \"$FAKE_NPM_BIN\" ] && exit 0\n"
                "mkdir -p \"$prefix/bin\" && printf '#!/bin/sh\\n' > \"$prefix/bin/$FAKE_NPM_BIN\" "
                "&& chmod +x \"$prefix/bin/$FAKE_NPM_BIN\"\n");
        settings.download_dir = root.path() / "downloads";
        settings.allow_http_scripts = true;
        settings.open_url = [this](const std::string& url) -> Status {
            opened.push_back(url);
            return {};
        };
        // Nothing of the real distribution site is ever needed: Node.js is there.
        settings.node.dist_origin = "http://127.0.0.1:9";
        settings.node.allow_http = true;
    }

    void npm_installs(const std::string& command) { home.set_env("FAKE_NPM_BIN", command); }
    std::vector<std::string> npm_calls() const {
        std::vector<std::string> calls;
        if (!fs::exists(logs / "npm.log")) {
            return calls;
        }
        std::string text = test::read_file(logs / "npm.log");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            calls.push_back(text.substr(start, end - start));
        }
        return calls;
    }

    // The vendor's script for the agent, served by the fake host; it runs `body`.
    void script(const std::string& agent_id, const std::string& body, int status = 200) {
        std::string path = "/" + agent_id + "/install.sh";
        scripts.reply("GET", path, test::FakeReply::text(status, body, "text/x-sh"));
        settings.script_urls[agent_id] = scripts.origin() + path;
    }

    // An executable the agent's own update command runs; it notes its arguments.
    void agent_tool(const fs::path& path, int update_exit) {
        test::write_executable(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " +
                                         quoted(logs / "update.log") + "\nexit " +
                                         std::to_string(update_exit) + "\n");
    }

    // "ok: {message}" or "error: {text}".
    std::string install(const std::string& id) { return shown(install_agent(id, settings)); }
    static std::string shown(const Result<ActionResult>& answer) {
        if (!answer) {
            return "error: " + answer.error();
        }
        return (answer->ok ? "ok: " : "not ok: ") + answer->message;
    }
};

TEST(InstallAgent, EveryRecordOffersOneRoute) {
    ASSERT_EQ(std::size(AGENT_INSTALL_SPECS), 13u);
    for (const auto& spec : AGENT_INSTALL_SPECS) {
        bool offers = !spec.npm_package.empty() || !spec.script_url.empty();
        EXPECT_NE(spec.opens_download_page, offers) << spec.id;
        EXPECT_TRUE(spec.script_url.empty() || spec.script_url.starts_with("https://")) << spec.id;
        EXPECT_EQ(spec.script_url.empty(), spec.script_interpreter.empty()) << spec.id;
    }
    EXPECT_EQ(install_spec_for("codex")->name, "Codex");
}

TEST(InstallAgent, UnknownIdsAndTheDownloadPage) {
    InstallMachine m;
    for (const char* id : {"Codex", "codex ", "", "claude"}) {
        EXPECT_EQ(m.install(id), "error: " + std::string(std::string("unsupported tool: ") + id));
    }
    EXPECT_EQ(m.install("claude-desktop"),
              "ok: Opened the Claude Desktop download page. Install it, then reopen Kavrel "
              "Desktop.");
    EXPECT_EQ(m.opened, std::vector<std::string>{CLAUDE_DESKTOP_DOWNLOAD_URL});
    m.settings.open_url = [](const std::string&) -> Status { return fail("no opener"); };
    EXPECT_EQ(m.install("claude-desktop"),
              std::string("error: ") +
                  ("could not open the Claude Desktop download page: no opener"));
    EXPECT_TRUE(m.npm_calls().empty());
}

TEST(InstallAgent, InstalledAgentRunsItsOwnUpdate) {
    InstallMachine m;
    m.agent_tool(m.bin / "codex", 0);
    EXPECT_EQ(m.install("codex"), "ok: Codex has been updated.");
    EXPECT_EQ(test::read_file(m.logs / "update.log"), "update\n");
    EXPECT_TRUE(m.npm_calls().empty());

    m.agent_tool(m.bin / "openclaw", 0);
    EXPECT_EQ(m.install("openclaw"), "ok: OpenClaw has been updated.");
    EXPECT_EQ(test::read_file(m.logs / "update.log"), "update\nupdate --yes\n");
}

TEST(InstallAgent, FailedOrImpossibleUpdateFallsBackToNpm) {
    InstallMachine m;
    m.npm_installs("codex");
    // A failing update command: its failure is not shown.
    m.agent_tool(m.bin / "codex", 3);
    EXPECT_EQ(m.install("codex"), "ok: Codex has been installed or updated.");
    EXPECT_EQ(m.npm_calls(),
              (std::vector<std::string>{"prefix -g", "install -g @openai/codex@latest"}));

    // Only the configuration folder: detected as installed, but there is nothing to run.
    InstallMachine n;
    n.npm_installs("codex");
    fs::create_directories(n.user / ".codex");
    EXPECT_EQ(n.install("codex"), "ok: Codex has been installed or updated.");
}

TEST(InstallAgent, NpmArgumentsPerRecord) {
    InstallMachine m;
    m.npm_installs("gemini");
    fs::create_directories(m.user / ".gemini"); // installed or not, Gemini CLI takes npm
    EXPECT_EQ(m.install("gemini-cli"), "ok: Gemini CLI has been installed or updated.");
    m.npm_installs("claude");
    EXPECT_EQ(m.install("claude-code"), "ok: Claude Code has been installed or updated.");
    EXPECT_EQ(m.npm_calls(),
              (std::vector<std::string>{
                  "prefix -g", "install -g @google/gemini-cli@latest", "prefix -g",
                  "install -g @anthropic-ai/claude-code@latest --ignore-scripts=false "
                  "--include=optional --allow-scripts=@anthropic-ai/claude-code"}));
}

TEST(InstallAgent, UnwritableGlobalPrefixInstallsIntoTheUsersOwn) {
    InstallMachine m;
    // npm's prefix holds a file where its packages would go: npm cannot install there.
    fs::path system = m.root.path() / "usr";
    test::write_file(system / "lib", "");
    fs::create_directories(system / "bin");
    m.home.set_env("FAKE_NPM_PREFIX", system.native());
    m.npm_installs("pi");
    EXPECT_EQ(m.install("pi"), "ok: Pi has been installed or updated.");
    EXPECT_EQ(m.npm_calls().back(), "install -g @earendil-works/pi-coding-agent@latest --prefix " +
                                        (m.user / ".npm-global").native());
    EXPECT_TRUE(fs::exists(m.user / ".npm-global" / "bin" / "pi"));
}

TEST(InstallAgent, NpmFailuresAndRunsThatInstallNothing) {
    InstallMachine m;
    m.home.set_env("FAKE_NPM_FAIL", "EACCES: permission denied");
    EXPECT_EQ(m.install("opencode"),
              "error: " + std::string("\nnpm error EACCES: permission denied"));
    m.home.set_env("FAKE_NPM_FAIL", std::nullopt);
    // npm says it worked, yet no "opencode" can be found afterwards.
    EXPECT_EQ(m.install("opencode"),
              "error: " + std::string("OpenCode was installed, but its command is not found"));
}

TEST(InstallAgent, ProvisioningFailureIsTheAnswer) {
    InstallMachine m;
    fs::remove(m.bin / "node");
    auto answer = m.install("codebuddy");
    EXPECT_TRUE(answer.starts_with("error: could not query Node.js releases: ")) << answer;
    EXPECT_TRUE(m.npm_calls().empty());
}

TEST(InstallAgent, VendorScriptsThenNpm) {
    InstallMachine m;
    // The script runs from a private file and puts the tool where the vendor puts it.
    m.script("grok-build",
             "mkdir -p \"$HOME/.grok/bin\" && printf '#!/bin/sh\\n' > \"$HOME/.grok/bin/grok\" && "
             "chmod +x \"$HOME/.grok/bin/grok\"\n"
             "echo \"$0\" > " +
                 quoted(m.logs / "script.path") + "\n");
    EXPECT_EQ(m.install("grok-build"),
              "ok: Grok Build has been installed. Restart it after configuration.");
    std::string script_path = test::read_file(m.logs / "script.path");
    EXPECT_TRUE(script_path.starts_with((m.root.path() / "downloads").native())) << script_path;
    EXPECT_TRUE(fs::is_empty(m.root.path() / "downloads")) << "the script is removed afterwards";
    EXPECT_TRUE(m.npm_calls().empty());
    auto requests = m.scripts.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Kavrel-Desktop/0.2.6");

    // A failing script: npm next; when npm fails too, npm's failure is the answer.
    InstallMachine n;
    n.script("minimax-code", "echo 'unsupported system' >&2; exit 1\n");
    n.npm_installs("mcode");
    EXPECT_EQ(n.install("minimax-code"), "ok: MiniMax Code has been installed or updated.");
    EXPECT_EQ(n.npm_calls().back(),
              "install -g @minimax-ai/code@latest --ignore-scripts=false --include=optional "
              "--allow-scripts=@minimax-ai/code");
    n.home.set_env("FAKE_NPM_FAIL", "E404");
    EXPECT_EQ(n.install("minimax-code"), "error: " + std::string("\nnpm error E404"));
}

TEST(InstallAgent, ScriptOnlyAgents) {
    InstallMachine m;
    m.script("oh-my-pi", "echo 'bun is required' >&2; exit 2\n");
    EXPECT_EQ(m.install("oh-my-pi"), "error: " + std::string("\nbun is required"));
    m.script("oh-my-pi", "echo done\n");
    EXPECT_EQ(m.install("oh-my-pi"),
              "error: " + std::string("Oh My Pi was installed, but its command is not found"));
    m.script("hermes", "", 404);
    EXPECT_EQ(m.install("hermes"),
              "error: " + std::string("install script download returned HTTP 404"));
    m.settings.allow_http_scripts = false;
    EXPECT_EQ(m.install("hermes"), "error: " + std::string("install script URL must use https"));
    EXPECT_TRUE(m.npm_calls().empty());
}

TEST(InstallAgent, TwoInstallsOfOneAgentTakeTurns) {
    InstallMachine m;
    // An npm that refuses to run twice at once.
    fs::path busy = m.root.path() / "busy";
    test::write_executable(
        m.bin / "npm", "#!/bin/sh\n[ \"$1\" = prefix ] && exit 1\nmkdir " + quoted(busy) +
                           " || exit 9\nsleep 0.3\nrm -r " + quoted(busy) + "\nmkdir -p " +
                           quoted(m.user / ".npm-global" / "bin") + "\nprintf '#!/bin/sh\\n' > " +
                           quoted(m.user / ".npm-global" / "bin" / "gemini") + "\nchmod +x " +
                           quoted(m.user / ".npm-global" / "bin" / "gemini") + "\n");
    std::string first, second;
    std::thread a([&] { first = m.install("gemini-cli"); });
    std::thread b([&] { second = m.install("gemini-cli"); });
    a.join();
    b.join();
    EXPECT_EQ(first, "ok: Gemini CLI has been installed or updated.");
    EXPECT_EQ(second, "ok: Gemini CLI has been installed or updated.");
}

} // namespace
} // namespace kavrel::installer
