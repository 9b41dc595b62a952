// Node.js and npm probes: reading version tokens, judging Node.js versions, and which runtime the
// status reports.
#include "installer/node_probe.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/node_provision.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(NodeProbe, VersionTokenOfToolOutput) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"v20.11.0\n", "20.11.0"},
        {"npm version 10.2.4", "10.2.4"},
        {"10.2.4, built today", "10.2.4"},
        {"(10.2.4) 9.1", "9.1"},
        {"vvv21.0.0", "21.0.0"},
        {"v vx v1", "1"},
        {"node\xC2\xA0"
         "22.1.0\xE2\x80\xA8",
         "22.1.0"},                        // no-break space, line separator
        {"22.1.0\xE2\x82\xAC!", "22.1.0"}, // trailing euro sign and "!"
        {"1.2-beta.3+", "1.2-beta.3"},
        {"version unknown", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(version_token(output), expected) << output;
    }
}

TEST(NodeProbe, NodeVersionOk) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"20.0.0", true},      {"20.0.0-rc.1", false},
        {"20.1.0-rc.1", true}, {" \tv20.0.0\n", true},
        {"vv21.0.0", true},    {"20.0.0+build.7", true},
        {"22.11.0", true},     {"19.99.99", false},
        {"18.19.0", false},    {"20.0", false},
        {"20", false},         {"020.0.0", false},
        {"20.0.0-01", false},  {"20.0.0-", false},
        {"20.0.0.1", false},   {"99999999999999999999.0.0", false},
        {"", false},           {std::nullopt, false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(node_version_ok(text), ok) << text.value_or("(absent)");
    }
}

TEST(NodeProbe, ToolVersionRunsTheProgram) {
    test::TempDir dir;
    auto tool = [&](const std::string& name, const std::string& body) {
        test::write_executable(dir.path() / name, "#!/bin/sh\n" + body + "\n");
        return dir.path() / name;
    };
    EXPECT_EQ(tool_version(tool("plain", "echo v22.3.0")), "22.3.0");
    EXPECT_EQ(tool_version(tool("stderr", "echo 10.2.4 >&2")), "10.2.4");
    // Standard output without a final line break runs straight into standard error.
    EXPECT_EQ(tool_version(tool("split", "printf 'tool 1.'; printf '2.3' >&2")), "1.2.3");
    EXPECT_EQ(tool_version(tool("failing", "echo 20.11.0; exit 1")), std::nullopt);
    EXPECT_EQ(tool_version(tool("args", "[ \"$1\" = --version ] && echo 5.0.0")), "5.0.0");
    EXPECT_EQ(tool_version(tool("env", "echo \"$PROBE_VALUE\""), {{"PROBE_VALUE", "7.1.0"}}),
              "7.1.0");
    EXPECT_EQ(tool_version(tool("hanging", "exec sleep 30"), {}, 200ms), std::nullopt);
    EXPECT_EQ(tool_version(dir.path() / "missing"), std::nullopt);
}

// A machine whose PATH holds only the test's own folders (the program's folders under HOME go
// after them); the program's own Node.js folder lies under HOME.
struct ProbeMachine {
    test::TempHome home;
    test::TempDir root;
    fs::path system = root.path() / "a-system" / "bin";
    fs::path own = root.path() / "z-home" / ".local" / "node";
    ProbeMachine() {
        fs::create_directories(system);
        home.set_env("HOME", (root.path() / "z-home").string());
        home.set_env("PATH", system.string());
    }
    // A fake node printing `version`, and a fake npm that answers only when the node found on
    // its PATH is that very node.
    void node_at(const fs::path& bin, const std::string& version, bool with_npm = true) const {
        test::write_executable(bin / "node", "#!/bin/sh\necho " + version + "\n");
        if (with_npm) {
            test::write_executable(bin / "npm", "#!/bin/sh\n[ \"$(node --version)\" = " + version +
                                                    " ] && echo 10.9.0\n");
        }
    }
};

TEST(NodeProbe, RuntimeStatusOfTheNodeOnPath) {
    ProbeMachine m;
    EXPECT_EQ(runtime_status().node_version, std::nullopt);
    EXPECT_FALSE(runtime_status().ok);

    m.node_at(m.system, "v20.11.0");
    auto status = runtime_status();
    EXPECT_EQ(status.node_version, "20.11.0");
    EXPECT_EQ(status.npm_version, "10.9.0");
    EXPECT_TRUE(status.ok);

    m.node_at(m.system, "v18.19.0");
    status = runtime_status();
    EXPECT_EQ(status.node_version, "18.19.0");
    EXPECT_EQ(status.npm_version, "10.9.0");
    EXPECT_FALSE(status.ok);

    fs::remove(m.system / "npm");
    m.node_at(m.system, "v22.0.0", /*with_npm=*/false);
    status = runtime_status();
    EXPECT_EQ(status.node_version, "22.0.0");
    EXPECT_EQ(status.npm_version, std::nullopt);
    EXPECT_FALSE(status.ok);
}

