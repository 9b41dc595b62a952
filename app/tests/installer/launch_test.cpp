// Launch status and launching, with fake terminals first on PATH that record how they were
// started and, like a real terminal, run the command they were given.
#include "installer/launch.h"

#include <signal.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a fake terminal to end within it on a loaded machine; the fakes end at once.
const LaunchSettings WATCH_TO_THE_END{.terminal_watch = test::scaled(60s)};

// Wraps a path in single quotes so the sh scripts built here keep paths with spaces, such as the
// "my tools" folder, as one word. Nothing inside is escaped, so this holds only for paths without
// a single quote of their own.
std::string single_quoted(const fs::path& path) {
    return "'" + path.native() + "'";
}

// Splits the argument log written by a fake terminal's printf '%s\0', which ends every argument
// with a NUL. Text after the last NUL is dropped, so an empty log gives no parts and an empty
// argument gives an empty string. Example: "-e\0/bin/sh\0" gives {"-e", "/bin/sh"}.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// A throwaway home and root holding three folders: fake terminals, the agents' tools and the logs
// the fakes write. PATH names only the terminals folder and then the tools folder, so a fake
// terminal is found ahead of any tool and nothing from the system PATH is found unless a case adds
// it.
struct LaunchMachine {
    test::TempHome home;
    test::TempDir root;
    // These paths read root, so root must stay declared above them: members are built in
    // declaration order, and moving them up would use a TempDir not yet constructed.
    fs::path terminals = root.path() / "terminals";
    fs::path tools = root.path() / "my tools";
    fs::path logs = root.path() / "logs";

    LaunchMachine() {
        fs::create_directories(terminals);
        fs::create_directories(tools);
        fs::create_directories(logs);
        // The space in "my tools" checks that the launch passes the tool's path as one argument.
        home.set_env("PATH", terminals.native() + ":" + tools.native());
        // Desktop entries are then looked up under root/share, where the status test writes one.
        home.set_env("XDG_DATA_DIRS", (root.path() / "share").native());
        // The shell that keeps the window open after the tool: here it notes that it ran.
        const fs::path shell = root.path() / "shell";
        // Every launched command ends by exec'ing "${SHELL:-/bin/sh}", so the "ran" this script
        // writes to logs/shell shows that the window's closing step was reached.
        test::write_executable(shell,
                               "#!/bin/sh\necho ran > " + single_quoted(logs / "shell") + "\n");
        home.set_env("SHELL", shell.native());
    }

    // A terminal that records its arguments, working folder and PATH, runs what follows
    // `command_option` (or nothing when empty) and exits with `exit_code`.
    void terminal(const std::string& name, const std::string& command_option, int exit_code = 0) {
        // With an option such as "-e", the script shifts past every argument up to that option,
        // shifts the option too, and runs the rest as a command. For "-e /bin/sh -c …" it runs
        // "/bin/sh -c …". With an empty option nothing runs, and the fake only records how it was
        // started. The option is pasted unquoted into sh, so it must be a plain word.
        std::string run;
        if (!command_option.empty()) {
            run = "while [ $# -gt 0 ] && [ \"$1\" != " + command_option + " ]; do shift; done\n" +
                  "shift\n\"$@\"\n";
        }
        // Each fake writes <name>.args, <name>.cwd and <name>.path. A nonzero exit_code makes it a
        // terminal that fails, which the fallback tests use.
        const fs::path log = logs / name;
        test::write_executable(terminals / name,
                               "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + single_quoted(log) +
                                   ".args\npwd > " + single_quoted(log) +
                                   ".cwd\nprintf '%s' \"$PATH\" > " + single_quoted(log) +
                                   ".path\n" + run + "exit " + std::to_string(exit_code) + "\n");
    }

    // A tool that notes the folder it runs in and its arguments.
    void tool(const std::string& name) {
        // The tool script is only the sh line plus tool_body, so its logs show where and how the
        // launch started it.
        test::write_executable(tools / name, "#!/bin/sh\n" + tool_body());
    }
    // Kept apart from tool() so cases can put the same body under another interpreter line. It
    // writes the folder and $#; the tests expect "0", so the tool is started with no arguments.
    std::string tool_body() const {
        return "pwd > " + single_quoted(logs / "tool.cwd") + "\necho \"$#\" > " +
               single_quoted(logs / "tool.args") + "\n";
    }

    // Tests remove the .args log before a later launch so that a log left by an earlier launch is
    // not counted.
    bool ran(const std::string& terminal) const { return fs::exists(logs / (terminal + ".args")); }
    std::vector<std::string> args(const std::string& terminal) const {
        // The split gives each argument back exactly, even one holding quotes, spaces or ";".
        return split_nul(test::read_file(logs / (terminal + ".args")));
    }
    // Reads the whole log. A log that was never written is read as whatever test::read_file
    // returns for a missing file.
    std::string log(const std::string& name) const { return test::read_file(logs / name); }
};

