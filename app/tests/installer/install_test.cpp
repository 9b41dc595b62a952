// install_agent: the route each agent takes (download page, update command, vendor script, npm),
// what is reported when a route fails, and npm's prefix when its own is not the user's. Fake
// npm, fake agents and a fake script host on loopback stand in for the real ones.
#include "installer/install.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "discovery/search_path.h"
#include "installer/fake_node_site.h"
#include "platform/platform.h"
#include "support/fake_service.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.native() + "'";
}

// A fake npm. It notes each call's arguments (after `tag`) in npm.log, its PATH in npm.path and
// the folder it runs in in npm.cwd (one line per call); it loads what NODE_OPTIONS requires, as
// node does (here: runs each file --require names with sh); "config get" answers its settings as
// npm does: the prefix (`prefix` is a shell expression), the global settings file (that prefix's
// etc/npmrc, NPM_CONFIG_GLOBALCONFIG, or the "globalconfig=" of a project's .npmrc in the folder it
// runs in when not in global mode, as npm reads one), the user's (NPM_CONFIG_USERCONFIG, else
// ~/.npmrc), and the script shell and node options (npm_config_script_shell or
// NPM_CONFIG_SCRIPT_SHELL, else the user's settings file's; likewise node-options; "null" when
// none), one value alone, several as "name=value" lines, and "prefix" the prefix; "view" prints
// FAKE_NPM_ENGINES as the package's engines.node (or fails with FAKE_NPM_VIEW_FAIL); an install
// runs the package's install script as npm does (the script shell with -c, NODE_OPTIONS set to
// the node options), then puts the executable
// FAKE_NPM_BIN holding FAKE_TOOL into the prefix's bin (or fails with FAKE_NPM_FAIL), empty with
// FAKE_NPM_EMPTY set, after printing FAKE_NPM_WARN as a warning.
std::string fake_npm(const fs::path& log, const std::string& tag, const std::string& prefix) {
    return "#!/bin/sh\n"
           "printf '%s\\n' \"" +
           tag + "$*\" >> " + quoted(log) + "\nprintf '%s\\n' \"$PATH\" >> " +
           quoted(log.parent_path() / "npm.path") + "\npwd >> " +
           quoted(log.parent_path() / "npm.cwd") + "\nprefix=" + prefix +
           "\n"
           "setting() {\n"
           "  lower=npm_config_$(echo $1 | sed s/-/_/g); upper=$(echo $lower | sed 's/.*/\\U&/')\n"
           "  eval \"v=\\${$lower:-\\$$upper}\"\n"
           "  [ -z \"$v\" ] && [ -f \"${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}\" ] && "
           "v=$(sed -n \"s/^$1=//p\" \"${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}\")\n"
           "  echo \"${v:-null}\"\n"
           "}\n"
           "load() { set -- $1; while [ $# -gt 1 ]; do [ \"$1\" = --require ] && sh \"$2\"; shift; "
           "done; }\n"
           "load \"$NODE_OPTIONS\"\n"
           "case \"$1\" in\n"
           "prefix) echo \"$prefix\"; exit 0 ;;\n"
           "config)\n"
           "  globalconfig=\"${NPM_CONFIG_GLOBALCONFIG:-$prefix/etc/npmrc}\"\n"
           "  case \" $* \" in *' --global '*|*' -g '*) ;; *) [ -f .npmrc ] && "
           "globalconfig=$(sed -n 's/^globalconfig=//p' .npmrc) ;; esac\n"
           "  userconfig=\"${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}\"\n"
           "  shift 2; names=\n"
           "  for a in \"$@\"; do case \"$a\" in -*) ;; *) names=\"$names $a\" ;; esac; done\n"
           "  set -- $names\n"
           "  for name in \"$@\"; do case $name in\n"
           "    script-shell|node-options) value=$(setting $name) ;;\n"
           "    *) eval \"value=\\$$name\" ;; esac\n"
           "    if [ $# -eq 1 ]; then echo \"$value\"; else echo \"$name=$value\"; fi; done\n"
           "  exit 0 ;;\n"
           "view) if [ -n \"$FAKE_NPM_VIEW_FAIL\" ]; then echo \"npm error $FAKE_NPM_VIEW_FAIL\" "
           ">&2; "
           "exit 1; fi\n"
           "  [ -n \"$FAKE_NPM_ENGINES\" ] && echo \"$FAKE_NPM_ENGINES\"; exit 0 ;;\n"
           "esac\n"
           "while [ $# -gt 0 ]; do [ \"$1\" = --prefix ] && prefix=$2; shift; done\n"
           "[ -n \"$FAKE_NPM_WARN\" ] && echo \"npm warn $FAKE_NPM_WARN\" >&2\n"
           "if [ -n \"$FAKE_NPM_FAIL\" ]; then echo \"npm error $FAKE_NPM_FAIL\" >&2; exit 1; fi\n"
           "shell=$(setting script-shell); [ \"$shell\" = null ] && shell=/bin/sh\n"
           "options=$(setting node-options); [ \"$options\" = null ] && options=$NODE_OPTIONS\n"
           "NODE_OPTIONS=\"$options\" \"$shell\" -c 'set -- $NODE_OPTIONS; while [ $# -gt 1 ]; do "
           "[ \"$1\" = --require ] && sh \"$2\"; shift; done' || exit 1\n"
           "echo 'added 1 package'\n"
           "[ -z \"$FAKE_NPM_BIN\" ] && exit 0\n"
           "tool=\"$prefix/bin/$FAKE_NPM_BIN\"\n"
           "mkdir -p \"$prefix/bin\" || exit 1\n"
           "if [ -n \"$FAKE_NPM_EMPTY\" ]; then : > \"$tool\"; "
           "else printf '%s\\n' \"${FAKE_TOOL:-#!/bin/sh}\" > \"$tool\"; fi\n"
           "chmod +x \"$tool\"\n";
}