TEST(NodeProbe, TheInheritedOrderDecidesWhichNodeRuns) {
    ProbeMachine m;
    // A user's newer Node.js (nvm, /usr/local) ahead of the system's older one: whatever the
    // folders' names, the first on PATH is the one the status reports and npm runs on.
    const fs::path user = m.root.path() / "zz-user" / "bin";
    const fs::path system = m.root.path() / "aa-system" / "bin";
    fs::create_directories(user);
    fs::create_directories(system);
    m.node_at(user, "v22.12.0");
    m.node_at(system, "v18.20.4");
    m.home.set_env("PATH", user.native() + ":" + system.native());
    auto status = runtime_status();
    EXPECT_EQ(status.node_version, "22.12.0");
    EXPECT_EQ(status.npm_version, "10.9.0");
    EXPECT_TRUE(status.ok);
    EXPECT_TRUE(platform::env_get("PATH")->starts_with(user.native() + ":" + system.native()));
}

TEST(NodeProbe, OwnNodeIsUsedWhenTheOneOnPathIsTooOld) {
    struct Case {
        const char* why;
        const char* on_path; // none: no node on PATH
        const char* own;     // none: no own Node.js
        bool own_runs;
    };
    const Case cases[] = {
        {"too old for any agent", "v18.19.0", "v22.12.0", true},
        {"new enough for some, older than what the program installed", "v20.20.2", "v24.11.0",
         true},
        {"none on PATH", nullptr, "v24.11.0", true},
        {"the same release", "v24.11.0", "v24.11.0", false},
        {"newer on PATH", "v26.1.0", "v24.11.0", false},
        {"no own Node.js", "v20.20.2", nullptr, false},
        {"an own Node.js too old to use", "v18.19.0", "v19.9.0", false},
    };
    for (const auto& c : cases) {
        ProbeMachine m;
        if (c.on_path) {
            m.node_at(m.system, c.on_path);
        }
        if (c.own) {
            m.node_at(m.own / "bin", c.own);
        }
        auto probe = probe_node();
        auto env = node_tools_environment(probe);
        auto status = runtime_status();
        if (c.own_runs) {
            EXPECT_EQ(probe.node_path, m.own / "bin" / "node") << c.why;
            EXPECT_EQ(status.node_version, std::string(c.own).substr(1)) << c.why;
            EXPECT_EQ(status.npm_version, "10.9.0") << c.why << ": its npm runs on it";
            if (!c.on_path) {
                EXPECT_TRUE(env.empty()) << c.why << ": it is the first on PATH already";
                continue;
            }
            // Its folder comes first for the children that run Node tools, and only there.
            ASSERT_TRUE(env.contains("PATH")) << c.why;
            EXPECT_TRUE(env["PATH"].starts_with((m.own / "bin").native() + ":" + m.system.native()))
                << c.why << ": " << env["PATH"];
            EXPECT_EQ(env["PATH"].find((m.own / "bin").native(), 1), std::string::npos) << c.why;
            EXPECT_TRUE(platform::env_get("PATH")->starts_with(m.system.native())) << c.why;
        } else {
            EXPECT_NE(probe.node_path, m.own / "bin" / "node") << c.why;
            EXPECT_TRUE(env.empty()) << c.why << ": the inherited order stays";
            EXPECT_EQ(status.node_version,
                      c.on_path ? std::optional<std::string>(std::string(c.on_path).substr(1))
                                : std::nullopt)
                << c.why;
        }
    }
}