// What every terminal is given after its own options: the fixed script, then the folder and the
// tool as arguments of their own.
std::vector<std::string> command_for(const std::string& folder, const fs::path& tool) {
    // In the script, $0 is "kavrelon", $1 the folder and $2 the tool. An empty $1 skips the cd. A
    // failed cd skips the tool but still execs the shell, so the window stays open. Because the
    // folder and tool are separate arguments and not text in the script, quotes, $( ) and ; in a
    // folder name are never run, as the next test checks. RealTerminal also watches for "kavrelon"
    // to see the command replaced by the shell.
    return {"/bin/sh",
            "-c",
            "if [ -z \"$1\" ] || cd -- \"$1\"; then \"$2\"; fi; exec \"${SHELL:-/bin/sh}\"",
            "kavrelon",
            folder,
            tool.native()};
}

// The folder is reached through a link and its name holds quotes, $(id) and ";". The terminal must
// get the canonical path as one argument, start in that folder, run the tool with no arguments
// there, and then run the shell.
TEST(LaunchAgent, RunsTheToolInTheProjectFolderAndKeepsTheWindowOpen) {
    LaunchMachine m;
    m.terminal("x-terminal-emulator", "-e");
    m.tool("opencode");
    const fs::path project = m.root.path() / "proj 'a' \"b\" $(id) ;x";
    fs::create_directories(project);
    // The folder passed to launch_agent is the link, so the expectations below show the link is
    // resolved before launch.
    fs::create_symlink(project, m.root.path() / "link");

    auto result = launch_agent("opencode", (m.root.path() / "link").native(), WATCH_TO_THE_END);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->message, "opencode started in a terminal window.");

    const std::string canonical = fs::canonical(project).native();
    auto expected = command_for(canonical, m.tools / "opencode");
    // x-terminal-emulator's own option, which its fake also uses to find the command, comes before
    // the command.
    expected.insert(expected.begin(), "-e");
    EXPECT_EQ(m.args("x-terminal-emulator"), expected);
    EXPECT_EQ(m.log("x-terminal-emulator.cwd"), canonical + "\n");
    EXPECT_EQ(m.log("tool.cwd"), canonical + "\n");
    EXPECT_EQ(m.log("tool.args"), "0\n");
    EXPECT_EQ(m.log("shell"), "ran\n");
    // The terminal inherits the widened PATH.
    EXPECT_NE(m.log("x-terminal-emulator.path").find(m.home.home().native() + "/.local/bin"),
              std::string::npos);
}

// The home's own node folder goes first on PATH only when its node is newer than the one the PATH
// already leads to. Here it is first when 24 beats 20, but not when 26 beats 24. The change
// applies only to the launched terminal.
TEST(LaunchAgent, AgentsRunOnTheNodeTheyWereInstalledWith) {
    LaunchMachine m;
    m.terminal("x-terminal-emulator", "-e");
    // A tool written for Node.js: it runs on whichever "node" comes first on its PATH.
    test::write_executable(m.tools / "pi", "#!/bin/sh\nnode --version > " +
                                               single_quoted(m.logs / "tool.node") + "\n");
    // Writes a node that answers any call with the given version, and an npm beside it.
    auto node_at = [](const fs::path& bin, const std::string& version) {
        test::write_executable(bin / "node", "#!/bin/sh\necho " + version + "\n");
        test::write_executable(bin / "npm", "#!/bin/sh\necho 10.9.0\n");
    };
    const fs::path own = m.home.home() / ".local" / "node" / "bin";
    node_at(m.tools, "v20.20.2");
    node_at(own, "v24.11.0");

    // The program's own Node.js, newer than the system's: first for the agent, and only there.
    ASSERT_TRUE(launch_agent("pi", std::nullopt, WATCH_TO_THE_END));
    // The tool's "node --version" reached the home's node, so that folder came first on the PATH
    // the terminal handed on.
    EXPECT_EQ(m.log("tool.node"), "v24.11.0\n");
    EXPECT_TRUE(
        m.log("x-terminal-emulator.path").starts_with(own.native() + ":" + m.terminals.native()))
        << m.log("x-terminal-emulator.path");
    // The test process's own PATH still starts with the terminals folder, so the widening was not
    // applied to this process.
    EXPECT_TRUE(platform::env_get("PATH")->starts_with(m.terminals.native()));

    // A newer Node.js on PATH: the inherited order stays.
    node_at(m.tools, "v26.1.0");
    ASSERT_TRUE(launch_agent("pi", std::nullopt, WATCH_TO_THE_END));
    EXPECT_EQ(m.log("tool.node"), "v26.1.0\n");
    EXPECT_EQ(m.log("x-terminal-emulator.path"), *platform::env_get("PATH"));
}

