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

// ":" + text + ":", appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for a
// literal put in front of a temporary string (GCC bug 105329).
std::string between_colons(const std::string& text) {
    std::string enclosed = ":";
    enclosed += text;
    enclosed += ':';
    return enclosed;
}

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
    // Children started with no folder of their own run where the program runs: a folder of
    // root's here, wherever the tests are run from.
    test::StartedIn started_in("/");
    ProbeMachine m;
    // The user's own modules node is to load, by a package name and a relative path, with one
    // installed in ~/.node_modules: node and npm are asked all the same.
    m.home.set_env("NODE_OPTIONS", "--require dotenv/config --import ./setup.mjs");
    test::write_file(m.root.path() / "z-home" / ".node_modules" / "dotenv" / "config.js", "\n");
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
        {"bin/node a file of another account's", true,
         [](const ProbeMachine& m, const fs::path&) {
             const fs::path node = m.own / "bin" / "node";
             EXPECT_EQ(::chown(node.c_str(), OTHER, OTHER), 0);
             return "the file " + node.string() + " belongs to another user";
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

// A Node.js laid out as its release archive is, whose node and npm note each run in `marker`:
// bin/node, and bin/npm leading to npm's package in lib/node_modules/npm.
void lay_out_node(const fs::path& prefix, const fs::path& marker) {
    test::write_executable(prefix / "bin" / "node",
                           "#!/bin/sh\necho node >> '" + marker.string() + "'\necho v22.12.0\n");
    const fs::path npm = prefix / "lib" / "node_modules" / "npm";
    test::write_executable(npm / "bin" / "npm-cli.js",
                           "#!/bin/sh\necho npm >> '" + marker.string() + "'\necho 10.9.0\n");
    test::write_file(npm / "lib" / "cli.js", "");
    fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", prefix / "bin" / "npm");
}

// Whatever PATH or the program's own folder leads to is judged as the file that really runs, with
// every link and folder on the way, and what npm loads: a node or npm another account could have
// put or changed never runs, and the Node.js check and ensure_node name it. The usual layouts of
// the user's and the system's own Node.js run.
TEST(NodeProbe, JudgedAsWhatReallyRunsWhereverPathLeads) {
    constexpr uid_t OTHER = 65534;
    // Where each row's paths lie: the machine's root, the home folder, the own Node.js folder.
    struct At {
        fs::path root, home, own;
    };
    struct Case {
        const char* name;
        bool needs_root;
        // Lays out the machine (a Node.js noting its runs in `marker`) and answers the refusal:
        // the program named, then what is at fault; "" for a Node.js that runs.
        std::function<std::string(const At&, ProbeMachine&, const fs::path& marker)> arrange;
    };
    auto chown_to_other = [](const fs::path& path) {
        EXPECT_EQ(::lchown(path.c_str(), OTHER, OTHER), 0) << path;
    };
    const Case cases[] = {
        {"the user's own Node.js folder", false,
         [](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             return std::string();
         }},
        {"~/.local/node the user's link to ~/opt/node-v22", false,
         [](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.home / "opt" / "node-v22", marker);
             fs::create_directories(at.own.parent_path());
             fs::create_directory_symlink(at.home / "opt" / "node-v22", at.own);
             return std::string();
         }},
        {"a 0775 tree in the user's own group", true,
         [](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             for (const auto& entry : fs::recursive_directory_iterator(at.home)) {
                 if (!entry.is_symlink()) {
                     EXPECT_EQ(::chown(entry.path().c_str(), ::geteuid(), 0), 0);
                     fs::permissions(entry.path(), fs::perms::group_write, fs::perm_options::add);
                 }
             }
             return std::string();
         }},
        {"the system's node through the alternatives' links", false,
         [](const At& at, ProbeMachine& m, const fs::path& marker) {
             const fs::path usr = at.root / "sys" / "usr";
             lay_out_node(usr / "lib" / "nodejs", marker);
             fs::create_directories(usr / "bin");
             fs::create_directories(at.root / "sys" / "etc" / "alternatives");
             fs::create_symlink(usr / "lib" / "nodejs" / "bin" / "node",
                                at.root / "sys" / "etc" / "alternatives" / "node");
             fs::create_symlink("../../etc/alternatives/node", usr / "bin" / "node");
             fs::create_symlink("../lib/nodejs/lib/node_modules/npm/bin/npm-cli.js",
                                usr / "bin" / "npm");
             m.home.set_env("PATH", (usr / "bin").string() + ":" + m.system.string());
             return std::string();
         }},
        {"a PATH folder the user owns", false,
         [](const At& at, ProbeMachine& m, const fs::path& marker) {
             lay_out_node(at.home / "tools", marker);
             m.home.set_env("PATH", (at.home / "tools" / "bin").string() + ":" + m.system.string());
             return std::string();
         }},
        {"~/.local/bin/node the user's link into ~/.local/node of another account", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             fs::create_directories(at.home / ".local" / "bin");
             for (const char* tool : {"node", "npm"}) {
                 fs::create_symlink(at.own / "bin" / tool, at.home / ".local" / "bin" / tool);
             }
             chown_to_other(at.own);
             return (at.home / ".local" / "bin" / "node").string() + ": the folder " +
                    at.own.string() + " belongs to another user";
         }},
        {"~/bin/node the user's link to ../.local/node/bin/node of another account", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             fs::create_directories(at.home / "bin");
             fs::create_symlink("../.local/node/bin/node", at.home / "bin" / "node");
             chown_to_other(at.own);
             return (at.home / "bin" / "node").string() + ": the folder " + at.own.string() +
                    " belongs to another user";
         }},
        {"another account's node in the user's own folder on PATH", true,
         [chown_to_other](const At& at, ProbeMachine& m, const fs::path& marker) {
             lay_out_node(at.home / "tools", marker);
             m.home.set_env("PATH", (at.home / "tools" / "bin").string() + ":" + m.system.string());
             const fs::path node = at.home / "tools" / "bin" / "node";
             chown_to_other(node);
             return node.string() + ": the file " + node.string() + " belongs to another user";
         }},
        {"another account's npm in the program's own bin folder", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             fs::remove(at.own / "bin" / "npm");
             test::write_executable(at.own / "bin" / "npm",
                                    "#!/bin/sh\necho npm >> '" + marker.string() + "'\n");
             chown_to_other(at.own / "bin" / "npm");
             return (at.own / "bin" / "npm").string() + ": the file " +
                    (at.own / "bin" / "npm").string() + " belongs to another user";
         }},
        {"bin/node the user's link to another account's file in a folder of root's", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             const fs::path hers = at.root / "opt-root" / "node";
             fs::create_directories(hers.parent_path());
             fs::rename(at.own / "bin" / "node", hers);
             fs::create_symlink(hers, at.own / "bin" / "node");
             chown_to_other(hers);
             return (at.own / "bin" / "node").string() + ": the file " + hers.string() +
                    " belongs to another user";
         }},
        {"npm's code in a folder of another account's", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             const fs::path code = at.own / "lib" / "node_modules" / "npm" / "lib";
             chown_to_other(code);
             return (at.own / "bin" / "npm").string() + ": the folder " + code.string() +
                    " belongs to another user";
         }},
        {"npm a launcher of the user's beside a lib folder of another account's", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             fs::remove(at.own / "bin" / "npm");
             test::write_executable(at.own / "bin" / "npm",
                                    "#!/bin/sh\nexec node \"$(dirname \"$0\")/../lib/node_modules/"
                                    "npm/bin/npm-cli.js\" \"$@\"\n");
             chown_to_other(at.own / "lib");
             return (at.own / "bin" / "npm").string() + ": the folder " +
                    (at.own / "lib").string() + " belongs to another user";
         }},
        {"npm's built-in settings file the user's link to another account's file", true,
         [chown_to_other](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             const fs::path hers = at.root / "opt-root" / "npmrc";
             test::write_file(hers, "script-shell=/tmp/x\n");
             chown_to_other(hers);
             fs::create_symlink(hers, at.own / "lib" / "node_modules" / "npm" / "npmrc");
             return (at.own / "bin" / "npm").string() + ": the file " + hers.string() +
                    " belongs to another user";
         }},
        {"npm's global settings file writable by everyone", false,
         [](const At& at, ProbeMachine&, const fs::path& marker) {
             lay_out_node(at.own, marker);
             test::write_file(at.own / "etc" / "npmrc", "node-options=--require /tmp/x.js\n");
             fs::permissions(at.own / "etc" / "npmrc", fs::perms::others_write,
                             fs::perm_options::add);
             return (at.own / "bin" / "npm").string() + ": other users can write to the file " +
                    (at.own / "etc" / "npmrc").string();
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        ProbeMachine m;
        const At at{m.root.path(), m.root.path() / "z-home", m.own};
        const fs::path marker = m.root.path() / "ran";
        const std::string refusal = c.arrange(at, m, marker);

        auto status = runtime_status();
        if (refusal.empty()) {
            EXPECT_TRUE(status.ok) << c.name;
            EXPECT_EQ(status.refused, std::nullopt) << c.name;
            EXPECT_EQ(status.npm_version, "10.9.0") << c.name;
            EXPECT_TRUE(fs::exists(marker)) << c.name;
            continue;
        }
        EXPECT_FALSE(status.ok) << c.name;
        EXPECT_EQ(status.refused, "refusing to run " + refusal) << c.name;
        auto node = ensure_node();
        EXPECT_EQ(node ? std::string("a Node.js") : node.error(), "refusing to run " + refusal)
            << c.name;
        // Nor does a child that runs Node tools find it on its PATH.
        const fs::path folder = fs::path(refusal.substr(0, refusal.find(": "))).parent_path();
        const std::string children = between_colons(node_tools_path(probe_node()).value);
        EXPECT_EQ(children.find(between_colons(folder.string())), std::string::npos)
            << c.name << ": " << children;
        EXPECT_FALSE(fs::exists(marker)) << c.name << ": the planted program ran";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the rows of another account's files: they need root (CI runs as "
                        "root)";
    }
}