// The program's own Node.js folder is judged as a folder the program writes in before anything in
// it runs: with another account able to change it (or a link on the way), what it planted there
// never runs, whether found in the folder or on PATH; the Node.js check says why, naming the
// folder, and no install goes on over it. An ordinary folder still runs.
TEST(NodeProbe, NothingRunsFromAnOwnNodeFolderAnotherAccountCouldChange) {
    constexpr uid_t OTHER = 65534;
    struct Case {
        const char* name;
        bool needs_root;
        // Changes the machine; answers the refusal's end ("" for none).
        std::function<std::string(const ProbeMachine&, const fs::path& elsewhere)> arrange;
    };
    const fs::path npm_script = fs::path("lib") / "node_modules" / "npm" / "bin" / "npm-cli.js";
    const Case cases[] = {
        {"an ordinary folder", false, [](const ProbeMachine&, const fs::path&) { return ""; }},
        {"~/.local writable by everyone", false,
         [](const ProbeMachine& m, const fs::path&) {
             fs::permissions(m.own.parent_path(), fs::perms::others_write, fs::perm_options::add);
             return "other users can write to the folder " + m.own.parent_path().string();
         }},
        {"~/.local writable by a group that is not the user's own", true,
         [](const ProbeMachine& m, const fs::path&) {
             EXPECT_EQ(::chown(m.own.parent_path().c_str(), ::geteuid(), OTHER), 0);
             fs::permissions(m.own.parent_path(), fs::perms::group_write, fs::perm_options::add);
             return "other users can write to the folder " + m.own.parent_path().string();
         }},
        {"~/.local/node of another account", true,
         [](const ProbeMachine& m, const fs::path&) {
             EXPECT_EQ(::chown(m.own.c_str(), OTHER, OTHER), 0);
             return "the folder " + m.own.string() + " belongs to another user";
         }},
        {"bin/node another account's link", true,
         [](const ProbeMachine& m, const fs::path& elsewhere) {
             const fs::path node = m.own / "bin" / "node";
             fs::rename(node, elsewhere / "node");
             fs::create_symlink(elsewhere / "node", node);
             EXPECT_EQ(::lchown(node.c_str(), OTHER, OTHER), 0);
             return "the link " + node.string() + " belongs to another user";
         }},
        {"npm leads into a folder everyone can write to", false,
         [npm_script](const ProbeMachine& m, const fs::path&) {
             const fs::path npm = m.own / "bin" / "npm";
             fs::create_directories((m.own / npm_script).parent_path());
             fs::rename(npm, m.own / npm_script);
             fs::create_symlink(fs::path("..") / npm_script, npm);
             fs::permissions((m.own / npm_script).parent_path(), fs::perms::others_write,
                             fs::perm_options::add);
             return "other users can write to the folder " +
                    (m.own / npm_script).parent_path().string();
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        for (bool on_users_path : {false, true}) {
            const std::string name =
                std::string(c.name) + (on_users_path ? ", named on the user's PATH" : "");
            ProbeMachine m;
            const fs::path marker = m.root.path() / "planted-ran";
            const fs::path elsewhere = m.root.path() / "elsewhere";
            fs::create_directories(elsewhere);
            // Answers a current version, and notes every run.
            for (const char* tool : {"node", "npm"}) {
                test::write_executable(m.own / "bin" / tool,
                                       "#!/bin/sh\necho " + std::string(tool) + " >> '" +
                                           marker.string() + "'\necho 22.12.0\n");
            }
            if (on_users_path) {
                m.home.set_env("PATH", (m.own / "bin").string() + ":" + m.system.string());
            }
            const std::string fault = c.arrange(m, elsewhere);

            auto status = runtime_status();
            if (fault.empty()) {
                EXPECT_TRUE(status.ok) << name;
                EXPECT_EQ(status.refused, std::nullopt) << name;
                EXPECT_TRUE(fs::exists(marker)) << name;
                continue;
            }
            const std::string program =
                (m.own / "bin" /
                 (c.name == std::string_view("npm leads into a folder everyone "
                                             "can write to")
                      ? "npm"
                      : "node"))
                    .string();
            EXPECT_FALSE(status.ok) << name;
            EXPECT_EQ(status.node_version, std::nullopt) << name;
            EXPECT_EQ(status.npm_version, std::nullopt) << name;
            EXPECT_EQ(status.refused, "refusing to run " + program + ": " + fault) << name;
            auto node = ensure_node();
            ASSERT_FALSE(node) << name;
            EXPECT_EQ(node.error(), *status.refused) << name << ": before anything is downloaded";
            if (!on_users_path) {
                EXPECT_EQ(platform::env_get("PATH")->find((m.own / "bin").string()),
                          std::string::npos)
                    << name << ": children would find it on PATH";
                // A usable Node.js on PATH runs instead; one a package finds too old is not
                // installed over what another account could have put there.
                m.node_at(m.system, "v20.11.0");
                status = runtime_status();
                EXPECT_TRUE(status.ok) << name;
                EXPECT_EQ(status.refused, std::nullopt) << name;
                auto newer = ensure_node({}, NodeNeed{"Pi", ">=22.10.0"});
                ASSERT_FALSE(newer) << name;
                EXPECT_EQ(newer.error(), "refusing to run " + program + ": " + fault) << name;
            }
            EXPECT_FALSE(fs::exists(marker)) << name << ": the planted program ran";
        }
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the cases of another account's folders and links: they need root "
                        "(CI runs as root)";
    }
}

} // namespace
} // namespace kavrel::installer