// No folder, an empty folder and one of only whitespace (tab, ideographic space, no-break space)
// all fall back to the home folder.
TEST(LaunchAgent, ProjectFolderChecks) {
    LaunchMachine m;
    m.terminal("x-terminal-emulator", "");
    m.tool("pi");
    for (std::optional<std::string> none :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t\u3000\u00a0")}) {
        // Removed each round so that args() reads this launch's log.
        fs::remove(m.logs / "x-terminal-emulator.args");
        ASSERT_TRUE(launch_agent("pi", none, WATCH_TO_THE_END));
        // Index 5 is the folder slot: 0 "-e", 1 "/bin/sh", 2 "-c", 3 the script, 4 "kavrelon", 5
        // the folder.
        EXPECT_EQ(m.args("x-terminal-emulator")[5], m.home.home().native());
        EXPECT_EQ(m.log("x-terminal-emulator.cwd"), m.home.home().native() + "\n");
    }

    // Cleared so that the ran() check at the end sees only the refused launches below.
    fs::remove(m.logs / "x-terminal-emulator.args");
    const fs::path removed = m.root.path() / "removed";
    test::write_file(m.root.path() / "a file", "");
    // A folder that does not exist and a path that is a file get the same refusal, both for a
    // terminal agent and for the desktop app id, and no terminal starts.
    for (const fs::path& bad : {removed, m.root.path() / "a file"}) {
        for (const char* id : {"pi", "claude-desktop"}) {
            auto result = launch_agent(id, bad.native(), WATCH_TO_THE_END);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "The selected project folder no longer exists.");
        }
    }
    EXPECT_FALSE(m.ran("x-terminal-emulator"));
}

// "minimax-code" accepts either of two program names and names both when neither is on PATH. Ids
// are matched exactly: "Codex" is refused although "codex" is a known id. Neither error starts a
// terminal.
TEST(LaunchAgent, ToolNamesAndUnknownIds) {
    LaunchMachine m;
    m.terminal("x-terminal-emulator", "");
    auto missing = launch_agent("minimax-code", std::nullopt, WATCH_TO_THE_END);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "mcode or minimax is not installed");
    auto unknown = launch_agent("Codex", std::nullopt, WATCH_TO_THE_END);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unsupported tool: Codex");
    EXPECT_FALSE(m.ran("x-terminal-emulator"));

    // With only "minimax" present, that is the program run. The message names it, and the
    // command's last argument is its full path.
    m.tool("minimax");
    auto second = launch_agent("minimax-code", std::nullopt, WATCH_TO_THE_END);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->message, "minimax started in a terminal window.");
    EXPECT_EQ(m.args("x-terminal-emulator").back(), (m.tools / "minimax").native());
}

// A fresh machine for each form leaves that terminal as the only one on PATH. The terminal must
// then get its own folder options, the unchanged command_for arguments, and be started in the
// folder. x-terminal-emulator and xterm get no folder option and rely on the working folder and
// the script's cd.
TEST(LaunchAgent, EachTerminalGetsTheFolderAndTheCommandInItsOwnForm) {
    struct Form {
        std::string program;
        std::vector<std::string> options; // "{}" stands for the folder
    };
    const std::vector<Form> forms = {
        {"x-terminal-emulator", {"-e"}},
        {"gnome-terminal", {"--working-directory={}", "--"}},
        {"konsole", {"--workdir", "{}", "-e"}},
        {"xfce4-terminal", {"--working-directory={}", "-x"}},
        {"kitty", {"--directory", "{}"}},
        {"alacritty", {"--working-directory", "{}", "-e"}},
        {"xterm", {"-e"}},
    };
    for (const auto& form : forms) {
        LaunchMachine m;
        m.terminal(form.program, "");
        m.tool("gemini");
        const fs::path project = m.root.path() / "my project";
        fs::create_directories(project);
        auto result = launch_agent("gemini-cli", project.native(), WATCH_TO_THE_END);
        ASSERT_TRUE(result) << form.program << ": " << result.error();
        std::vector<std::string> expected;
        for (std::string option : form.options) {
            // Only the first "{}" is replaced, which is enough because each option here holds at
            // most one.
            if (auto at = option.find("{}"); at != std::string::npos) {
                option.replace(at, 2, project.native());
            }
            expected.push_back(option);
        }
        for (auto& part : command_for(project.native(), m.tools / "gemini")) {
            expected.push_back(part);
        }
        EXPECT_EQ(m.args(form.program), expected) << form.program;
        EXPECT_EQ(m.log(form.program + ".cwd"), project.native() + "\n") << form.program;
    }
}