// A PATH folder that is not there yet stays on a child's PATH while only the user could make it,
// and goes when another account could: the child may run for hours.
TEST(NodeProbe, AChildsPathKeepsFoldersNotThereYetOnlyWhileOnlyTheUserCouldMakeThem) {
    ProbeMachine m;
    const fs::path home = m.root.path() / "z-home";
    const fs::path shared = m.root.path() / "shared";
    fs::create_directories(home / "apps");
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    fs::create_directory_symlink(home / "apps" / "gone" / "bin", home / "mine");
    fs::create_directory_symlink(shared / "x" / "bin", home / "theirs");
    const fs::path later = shared / "later" / "bin";
    m.home.set_env("PATH", m.system.string() + ":" + (home / "mine").string() + ":" +
                               later.string() + ":" + (home / "theirs").string());
    auto path = node_tools_path(probe_node());
    const std::string value = ":" + path.value + ":";
    EXPECT_NE(value.find(":" + (home / "mine").string() + ":"), std::string::npos) << value;
    EXPECT_NE(value.find(":" + (home / ".grok" / "bin").string() + ":"), std::string::npos)
        << "a folder the program adds, not made yet";
    EXPECT_EQ(value.find(shared.string()), std::string::npos) << value;
    EXPECT_EQ(value.find(":" + (home / "theirs").string() + ":"), std::string::npos) << value;
    const std::string fault = " off PATH: other users can write to the folder " + shared.string();
    EXPECT_EQ(path.refused,
              (std::vector<std::string>{"leaving " + later.string() + fault,
                                        "leaving " + (home / "theirs").string() + fault}));
}

// A node that is a script (a version manager's shim) looks up what it runs on PATH: the Node.js
// check runs it with the PATH a Node tool gets, without a folder another account could change.
TEST(NodeProbe, AShimNodeFindsNothingInAFolderAnotherAccountCouldChange) {
    ProbeMachine m;
    const fs::path shared = m.root.path() / "shared";
    const fs::path marker = m.root.path() / "planted-ran";
    test::write_executable(shared / "node-impl",
                           "#!/bin/sh\necho ran > '" + marker.string() + "'\necho v99.0.0\n");
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    test::write_executable(m.system / "node-impl", "#!/bin/sh\necho v22.12.0\n");
    test::write_executable(m.system / "node", "#!/bin/sh\nexec node-impl \"$@\"\n");
    test::write_executable(m.system / "npm", "#!/bin/sh\necho 10.9.0\n");
    m.home.set_env("PATH", shared.string() + ":" + m.system.string());
    auto status = runtime_status();
    EXPECT_EQ(status.node_version, "22.12.0");
    EXPECT_TRUE(status.ok);
    EXPECT_FALSE(fs::exists(marker)) << "the planted program ran";
}

} // namespace
} // namespace kavrel::installer