// An agent's tool that runs only on Node.js 24 or later, as the node first on its PATH; on an
// older one it fails the way such tools do.
const std::string NEEDS_NODE_24 =
    "#!/bin/sh\n"
    "case \"$(node --version)\" in v2[4-9].*) echo 1.6.0 ;;\n"
    "*) echo \"SyntaxError: Unexpected identifier 'enableCompileCache'\" >&2; exit 1 ;; esac";

// A machine with a fake Node.js 22 and a fake npm on PATH and no agent (see `fake_npm`), and a
// fake distribution site for Node.js, whose LTS release's npm notes its calls as "own: ...".
struct InstallMachine {
    test::TempHome home;
    test::TempDir root;
    fs::path bin = root.path() / "a-bin";
    fs::path logs = root.path() / "logs";
    fs::path user = root.path() / "z-home";
    fs::path own = user / ".local" / "node";
    test::FakeService scripts;
    test::FakeService dist;
    InstallSettings settings;
    std::vector<std::string> opened;

    InstallMachine() {
        fs::create_directories(bin);
        fs::create_directories(logs);
        fs::create_directories(root.path() / "downloads");
        fs::create_directories(user);
        for (const char* tool : {"sh", "bash", "mkdir", "chmod", "rm", "sleep", "tar", "xz",
                                 "dirname", "sed", "uname", "mv"}) {
            if (auto found = platform::find_executable(tool)) {
                fs::create_symlink(*found, bin / tool);
            }
        }
        home.set_env("HOME", user.native());
        home.set_env("PATH", bin.native());
        home.set_env("XDG_DATA_DIRS", (root.path() / "share").native());
        home.clear_agent_overrides();
        home.set_env("FAKE_NPM_PREFIX", (user / ".npm-global").native());
        for (const char* unset : {"FAKE_NPM_FAIL", "FAKE_NPM_VIEW_FAIL", "FAKE_NPM_ENGINES",
                                  "FAKE_NPM_BIN", "FAKE_TOOL", "FAKE_NPM_WARN", "FAKE_NPM_EMPTY",
                                  "NPM_CONFIG_USERCONFIG", "NPM_CONFIG_GLOBALCONFIG"}) {
            home.set_env(unset, std::nullopt);
        }
        node_on_path("v22.1.0");
        test::write_executable(bin / "npm", fake_npm(logs / "npm.log", "", "$FAKE_NPM_PREFIX"));
        settings.download_dir = root.path() / "downloads";
        settings.allow_http_scripts = true;
        settings.open_url = [this](const std::string& url) -> Status {
            opened.push_back(url);
            return {};
        };
        // The site offers v24.11.0 as its LTS release.
        test::serve_node_release(
            dist, "v24.11.0",
            test::fake_node_archive("v24.11.0", fake_npm(logs / "npm.log", "own: ",
                                                         "$(cd \"$(dirname \"$0\")/..\" && pwd)")));
        settings.node.dist_origin = dist.origin();
        settings.node.machine = "x86_64";
        settings.node.download_dir = root.path() / "downloads";
        settings.node.allow_http = true;
    }