// With no terminal at all, the error names xterm, the last one tried. A terminal that exits
// nonzero during the watch leads to xterm. When xterm fails too, a general error is given. A
// terminal that cannot be executed at all is reported as is, and xterm is not tried.
TEST(LaunchAgent, AFailingTerminalFallsBackToXterm) {
    LaunchMachine m;
    m.tool("hermes");
    auto none = launch_agent("hermes", std::nullopt, WATCH_TO_THE_END);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "could not open a terminal window: xterm: program not found");

    // konsole runs no command and exits 3, so the tool's logs below can only come from xterm.
    m.terminal("konsole", "", 3);
    m.terminal("xterm", "-e");
    auto fallback = launch_agent("hermes", std::nullopt, WATCH_TO_THE_END);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->message, "hermes started in a terminal window.");
    EXPECT_TRUE(m.ran("konsole"));
    // With no folder, the tool ran in the home folder.
    EXPECT_EQ(m.log("tool.cwd"), m.home.home().native() + "\n");

    // xterm now also fails, while konsole still exits 3.
    m.terminal("xterm", "", 1);
    auto failed = launch_agent("hermes", std::nullopt, WATCH_TO_THE_END);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "could not start the tool in a terminal window");

    // A user's terminal that cannot be started at all is reported; xterm is not tried then.
    fs::remove(m.logs / "xterm.args");
    // Without a "#!" line the kernel refuses to execute the file, and the test expects its error
    // text, "Exec format error", in the answer.
    test::write_file(m.terminals / "konsole", "no interpreter line\n");
    auto broken = launch_agent("hermes", std::nullopt, WATCH_TO_THE_END);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "could not open a terminal window: Exec format error");
    EXPECT_FALSE(m.ran("xterm"));
}

// The fake kitty writes its pid through a temporary file and a rename, so the reader never sees
// half a number. It then execs sleep, so that same pid stays alive as the terminal. With a 300ms
// watch the launch must answer well before the 60s sleep ends and leave the terminal running.
TEST(LaunchAgent, AnswersOnceTheTerminalRunsWithoutWaitingForIt) {
    LaunchMachine m;
    m.tool("kimi");
    test::write_executable(m.terminals / "kitty",
                           "#!/bin/sh\necho $$ > " + single_quoted(m.logs / "pid.tmp") +
                               "\n/bin/mv " + single_quoted(m.logs / "pid.tmp") + " " +
                               single_quoted(m.logs / "pid") + "\nexec /bin/sleep " +
                               test::sleep_seconds(test::scaled(60s)) + "\n");
    auto started = std::chrono::steady_clock::now();
    auto result = launch_agent("kimi-code", std::nullopt, LaunchSettings{.terminal_watch = 300ms});
    ASSERT_TRUE(result) << result.error();
    // Far below the terminal's 60 seconds, which shows the launch did not wait for the terminal to
    // end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::scaled(30s));
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!fs::exists(m.logs / "pid") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // If the pid never appeared, the empty text gives 0, and the next check fails.
    pid_t pid = std::atoi(m.log("pid").c_str());
    ASSERT_GT(pid, 0);
    // Signal 0 only tests that the process exists. The SIGKILL then ends the sleeper so it does
    // not outlive the test.
    EXPECT_EQ(::kill(pid, 0), 0) << "the terminal still runs";
    ::kill(pid, SIGKILL);
}

// A launched agent finds nothing on its PATH that another account could have put there, whoever
// named the folder (here the user's own PATH, first); the answer says which folders were left off
// and why. The agent, written for Node.js, runs on the node of a folder that passed.
TEST(LaunchAgent, NoFolderOnItsPathThatAnotherAccountCouldChange) {
    // The uid these cases give to files that are not the user's. Only root may chown to it, so the
    // cases that need this are skipped otherwise.
    constexpr uid_t OTHER = 65534;
    struct Case {
        const char* name;
        bool needs_root;
        // Makes `folder` (holding a planted node, npx and terminal, first on the user's PATH)
        // unsafe; answers the refusal's end.
        std::function<std::string(const fs::path& folder)> arrange;
    };
    const Case cases[] = {
        {"the program's own Node.js folder writable by everyone", false,
         [](const fs::path& folder) {
             // Write access for others on the folder itself is enough to drop it.
             fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
             return "other users can write to the folder " + folder.string();
         }},
        {"the program's own Node.js folder of another account", true,
         [](const fs::path& folder) {
             // Changing the owner of the parent, .local/node, drops bin as well, and the reason
             // names the parent.
             EXPECT_EQ(::chown(folder.parent_path().c_str(), OTHER, OTHER), 0);
             return "the folder " + folder.parent_path().string() + " belongs to another user";
         }},
        {"another account's npx in the user's own folder", true,
         [](const fs::path& folder) {
             // With the planted node gone, the npx left there, owned by another account, is what
             // the reason names.
             fs::remove(folder / "node");
             EXPECT_EQ(::chown((folder / "npx").c_str(), OTHER, OTHER), 0);
             return "refusing to run " + (folder / "npx").string() + ": the file " +
                    (folder / "npx").string() + " belongs to another user";
         }},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        // Each case plants node, npx and a terminal in the home's node folder and puts it ahead of
        // everything. The launch must leave the folder off the PATH, report exactly one reason for
        // it, run the tools' node v22, and run none of the planted programs, the planted terminal
        // included.
        LaunchMachine m;
        m.terminal("x-terminal-emulator", "-e");
        test::write_executable(m.tools / "pi", "#!/bin/sh\nnode --version > " +
                                                   single_quoted(m.logs / "tool.node") + "\n");
        test::write_executable(m.tools / "node", "#!/bin/sh\necho v22.12.0\n");
        test::write_executable(m.tools / "npm", "#!/bin/sh\necho 10.9.0\n");
        const fs::path marker = m.logs / "planted-ran";
        const fs::path planted = m.home.home() / ".local" / "node" / "bin";
        for (const char* tool : {"node", "npx", "x-terminal-emulator"}) {
            test::write_executable(planted / tool, "#!/bin/sh\necho " + std::string(tool) + " >> " +
                                                       single_quoted(marker) + "\necho v24.0.0\n");
        }
        m.home.set_env("PATH",
                       planted.native() + ":" + m.terminals.native() + ":" + m.tools.native());
        // Called after planting and setting PATH, so each case spoils a folder already in place.
        const std::string fault = c.arrange(planted);

        auto result = launch_agent("pi", std::nullopt, WATCH_TO_THE_END);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(m.log("tool.node"), "v22.12.0\n") << c.name;
        EXPECT_EQ(m.log("x-terminal-emulator.path").find(planted.native()), std::string::npos)
            << c.name << ": " << m.log("x-terminal-emulator.path");
        EXPECT_NE(m.log("x-terminal-emulator.path").find(m.tools.native()), std::string::npos)
            << c.name << ": a folder that passed stays";
        // The whole list is compared, so a second refusal or a changed wording fails the case.
        EXPECT_EQ(result->path_refused,
                  std::vector<std::string>{"leaving " + planted.string() + " off PATH: " + fault})
            << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name << ": the planted program ran";
    }
}