    void node_on_path(const std::string& version) const {
        test::write_executable(bin / "node", "#!/bin/sh\necho " + version + "\n");
    }
    std::size_t node_downloads() const {
        return dist.requests_to("/dist/v24.11.0/node-v24.11.0-linux-x64.tar.xz").size();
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

    // An executable the agent's own update command runs; it notes its arguments (but answers its
    // version command without a note).
    void agent_tool(const fs::path& path, int update_exit, int version_exit = 0) {
        test::write_executable(
            path, "#!/bin/sh\n[ \"$1\" = --version ] && exit " + std::to_string(version_exit) +
                      "\nprintf '%s\\n' \"$*\" >> " + quoted(logs / "update.log") + "\nexit " +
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

// An agent's program that another account could change is run neither for its update nor for its
// version check; the install says why.
TEST(InstallAgent, AnAgentProgramAnotherAccountCouldChangeNeverRuns) {
    InstallMachine m;
    m.agent_tool(m.bin / "codex", 0);
    fs::permissions(m.bin / "codex", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(m.install("codex"), "error: refusing to run " + (m.bin / "codex").native() +
                                      ": other users can write to the file " +
                                      (m.bin / "codex").native());
    EXPECT_FALSE(fs::exists(m.logs / "update.log")) << "the update command ran";
}

TEST(InstallAgent, FailedOrImpossibleUpdateFallsBackToNpm) {
    InstallMachine m;
    m.npm_installs("codex");
    // A failing update command: its failure is not shown.
    m.agent_tool(m.bin / "codex", 3);
    EXPECT_EQ(m.install("codex"), "ok: Codex has been installed or updated.");
    EXPECT_EQ(m.npm_calls(),
              (std::vector<std::string>{"config get prefix globalconfig userconfig script-shell "
                                        "node-options --global",
                                        "view @openai/codex@latest engines.node --json --global",
                                        "install -g @openai/codex@latest"}));

    // Only the configuration folder: detected as installed, but there is nothing to run.
    InstallMachine n;
    n.npm_installs("codex");
    fs::create_directories(n.user / ".codex");
    EXPECT_EQ(n.install("codex"), "ok: Codex has been installed or updated.");

    // An update that says it worked, after which the tool does not start: npm installs it anew.
    InstallMachine o;
    o.npm_installs("codex");
    o.agent_tool(o.bin / "codex", 0, /*version_exit=*/1);
    EXPECT_EQ(o.install("codex"), "ok: Codex has been installed or updated.");
    EXPECT_EQ(test::read_file(o.logs / "update.log"), "update\n");
    ASSERT_FALSE(o.npm_calls().empty());
    EXPECT_EQ(o.npm_calls().back(), "install -g @openai/codex@latest");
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
                  "config get prefix globalconfig userconfig script-shell node-options --global",
                  "view @google/gemini-cli@latest engines.node --json --global",
                  "install -g @google/gemini-cli@latest",
                  "config get prefix globalconfig userconfig script-shell node-options --global",
                  "view @anthropic-ai/claude-code@latest engines.node --json --global",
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
    // The system's global settings (registry, proxy, certificates) still apply: npm would read
    // them from under the new prefix otherwise.
    EXPECT_EQ(m.npm_calls().back(), "install -g @earendil-works/pi-coding-agent@latest --prefix " +
                                        (m.user / ".npm-global").native() + " --globalconfig " +
                                        (system / "etc" / "npmrc").native());
    EXPECT_TRUE(fs::exists(m.user / ".npm-global" / "bin" / "pi"));
}

// npm and the agent's version command never get a PATH folder another account could have put
// programs in, even one the user's own PATH names first.
TEST(InstallAgent, NpmAndTheAgentGetNoFolderAnotherAccountCouldChange) {
    InstallMachine m;
    const fs::path shared = m.root.path() / "shared" / "bin";
    test::write_executable(shared / "npx",
                           "#!/bin/sh\necho planted > " + quoted(m.logs / "planted-ran") + "\n");
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    m.home.set_env("PATH", shared.native() + ":" + m.bin.native());
    m.npm_installs("gemini");
    m.home.set_env("FAKE_TOOL",
                   "#!/bin/sh\nprintf '%s' \"$PATH\" > " + quoted(m.logs / "tool.path"));
    EXPECT_EQ(m.install("gemini-cli"), "ok: Gemini CLI has been installed or updated.");
    const std::string npm_paths = test::read_file(m.logs / "npm.path");
    EXPECT_EQ(npm_paths.find(shared.native()), std::string::npos) << npm_paths;
    EXPECT_NE(npm_paths.find(m.bin.native()), std::string::npos) << npm_paths;
    EXPECT_EQ(test::read_file(m.logs / "tool.path").find(shared.native()), std::string::npos);
    EXPECT_FALSE(fs::exists(m.logs / "planted-ran"));
}

// What npm reads and where it installs are asked of npm as a global install runs it (in the
// profile folder, in global mode) and judged before npm is asked about the package: a settings
// file another account could have put or changed, or could put where npm looks, and a prefix she
// could change are refused, naming them, and nothing is installed. The usual layouts install.
TEST(InstallAgent, WhatNpmReadsAndWhereItInstallsAreJudgedFirst) {
    constexpr uid_t OTHER = 65534;
    struct At {
        InstallMachine& m;
        fs::path npm;
        // A folder of root's, and a settings file of another account's in it.
        fs::path opt;
        fs::path hers;
        // npm's own prefix: the user cannot write to it (the system's).
        fs::path system;
    };
    struct Case {
        const char* name;
        bool needs_root;
        // Arranges the machine; answers the refusal ("" for an install, which takes npm's own
        // prefix when `own_prefix`, else ~/.npm-global with the system's settings file).
        std::function<std::string(const At&)> arrange;
        bool own_prefix = false;
    };
    auto chown_to_other = [](const fs::path& path) {
        EXPECT_EQ(::lchown(path.c_str(), OTHER, OTHER), 0) << path;
    };
    const std::string gemini = "Gemini CLI with npm into ";
    // npm refused for the settings file `file`, which leads to her file.
    auto hers_through = [](const At& at, const fs::path& file) {
        return "refusing to run " + at.npm.string() + " with the settings file " + file.string() +
               ": the file " + at.hers.string() + " belongs to another user";
    };
    const Case cases[] = {
        {"a project's settings of another account's above the folder the program started in", false,
         [chown_to_other](const At& at) {
             const fs::path sticky = at.m.root.path() / "tmp";
             const fs::path project = sticky / "work";
             test::write_file(project / "package.json", "{}\n");
             test::write_file(project / ".npmrc", "globalconfig=" + at.hers.string() + "\n");
             fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
             if (::geteuid() == 0) {
                 for (const auto& path : {project, project / "package.json", project / ".npmrc"}) {
                     chown_to_other(path);
                 }
             }
             return std::string();
         }},
        {"~/.npmrc the user's link to another account's settings file", true,
         [hers_through](const At& at) {
             fs::create_symlink(at.hers, at.m.user / ".npmrc");
             return hers_through(at, at.m.user / ".npmrc");
         }},
        {"NPM_CONFIG_USERCONFIG naming another account's settings file", true,
         [hers_through](const At& at) {
             at.m.home.set_env("NPM_CONFIG_USERCONFIG", at.hers.string());
             return hers_through(at, at.hers);
         }},
        {"NPM_CONFIG_GLOBALCONFIG naming another account's settings file", true,
         [hers_through](const At& at) {
             at.m.home.set_env("NPM_CONFIG_GLOBALCONFIG", at.hers.string());
             return hers_through(at, at.hers);
         }},
        {"NPM_CONFIG_USERCONFIG naming a file not there yet, in a folder everyone can write to",
         false,
         [](const At& at) {
             const fs::path shared = at.m.root.path() / "shared";
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
             at.m.home.set_env("NPM_CONFIG_USERCONFIG", (shared / "npmrc").string());
             return "refusing to run " + at.npm.string() + " with the settings file " +
                    (shared / "npmrc").string() + ": other users can write to the folder " +
                    shared.string();
         }},
        {"a prefix everyone can write to (npm's prefix setting)", false,
         [gemini](const At& at) {
             const fs::path prefix = at.m.root.path() / "shared-prefix";
             fs::create_directories(prefix);
             fs::permissions(prefix, fs::perms::all);
             at.m.home.set_env("FAKE_NPM_PREFIX", prefix.string());
             return "refusing to install " + gemini + prefix.string() +
                    ": other users can write to the folder " + prefix.string();
         }},
        {"a root:staff 2775 prefix, as on older Debian", true,
         [gemini](const At& at) {
             const fs::path prefix = at.m.root.path() / "local";
             fs::create_directories(prefix / "bin");
             for (const auto& folder : {prefix, prefix / "bin"}) {
                 EXPECT_EQ(::chown(folder.c_str(), 0, OTHER), 0);
                 fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all |
                                             fs::perms::others_read | fs::perms::others_exec |
                                             fs::perms::set_gid);
             }
             at.m.home.set_env("FAKE_NPM_PREFIX", prefix.string());
             return "refusing to install " + gemini + prefix.string() +
                    ": other users can write to the folder " + (prefix / "bin").string();
         }},
        {"a prefix of another account's", true,
         [gemini, chown_to_other](const At& at) {
             const fs::path prefix = at.opt / "her-prefix";
             fs::create_directories(prefix);
             chown_to_other(prefix);
             at.m.home.set_env("FAKE_NPM_PREFIX", prefix.string());
             return "refusing to install " + gemini + prefix.string() + ": the folder " +
                    prefix.string() + " belongs to another user";
         }},
        {"~/.npm-global the user's link to a folder of another account's", true,
         [gemini, chown_to_other](const At& at) {
             const fs::path theirs = at.opt / "her-npm";
             fs::create_directories(theirs);
             chown_to_other(theirs);
             fs::create_directory_symlink(theirs, at.m.user / ".npm-global");
             return "refusing to install " + gemini + (at.m.user / ".npm-global").string() +
                    ": the folder " + theirs.string() + " belongs to another user";
         }},
        {"the package's scope folder of another account's, in the user's own prefix", true,
         [gemini, chown_to_other](const At& at) {
             const fs::path scope = at.m.user / ".npm-global" / "lib" / "node_modules" / "@google";
             fs::create_directories(scope);
             chown_to_other(scope);
             return "refusing to install " + gemini + (at.m.user / ".npm-global").string() +
                    ": the folder " + scope.string() + " belongs to another user";
         }},
        {"the user's ~/.npmrc with prefix=~/.npm-global", false,
         [](const At& at) {
             test::write_file(at.m.user / ".npmrc",
                              "prefix=" + (at.m.user / ".npm-global").string() + "\n");
             at.m.home.set_env("FAKE_NPM_PREFIX", (at.m.user / ".npm-global").string());
             return std::string();
         },
         /*own_prefix=*/true},
        {"nvm's layout: a prefix the user owns", false,
         [](const At& at) {
             const fs::path nvm = at.m.user / ".nvm" / "versions" / "node" / "v22.12.0";
             fs::create_directories(nvm / "bin");
             fs::create_directories(nvm / "lib" / "node_modules");
             at.m.home.set_env("FAKE_NPM_PREFIX", nvm.string());
             at.m.home.set_env("PATH", (nvm / "bin").string() + ":" + at.m.bin.string());
             return std::string();
         },
         /*own_prefix=*/true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        InstallMachine m;
        // npm's own prefix is the system's, which the user cannot write to.
        const fs::path system = m.root.path() / "usr";
        test::write_file(system / "lib", "");
        fs::create_directories(system / "bin");
        m.home.set_env("FAKE_NPM_PREFIX", system.native());
        const fs::path opt = m.root.path() / "opt-root";
        const fs::path hers = opt / "npmrc";
        test::write_file(hers, "registry=http://127.0.0.1:9/\n");
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
        }
        m.npm_installs("gemini");
        const std::string refusal = c.arrange({m, m.bin / "npm", opt, hers, system});
        std::string answer;
        {
            // Started in the folder the row's project lies in, when there is one.
            const fs::path project = m.root.path() / "tmp" / "work";
            std::optional<test::StartedIn> started;
            if (fs::exists(project)) {
                started.emplace(project);
            }
            answer = m.install("gemini-cli");
        }
        auto calls = m.npm_calls();
        if (!refusal.empty()) {
            EXPECT_EQ(answer, "error: " + refusal) << c.name;
            EXPECT_EQ(
                calls,
                std::vector<std::string>{
                    "config get prefix globalconfig userconfig script-shell node-options --global"})
                << c.name << ": npm was asked more, or installed";
            continue;
        }
        EXPECT_EQ(answer, "ok: Gemini CLI has been installed or updated.") << c.name;
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls.back(), c.own_prefix
                                    ? std::string("install -g @google/gemini-cli@latest")
                                    : "install -g @google/gemini-cli@latest --prefix " +
                                          (m.user / ".npm-global").native() + " --globalconfig " +
                                          (system / "etc" / "npmrc").native())
            << c.name;
        // Every question and the install ran in the profile folder.
        const std::string folders = test::read_file(m.logs / "npm.cwd");
        std::string expected;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            expected += m.user.native() + "\n";
        }
        EXPECT_EQ(folders, expected) << c.name;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the rows of another account's files and folders: they need root "
                        "(CI runs as root)";
    }
}

TEST(InstallAgent, NodeThatThePackageNeeds) {
    const std::string pi = "install -g @earendil-works/pi-coding-agent@latest";
    struct Case {
        const char* why;
        std::optional<std::string> engines; // npm's answer, JSON
        bool view_fails;
        const char* on_path;
        bool own_there; // the LTS release is in ~/.local/node already
        bool needs_24;  // the tool runs on Node.js 24+ only
        std::string answer;
        const char* installer; // the npm that installs: the one on PATH ("") or the own ("own: ")
        std::size_t downloads;
    };
    const std::string done = "ok: Pi has been installed or updated.";
    const Case cases[] = {
        {"no engines field", std::nullopt, false, "v20.20.2", false, false, done, "", 0},
        {"satisfied", R"(">=20")", false, "v20.20.2", false, false, done, "", 0},
        {"satisfied by one of two", R"("^20.19.0 || >=22.12.0")", false, "v20.20.2", false, false,
         done, "", 0},
        {"too old for the package: the LTS release is provisioned and runs it", R"(">=22.19.0")",
         false, "v20.20.2", false, true, done, "own: ", 1},
        {"the LTS release is there already", R"(">=22.19.0")", false, "v20.20.2", true, true, done,
         "own: ", 0},
        {"more than the LTS release offers", R"(">=26")", false, "v20.20.2", false, true,
         "error: Pi needs Node.js >=26, and the current Node.js LTS release (v24.11.0) does not "
         "satisfy it",
         nullptr, 0},
        {"a range that cannot be read", R"("latest")", false, "v22.1.0", false, false, done, "", 0},
        {"npm cannot tell: the start check still holds", std::nullopt, true, "v20.20.2", false,
         true,
         "error: Pi was installed, but it does not start on Node.js 20.20.2: SyntaxError: "
         "Unexpected identifier 'enableCompileCache'",
         "", 0},
    };
    for (const auto& c : cases) {
        InstallMachine m;
        m.node_on_path(c.on_path);
        if (c.engines) {
            m.home.set_env("FAKE_NPM_ENGINES", *c.engines);
        }
        if (c.view_fails) {
            m.home.set_env("FAKE_NPM_VIEW_FAIL", "ETIMEDOUT");
        }
        if (c.own_there) {
            test::write_executable(m.own / "bin" / "node", "#!/bin/sh\necho v24.11.0\n");
            test::write_executable(m.own / "bin" / "npm",
                                   fake_npm(m.logs / "npm.log", "own: ", quoted(m.own)));
        }
        if (c.needs_24) {
            m.home.set_env("FAKE_TOOL", NEEDS_NODE_24);
        }
        m.npm_installs("pi");
        EXPECT_EQ(m.install("pi"), c.answer) << c.why;
        EXPECT_EQ(m.node_downloads(), c.downloads) << c.why;
        auto calls = m.npm_calls();
        ASSERT_GE(calls.size(), 2u) << c.why;
        // What npm reads is asked (and judged) before anything else.
        EXPECT_TRUE(calls[0].ends_with(
            "config get prefix globalconfig userconfig script-shell node-options --global"))
            << c.why << ": " << calls[0];
        EXPECT_TRUE(
            calls[1].ends_with("view @earendil-works/pi-coding-agent@latest engines.node --json "
                               "--global"))
            << c.why << ": " << calls[1];
        if (c.installer == nullptr) {
            EXPECT_EQ(calls.size(), 2u) << c.why << ": nothing installed";
            continue;
        }
        std::string expected = c.installer + pi;
        if (std::string(c.installer) == "own: ") {
            // Never into the own Node.js folder, which a newer release replaces whole.
            expected += " --prefix " + (m.user / ".npm-global").native() + " --globalconfig " +
                        (m.own / "etc" / "npmrc").native();
        }
        EXPECT_EQ(calls.back(), expected) << c.why;
        EXPECT_TRUE(fs::exists(m.user / ".npm-global" / "bin" / "pi")) << c.why;
    }
}

TEST(InstallAgent, ToolThatDoesNotStartIsNoSuccess) {
    struct Case {
        const char* tool;
        std::optional<std::string> engines;
        std::string answer;
    };
    const std::string prefix = "error: Pi was installed, but it does not start on Node.js 22.1.0";
    const Case cases[] = {
        {NEEDS_NODE_24.c_str(), R"(">=20")",
         prefix + " (it needs Node.js >=20): SyntaxError: Unexpected identifier "
                  "'enableCompileCache'"},
        {"#!/bin/sh\nexit 3", std::nullopt, prefix + ": it exited with exit code: 3"},
        {"#!/bin/sh\nexec sleep 30", std::nullopt,
         prefix + ": its version command did not answer within 1 s"},
    };
    for (const auto& c : cases) {
        InstallMachine m;
        if (std::string(c.tool).find("sleep") != std::string::npos) {
            m.settings.start_timeout = std::chrono::seconds(1); // a tool that never answers
        }
        m.home.set_env("FAKE_TOOL", c.tool);
        if (c.engines) {
            m.home.set_env("FAKE_NPM_ENGINES", *c.engines);
        }
        m.npm_installs("pi");
        EXPECT_EQ(m.install("pi"), c.answer);
    }

    // A vendor's script that leaves a tool that fails.
    InstallMachine m;
    m.script("hermes",
             "mkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\necho boom >&2; exit "
             "1\\n' > \"$HOME/.local/bin/hermes\" && chmod +x \"$HOME/.local/bin/hermes\"\n");
    EXPECT_EQ(m.install("hermes"), "error: Hermes was installed, but it does not start: boom");
}

// A full disk: npm warns ENOSPC and may still exit with 0, leaving an empty program, which the
// system refuses to run ("Exec format error"). The answer names the disk, not Node.js.
TEST(InstallAgent, AFullDiskIsNamed) {
    const std::string enospc = "tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write";
    const std::string disk_full = "error: Pi was not installed completely: the disk is full (npm: "
                                  "no space left on device). Free some space, then install it "
                                  "again.";
    struct Case {
        const char* name;
        std::optional<std::string> warning;
        bool empty;
        std::optional<std::string> failure;
        bool named_program; // the answer names the empty program
    } cases[] = {
        {"ENOSPC warnings, exit 0, an empty program", enospc, true, std::nullopt, false},
        {"ENOSPC warnings, exit 0, a program that starts", enospc, false, std::nullopt, false},
        {"ENOSPC error", std::nullopt, false, "ENOSPC: no space left on device, mkdir", false},
        {"no warning, an empty program", std::nullopt, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        InstallMachine m;
        m.home.set_env("FAKE_NPM_ENGINES", R"(">=18")");
        m.home.set_env("FAKE_NPM_WARN", c.warning);
        m.home.set_env("FAKE_NPM_FAIL", c.failure);
        m.home.set_env("FAKE_NPM_EMPTY", c.empty ? std::optional<std::string>("1") : std::nullopt);
        m.npm_installs("pi");
        std::string expected = disk_full;
        if (c.named_program) {
            expected = "error: Pi was installed, but its program " +
                       (m.user / ".npm-global" / "bin" / "pi").string() +
                       " is empty: the disk may be full. Free some space, then install it again.";
        }
        EXPECT_EQ(m.install("pi"), expected) << c.name;
    }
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
    m.settings.node.dist_origin = "http://127.0.0.1:9";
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

// The shell a vendor's script runs in is judged as it really runs before the script is fetched.
TEST(InstallAgent, AScriptShellAnotherAccountCouldChangeNeverRuns) {
    InstallMachine m;
    m.script("hermes", "echo ran > " + quoted(m.logs / "script-ran") + "\n");
    const fs::path bash = m.bin / "bash";
    const fs::path real = fs::read_symlink(bash);
    fs::remove(bash);
    test::write_executable(bash, "#!/bin/sh\nexec " + quoted(real) + " \"$@\"\n");
    fs::permissions(bash, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(m.install("hermes"), "error: refusing to run " + bash.native() +
                                       ": other users can write to the file " + bash.native());
    EXPECT_TRUE(m.scripts.requests().empty()) << "the script was fetched";
    EXPECT_FALSE(fs::exists(m.logs / "script-ran"));
}

// Every program an install starts, and every program those start by name, comes from a PATH
// without the folders another account could have put programs in: a folder everyone can write to,
// or root:staff 2775 as /usr/local/bin is on older Debian (with both accounts in that group), first
// on the user's PATH and holding her uname, xz and xdg-open. The vendor's script runs the user's
// uname, tar is handed the xz that was judged, and the download page opens with the user's
// xdg-open; her programs never run. xz and xdg-open, which the app starts itself, reached through
// the user's own link to her file, are refused before anything is downloaded or opened, and no
// success is said.
TEST(InstallAgent, EveryProgramAnInstallStartsComesFromAJudgedPath) {
    constexpr uid_t OTHER = 65534;
    struct Folder {
        const char* name;
        bool needs_root;
        std::function<void(const fs::path&)> make_unsafe;
    };
    const Folder folders[] = {
        {"a folder everyone can write to", false,
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
         }},
        {"root:staff 2775, another account in the group", true,
         [](const fs::path& folder) {
             EXPECT_EQ(::chown(folder.c_str(), 0, OTHER), 0);
             EXPECT_EQ(::chmod(folder.c_str(), 02775), 0);
         }},
    };
    const std::string hermes_script =
        "uname -s > \"$HOME/uname\"\nmkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\n' > "
        "\"$HOME/.local/bin/hermes\" && chmod +x \"$HOME/.local/bin/hermes\"\n";
    for (const auto& f : folders) {
        if (f.needs_root && ::geteuid() != 0) {
            continue;
        }
        InstallMachine m;
        const fs::path shared = m.root.path() / "shared";
        for (const char* program : {"uname", "xz", "xdg-open"}) {
            test::write_executable(shared / program, "#!/bin/sh\necho " + std::string(program) +
                                                         " >> " + quoted(m.logs / "planted-ran") +
                                                         "\nexit 1\n");
        }
        f.make_unsafe(shared);
        m.home.set_env("PATH", shared.native() + ":" + m.bin.native());
        test::write_executable(m.bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " +
                                                       quoted(m.logs / "opened") + "\n");

        m.script("hermes", hermes_script);
        EXPECT_EQ(m.install("hermes"),
                  "ok: Hermes has been installed. Restart it after configuration.")
            << f.name;
        EXPECT_EQ(test::read_file(m.user / "uname"), "Linux\n") << f.name;

        fs::remove(m.bin / "node"); // Node.js is unpacked from the site's archive
        m.npm_installs("gemini");
        EXPECT_EQ(m.install("gemini-cli"), "ok: Gemini CLI has been installed or updated.")
            << f.name;
        EXPECT_TRUE(fs::exists(m.own / "bin" / "node")) << f.name;

        m.settings.open_url = nullptr;
        EXPECT_EQ(m.install("claude-desktop"),
                  "ok: Opened the Claude Desktop download page. Install it, then reopen Kavrel "
                  "Desktop.")
            << f.name;
        // The opener runs detached: the user's has said which page it opened.
        const auto deadline =
            std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(20));
        while (!fs::exists(m.logs / "opened") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(fs::exists(m.logs / "opened")) << f.name;
        EXPECT_FALSE(fs::exists(m.logs / "planted-ran"))
            << f.name << ": " << test::read_file(m.logs / "planted-ran");
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the rows of another account's programs: they need root (CI runs "
                        "as root)";
    }
    // A program a Node tool would start, the user's own link to hers in a folder of the user's:
    // that folder is left off the script's PATH as it is for npm's.
    {
        InstallMachine m;
        const fs::path linked = m.root.path() / "linked";
        const fs::path hers = m.root.path() / "opt" / "npm";
        test::write_executable(hers,
                               "#!/bin/sh\necho ran >> " + quoted(m.logs / "planted-ran") + "\n");
        EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
        fs::create_directories(linked);
        fs::create_symlink(hers, linked / "npm");
        m.home.set_env("PATH", linked.native() + ":" + m.bin.native());
        m.script("hermes", "npm --version\n" + hermes_script);
        EXPECT_EQ(m.install("hermes"),
                  "ok: Hermes has been installed. Restart it after configuration.");
        EXPECT_FALSE(fs::exists(m.logs / "planted-ran")) << "her npm ran";
    }
    // The user's own links to her programs.
    const struct {
        const char* program;
        const char* agent;
        std::string (*answer)(const std::string& refusal);
    } linked[] = {
        {"xz", "gemini-cli", [](const std::string& refusal) { return "error: " + refusal; }},
        {"xdg-open", "claude-desktop",
         [](const std::string& refusal) {
             return "error: could not open the Claude Desktop download page: " + refusal;
         }},
    };
    for (const auto& l : linked) {
        InstallMachine m;
        const fs::path hers = m.root.path() / "opt" / l.program;
        test::write_executable(hers, "#!/bin/sh\necho ran >> " + quoted(m.logs / "planted-ran") +
                                         "\nexit 1\n");
        EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
        fs::remove(m.bin / l.program);
        fs::create_symlink(hers, m.bin / l.program);
        fs::remove(m.bin / "node");
        m.npm_installs("gemini");
        m.settings.open_url = nullptr;
        m.script("hermes", hermes_script);
        const std::string refusal = "refusing to run " + (m.bin / l.program).native() +
                                    ": the file " + hers.native() + " belongs to another user";
        EXPECT_EQ(m.install(l.agent), l.answer(refusal)) << l.program;
        EXPECT_EQ(m.node_downloads(), 0u) << l.program;
        EXPECT_FALSE(fs::exists(m.own)) << l.program;
        EXPECT_FALSE(fs::exists(m.logs / "planted-ran")) << l.program;
    }
}

// The settings that name a program npm runs or a file node loads are judged like the program
// before npm or node runs: npm's script-shell (in ~/.npmrc, NPM_CONFIG_SCRIPT_SHELL or
// npm_config_script_shell), its node-options and NODE_OPTIONS, each with --require naming a file
// of another account's (or one in a folder everyone can write to). Nothing of hers runs and no
// success is said; the user's own shell and file are used as they say.
TEST(InstallAgent, SettingsThatNameAProgramOrAFileToLoadAreJudgedFirst) {
    // Children started with no folder of their own run where the program runs: a folder of
    // root's here, wherever the tests are run from.
    test::StartedIn started_in("/");
    constexpr uid_t OTHER = 65534;
    struct Case {
        const char* name;
        // Arranges the settings to name `file`; answers the setting the refusal names.
        std::function<std::string(InstallMachine&, const std::string& file)> arrange;
        // What the refusal says before "naming": the program refused.
        const char* refused;
    };
    const auto npmrc = [](const char* key) {
        return [key](InstallMachine& m, const std::string& file) {
            test::write_file(m.user / ".npmrc",
                             std::string(key) + "=" +
                                 (std::string(key) == "node-options" ? "--require " + file : file) +
                                 "\n");
            return std::string(key);
        };
    };
    const auto variable = [](const char* name, bool require) {
        return [name, require](InstallMachine& m, const std::string& file) {
            m.home.set_env(name, require ? "--require " + file : file);
            return std::string(name);
        };
    };
    const Case cases[] = {
        {"script-shell in ~/.npmrc", npmrc("script-shell"), "npm"},
        {"node-options in ~/.npmrc", npmrc("node-options"), "npm"},
        {"NPM_CONFIG_SCRIPT_SHELL", variable("NPM_CONFIG_SCRIPT_SHELL", false), "node"},
        {"npm_config_script_shell", variable("npm_config_script_shell", false), "node"},
        {"NODE_OPTIONS", variable("NODE_OPTIONS", true), "node"},
    };
    // Node reads the package.json nearest above the folder it runs in (a package of the name
    // asked for is loaded from there first): the test's home lies in the system's shared temporary
    // folder, where anyone could put one. A project file of the user's above the home ends that
    // look, as the folders above a real home are root's.
    const auto machine = [] {
        auto m = std::make_unique<InstallMachine>();
        test::write_file(m->root.path() / "package.json", "{}\n");
        return m;
    };
    for (const bool another_account : {false, true}) {
        if (another_account && ::geteuid() != 0) {
            continue;
        }
        for (const auto& c : cases) {
            auto owned = machine();
            InstallMachine& m = *owned;
            // Her file: another account's in a folder of root's, or the user's own in a folder
            // everyone can write to.
            const fs::path folder = m.root.path() / (another_account ? "opt" : "shared");
            const fs::path hers = folder / "hers";
            test::write_executable(hers, "#!/bin/sh\necho ran >> " +
                                             quoted(m.logs / "planted-ran") + "\n");
            if (another_account) {
                EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
            } else {
                fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
            }
            const std::string setting = c.arrange(m, hers.native());
            m.npm_installs("gemini");
            const std::string fault =
                another_account ? "the file " + hers.native() + " belongs to another user"
                                : "other users can write to the folder " + folder.native();
            const std::string program = (m.bin / c.refused).native();
            EXPECT_EQ(m.install("gemini-cli"), "error: refusing to run " + program + " with " +
                                                   setting + " naming " + hers.native() + ": " +
                                                   fault)
                << c.name;
            EXPECT_FALSE(fs::exists(m.logs / "planted-ran")) << c.name << ": her program ran";
            EXPECT_EQ(m.node_downloads(), 0u) << c.name;
        }
    }
    // The user's own shell and file, named the same ways, are used.
    for (const auto& c : cases) {
        auto owned = machine();
        InstallMachine& m = *owned;
        const fs::path own = m.user / "bin" / "own";
        test::write_executable(own, "#!/bin/sh\necho ran >> " + quoted(m.logs / "own-ran") + "\n");
        c.arrange(m, own.native());
        m.npm_installs("gemini");
        EXPECT_EQ(m.install("gemini-cli"), "ok: Gemini CLI has been installed or updated.")
            << c.name;
        EXPECT_TRUE(fs::exists(m.logs / "own-ran")) << c.name;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the rows of another account's files: they need root (CI runs as "
                        "root)";
    }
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
    test::write_executable(m.bin / "npm",
                           "#!/bin/sh\n[ \"$1\" = config ] && printf "
                           "'prefix=/usr\\nglobalconfig=/usr/etc/npmrc\\nuserconfig=" +
                               m.user.native() +
                               "/.npmrc\\nscript-shell=null\\nnode-options=null\\n' && exit 0\n[ "
                               "\"$1\" = view ] && exit 1\nmkdir " +
                               quoted(busy) + " || exit 9\nsleep 0.3\nrm -r " + quoted(busy) +
                               "\nmkdir -p " + quoted(m.user / ".npm-global" / "bin") +
                               "\nprintf '#!/bin/sh\\n' > " +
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