// The agent's own program is judged as it really is before the terminal starts.
TEST(LaunchAgent, AToolAnotherAccountCouldChangeIsNotStarted) {
    LaunchMachine m;
    m.terminal("x-terminal-emulator", "-e");
    m.tool("opencode");
    fs::permissions(m.tools / "opencode", fs::perms::others_write, fs::perm_options::add);
    auto refused = launch_agent("opencode", std::nullopt, WATCH_TO_THE_END);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refusing to run " + (m.tools / "opencode").string() +
                                   ": other users can write to the file " +
                                   (m.tools / "opencode").string());
    EXPECT_FALSE(m.ran("x-terminal-emulator"));
    EXPECT_FALSE(fs::exists(m.logs / "tool.cwd"));
}

// A node in the tools' folder that runs the script it is given (after its options) with sh.
void node_running_scripts(const LaunchMachine& m) {
    test::write_executable(m.tools / "node",
                           "#!/bin/sh\n[ \"$1\" = --version ] && echo v22.12.0 && exit 0\n"
                           "while case \"$1\" in -*) true ;; *) false ;; esac; do shift; done\n"
                           "exec /bin/sh \"$@\"\n");
}

// Every program a launch starts is judged as it really runs before anything starts: the user's
// terminal (and xterm after it) as the agent is, each through every link to the file that runs,
// its interpreters as deep as the system follows them, and the program env starts for a script
// (a path, or a name found on the PATH the launch hands on). The usual scripts run.
TEST(LaunchAgent, EveryProgramItStartsIsJudgedAsItReallyRuns) {
    // Same uid role as in the test above: chown to it needs root.
    constexpr uid_t OTHER = 65534;
    struct At {
        // Refers to the case's own machine, so each arrange edits the machine the launch then
        // uses.
        LaunchMachine& m;
        // A script of another account's, in a folder of root's, noting each run.
        fs::path hers;
        fs::path local_bin;
    };
    struct Case {
        const char* name;
        bool needs_root;
        // The id to launch. One case uses the desktop app, so desktop apps pass the same judging.
        const char* agent;
        // Arranges the machine (an x-terminal-emulator that runs the command, and the agent's
        // tool); answers the refusal's end after "refusing to run " ("" for a launch that runs).
        std::function<std::string(const At&)> arrange;
    };
    // Each refusal names the program that was to run, then the file that fails. A link is followed
    // to its target. An interpreter line leads to its interpreter, and env leads to the program it
    // starts, found by path, by the PATH handed on, or by a PATH= given to env -S.
    const Case cases[] = {
        {"the user's terminal, the user's link to another account's script", true, "pi",
         [](const At& at) {
             fs::remove(at.m.terminals / "x-terminal-emulator");
             // The link in the user's .local/bin, first on PATH, hides the removed fake, so the
             // launch resolves x-terminal-emulator to the link and on to hers.
             fs::create_symlink(at.hers, at.local_bin / "x-terminal-emulator");
             return (at.local_bin / "x-terminal-emulator").string() + ": the file " +
                    at.hers.string() + " belongs to another user";
         }},
        {"the user's terminal writable by everyone", false, "pi",
         [](const At& at) {
             const fs::path terminal = at.m.terminals / "x-terminal-emulator";
             fs::permissions(terminal, fs::perms::others_write, fs::perm_options::add);
             return terminal.string() + ": other users can write to the file " + terminal.string();
         }},
        {"xterm after a failing terminal, the user's link to another account's script", true, "pi",
         [](const At& at) {
             // The first terminal fails, and the xterm link in .local/bin comes ahead of the fake
             // xterm in terminals, so the fallback terminal is judged in the same way.
             at.m.terminal("x-terminal-emulator", "", 3);
             fs::create_symlink(at.hers, at.local_bin / "xterm");
             return (at.local_bin / "xterm").string() + ": the file " + at.hers.string() +
                    " belongs to another user";
         }},
        {"a terminal run through env starting another account's program", true, "pi",
         [](const At& at) {
             test::write_executable(at.m.terminals / "x-terminal-emulator",
                                    "#!/usr/bin/env " + at.hers.string() + "\n");
             return (at.m.terminals / "x-terminal-emulator").string() + ": the file " +
                    at.hers.string() + " belongs to another user";
         }},
        {"the agent run through env -S starting another account's program", true, "pi",
         [](const At& at) {
             test::write_executable(at.m.tools / "pi",
                                    "#!/usr/bin/env -S " + at.hers.string() + " --run\n");
             return (at.m.tools / "pi").string() + ": the file " + at.hers.string() +
                    " belongs to another user";
         }},
        {"the agent run through env with a name its PATH leads to another account's script", true,
         "pi",
         [](const At& at) {
             // env must look up "helper" on the PATH the launch hands on, and finds the link in
             // .local/bin.
             fs::create_symlink(at.hers, at.local_bin / "helper");
             test::write_executable(at.m.tools / "pi", "#!/usr/bin/env helper\n");
             return (at.m.tools / "pi").string() + ": the file " + at.hers.string() +
                    " belongs to another user";
         }},
        {"the agent run through env -S with a PATH of its own holding another account's node", true,
         "pi",
         [](const At& at) {
             // The tools folder gets a node owned by the user, so the refusal can only come from
             // env's own PATH= pointing at her_bin.
             node_running_scripts(at.m);
             const fs::path her_bin = at.m.root.path() / "her-bin";
             fs::create_directories(her_bin);
             fs::copy_file(at.hers, her_bin / "node");
             EXPECT_EQ(::chown((her_bin / "node").c_str(), OTHER, OTHER), 0);
             test::write_executable(at.m.tools / "pi",
                                    "#!/usr/bin/env -S PATH=" + her_bin.string() + " node\n");
             return (at.m.tools / "pi").string() + ": the file " + (her_bin / "node").string() +
                    " belongs to another user";
         }},
        {"the agent behind five interpreters, the fifth another account's", true, "pi",
         [](const At& at) {
             // Builds i4 → hers, i3 → i4, i2 → i3 and i1 → i2, then pi → i1, so pi's interpreters
             // are i1, i2, i3, i4 and hers, the fifth.
             fs::path next = at.hers;
             for (int level = 4; level >= 1; --level) {
                 const fs::path script =
                     at.m.root.path() / "chain" / fs::path("i").concat(std::to_string(level));
                 test::write_executable(script, "#!" + next.string() + "\n");
                 next = script;
             }
             test::write_executable(at.m.tools / "pi", "#!" + next.string() + "\n");
             return (at.m.tools / "pi").string() + ": the file " + at.hers.string() +
                    " belongs to another user";
         }},
        {"Claude Desktop run through env starting another account's program", true,
         "claude-desktop",
         [](const At& at) {
             test::write_executable(at.m.home.local() / "AnthropicClaude" / "claude",
                                    "#!/usr/bin/env " + at.hers.string() + "\n");
             return (at.m.home.local() / "AnthropicClaude" / "claude").string() + ": the file " +
                    at.hers.string() + " belongs to another user";
         }},
        {"the usual scripts: the agent through env node, the terminal through env sh", false, "pi",
         [](const At& at) {
             // The fake node skips its options and runs the script with /bin/sh, so "env node pi"
             // runs tool_body.
             node_running_scripts(at.m);
             test::write_executable(at.m.tools / "pi", "#!/usr/bin/env node\n" + at.m.tool_body());
             // substr(10) drops the 10 characters of "#!/bin/sh\n" and keeps the fake terminal's
             // body.
             const std::string terminal =
                 test::read_file(at.m.terminals / "x-terminal-emulator").substr(10);
             test::write_executable(at.m.terminals / "x-terminal-emulator",
                                    "#!/usr/bin/env sh\n" + terminal);
             // sh where the system keeps it, after the user's folders.
             at.m.home.set_env("PATH", *platform::env_get("PATH") + ":/usr/bin:/bin");
             return std::string();
         }},
        {"the usual scripts: the agent through env -S node with its options", false, "pi",
         [](const At& at) {
             node_running_scripts(at.m);
             test::write_executable(at.m.tools / "pi",
                                    "#!/usr/bin/env -S node --no-warnings\n" + at.m.tool_body());
             return std::string();
         }},
    };
    // Every case starts from both fake terminals, a working tool "pi", and the user's .local/bin
    // first on PATH.
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        LaunchMachine m;
        m.terminal("x-terminal-emulator", "-e");
        m.terminal("xterm", "-e");
        m.tool("pi");
        const fs::path marker = m.logs / "planted-ran";
        // Only as root does hers get another owner. Cases that need that are skipped otherwise, so
        // non-root runs never launch toward it.
        const fs::path hers = m.root.path() / "opt-root" / "hers";
        test::write_executable(hers, "#!/bin/sh\necho ran >> " + single_quoted(marker) + "\n");
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(hers.c_str(), OTHER, OTHER), 0);
        }
        const fs::path local_bin = m.home.home() / ".local" / "bin";
        fs::create_directories(local_bin);
        // The user's own folder comes first on the user's PATH.
        m.home.set_env("PATH",
                       local_bin.native() + ":" + m.terminals.native() + ":" + m.tools.native());
        // The At is built from this machine's values. arrange returns the text expected after
        // "refusing to run ", or "" for a launch that runs.
        const std::string refusal = c.arrange({m, hers, local_bin});

        auto result = launch_agent(c.agent, std::nullopt, WATCH_TO_THE_END);
        if (refusal.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_TRUE(m.ran("x-terminal-emulator")) << c.name;
            EXPECT_EQ(m.log("tool.cwd"), m.home.home().native() + "\n") << c.name;
            continue;
        }
        // A launch that went ahead shows up as "started", so the message says it was not refused.
        EXPECT_EQ(result ? std::string("started") : result.error(), "refusing to run " + refusal)
            << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name << ": the planted program ran";
        EXPECT_FALSE(fs::exists(m.logs / "tool.cwd")) << c.name << ": the agent ran";
    }
    // The skip comes after the loop, so a non-root run still checks the rows that need no root and
    // then reports the others as skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the rows of another account's programs: they need root (CI runs "
                        "as root)";
    }
}

// Both desktop apps are missing at first, and each gets its own message. Each fake app then writes
// its argument count through a rename, so a log is complete when it appears.
TEST(LaunchDesktopApps, ClaudeDesktopAndTheCodexApp) {
    LaunchMachine m;
    auto claude = launch_agent("claude-desktop", std::nullopt);
    ASSERT_FALSE(claude);
    EXPECT_EQ(claude.error(), "Claude Desktop is not installed or its executable was not found");
    auto codex = launch_codex_desktop();
    ASSERT_FALSE(codex);
    EXPECT_EQ(codex.error(), "Codex desktop app is not installed");

    const fs::path claude_app = m.home.local() / "AnthropicClaude" / "claude";
    const fs::path codex_app = m.home.local() / "Programs" / "Codex" / "codex";
    for (const auto& [app, name] :
         {std::pair{claude_app, "claude"}, std::pair{codex_app, "codex"}}) {
        test::write_executable(app, "#!/bin/sh\necho \"$#\" > " + single_quoted(m.logs / name) +
                                        ".tmp\n" + "/bin/mv " + single_quoted(m.logs / name) +
                                        ".tmp " + single_quoted(m.logs / name) + "\n");
    }
    const fs::path project = m.root.path() / "project";
    fs::create_directories(project);
    // A project folder is passed, yet the app must get no arguments (checked below).
    auto opened = launch_agent("claude-desktop", project.native());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->message, "Claude Desktop opened.");
    auto codex_opened = launch_codex_desktop();
    ASSERT_TRUE(codex_opened) << codex_opened.error();
    EXPECT_EQ(codex_opened->message, "Codex desktop app opened.");
    // Desktop apps are not watched like terminals, so the test polls for both logs, with a scaled
    // deadline.
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!(fs::exists(m.logs / "claude") && fs::exists(m.logs / "codex")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(m.log("claude"), "0\n") << "the project folder is not handed to the app";
    EXPECT_EQ(m.log("codex"), "0\n");
}

// A desktop app is judged and given its PATH as a command-line agent is.
TEST(LaunchDesktopApps, JudgedAndGivenNoFolderAnotherAccountCouldChange) {
    // A folder writable by others, first on PATH, is left off the app's PATH and reported, while
    // the tools folder stays. An app file writable by others is refused before it starts.
    LaunchMachine m;
    const fs::path shared = m.root.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    m.home.set_env("PATH", shared.native() + ":" + m.tools.native());
    const fs::path app = m.home.local() / "AnthropicClaude" / "claude";
    test::write_executable(app, "#!/bin/sh\nprintf '%s' \"$PATH\" > " +
                                    single_quoted(m.logs / "app.tmp") + "\n/bin/mv " +
                                    single_quoted(m.logs / "app.tmp") + " " +
                                    single_quoted(m.logs / "app") + "\n");
    auto opened = launch_agent("claude-desktop", std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->path_refused,
              std::vector<std::string>{"leaving " + shared.string() +
                                       " off PATH: other users can write to the folder " +
                                       shared.string()});
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (!fs::exists(m.logs / "app") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(m.log("app").find(shared.native()), std::string::npos) << m.log("app");
    EXPECT_NE(m.log("app").find(m.tools.native()), std::string::npos) << m.log("app");

    // Cleared before the refused launch, so any app log found later would come from it.
    fs::remove(m.logs / "app");
    fs::permissions(app, fs::perms::others_write, fs::perm_options::add);
    auto refused = launch_agent("claude-desktop", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refusing to run " + app.string() +
                                   ": other users can write to the file " + app.string());
}

// Status lists every known id in byte order, so "codex" sorts before "codex-desktop". All are
// false on an empty machine.
TEST(LaunchStatus, FourteenMembersInByteOrder) {
    LaunchMachine m;
    const std::vector<std::string> ids = {
        "claude-code", "claude-desktop", "codebuddy", "codex",     "codex-desktop",
        "gemini-cli",  "grok-build",     "hermes",    "kimi-code", "minimax-code",
        "oh-my-pi",    "openclaw",       "opencode",  "pi"};
    auto status = collect_launch_status();
    std::vector<std::string> keys;
    for (const auto& [id, can_start] : status) {
        keys.push_back(id);
        EXPECT_FALSE(can_start) << id;
    }
    EXPECT_EQ(keys, ids);

    // What each id needs here: "minimax" on PATH for "minimax-code"; only a Packages/claude_x
    // folder for "claude-desktop"; and for "codex-desktop", a desktop entry under XDG_DATA_DIRS
    // plus a program of that name. "codex" stays false because no program named "codex" exists.
    m.tool("minimax");
    fs::create_directories(m.home.local() / "Packages" / "claude_x");
    test::write_file(m.root.path() / "share" / "applications" / "codex.desktop",
                     "[Desktop Entry]\nType=Application\nName=Codex Desktop\nExec=codex-desktop\n");
    m.tool("codex-desktop");
    status = collect_launch_status();
    EXPECT_EQ(status.size(), 14u);
    EXPECT_TRUE(status["minimax-code"]);
    EXPECT_TRUE(status["claude-desktop"]);
    EXPECT_TRUE(status["codex-desktop"]);
    EXPECT_FALSE(status["codex"]);
    EXPECT_FALSE(is_launchable("unknown"));
}

// The real thing: xterm on a display runs the tool in the project folder. Run by
// scripts/test.d/40-window.sh under Xvfb (KAVREL_XTERM_TEST=1); skipped elsewhere so that no
// window opens on a developer's desktop.
TEST(RealTerminal, XtermRunsTheToolInTheProjectFolder) {
    // Runs only when the variable is "1" and a display is set; everywhere else it skips before any
    // window can open.
    if (platform::env_get("KAVREL_XTERM_TEST") != "1" || !platform::env_get("DISPLAY")) {
        GTEST_SKIP() << "needs KAVREL_XTERM_TEST=1 and a display (scripts/test.d/40-window.sh)";
    }
    auto xterm = platform::find_in_path("xterm", "/usr/bin:/bin");
    ASSERT_TRUE(xterm) << "xterm is not installed (scripts/install-deps.sh --gui)";
    LaunchMachine m;
    // The link makes the real xterm the only terminal on PATH.
    fs::create_symlink(*xterm, m.terminals / "xterm");
    // The tool notes the process that ran it: the window's command, which then becomes the shell.
    test::write_executable(m.tools / "codebuddy",
                           "#!/bin/sh\necho \"$PPID $0\" > started-here.tmp\n"
                           "/bin/mv started-here.tmp started-here\n");
    const fs::path project = m.root.path() / "a project";
    fs::create_directories(project);

    // The tool writes started-here by a relative path, so the file appears in the project only if
    // the tool ran there. $PPID is the command's sh -c process.
    auto result = launch_agent("codebuddy", project.native());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "codebuddy started in a terminal window.");
    auto deadline = std::chrono::steady_clock::now() + test::scaled(60s);
    while (!fs::exists(project / "started-here") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    std::string tool;
    pid_t window_command = 0;
    // The line is "<pid> <path>": read the number, skip the one space, and the rest is $0, the
    // tool's full path.
    std::istringstream noted(test::read_file(project / "started-here"));
    noted >> window_command;
    noted.get();
    std::getline(noted, tool);
    EXPECT_EQ(tool, (m.tools / "codebuddy").native());
    ASSERT_GT(window_command, 0);

    // After the tool the window keeps a shell: the command's process becomes the user's shell
    // (xterm chooses it from the login shell when SHELL is not a known shell).
    const fs::path cmdline = fs::path("/proc") / std::to_string(window_command) / "cmdline";
    bool shell = false;
    while (!shell && std::chrono::steady_clock::now() < deadline) {
        std::string text = test::read_file(cmdline);
        // Empty text means the process is gone or unreadable, which does not count as a shell.
        shell = !text.empty() && text.find("kavrelon") == std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(shell) << "the window's command did not hand over to a shell";
    ::kill(window_command, SIGKILL); // closes the window
}

} // namespace
} // namespace kavrel::installer
