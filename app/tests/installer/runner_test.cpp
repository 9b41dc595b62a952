// The installer runner: what a finished, failed, silent, killed or stuck program is reported as.
#include "installer/runner.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/ready_child.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::installer {
namespace {

using namespace std::chrono_literals;

Result<std::string> run_sh(const std::string& script,
                           std::chrono::milliseconds limit = test::scaled(20s)) {
    return run_installer({.argv = {"sh", "-c", script}}, limit);
}

struct Outcome {
    const char* name;
    std::string script;
    Result<std::string> expected;
};

TEST(InstallerRunner, ReportsEachOutcome) {
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // 4000 bytes in all: 2498 of "a", the line break, 500 euro signs and "x". Byte 1500 from the
    // end falls inside the first euro sign, so the tail starts with the next whole one.
    std::string euros;
    for (int i = 0; i < 499; ++i) {
        euros += euro;
    }
    const Outcome outcomes[] = {
        {"success, stderr ignored", "echo '  done  '; echo warning >&2; exit 0", "done"},
        {"success, silent", "exit 0", ""},
        {"stderr only", "echo '  broke  ' >&2; exit 1", fail("\nbroke")},
        {"stdout only", "echo ' partial '; exit 2", fail("partial\n")},
        {"both", "echo out; echo err >&2; exit 3", fail("out\nerr")},
        {"silent failure", "echo '   ' ; exit 7", fail("installer exited with exit code: 7")},
        {"killed by a signal", "kill -9 $$", fail("installer exited with signal: 9 (SIGKILL)")},
        {"long output keeps its end",
         "printf '%2498s' '' | tr ' ' a; printf '" + euro + euros + "x' >&2; exit 1",
         fail(euros + "x")},
    };
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(run_sh(outcome.script), outcome.expected) << outcome.name;
    }
}

TEST(InstallerRunner, OutputTailCutsAtCharacterBoundaries) {
    EXPECT_EQ(output_tail("abc", 3), "abc");
    EXPECT_EQ(output_tail("abcd", 3), "bcd");
    EXPECT_EQ(output_tail("a\xC3\xA9z", 2), "z") << "a two-byte character that does not fit";
    EXPECT_EQ(output_tail("a\xC3\xA9z", 3), "\xC3\xA9z");
    EXPECT_EQ(output_tail("\xE2\x82\xAC", 2), "");
}

TEST(InstallerRunner, ProgramThatCannotStart) {
    auto missing = run_installer({.argv = {"kavrel-no-such-installer"}}, test::scaled(5s));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("installer could not start: ")) << missing.error();

    test::TempDir dir;
    test::write_file(dir.path() / "plain.txt", "not a program");
    auto not_executable =
        run_installer({.argv = {(dir.path() / "plain.txt").string()}}, test::scaled(5s));
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(not_executable.error(), "installer could not start: Permission denied");
}

TEST(InstallerRunner, WaitsForProgramsThatKeepTheOutputOpen) {
    // The script ends at once; what it started holds standard output for a moment longer and
    // writes before it lets go. Exit code and output are both those of the whole run.
    auto held = run_sh("(sleep 0.3; echo late) & echo early; exit 4");
    EXPECT_EQ(held, fail("early\nlate\n"));
}

TEST(InstallerRunner, TimeLimitKillsTheWholeGroup) {
    test::TempDir dir;
    auto pid_file = dir.path() / "pid";
    auto program = dir.path() / "stuck";
    test::write_executable(program, "#!/bin/sh\n" + test::note_pid_script(pid_file) +
                                        "exec sleep " + test::sleep_seconds(test::scaled(30s)) +
                                        "\n");
    auto start = std::chrono::steady_clock::now();
    // The leader exits as soon as a program it started runs, which keeps the outputs open past the
    // limit: it is killed with the group.
    auto stuck = run_sh("'" + program.native() + "' & while [ ! -e '" + pid_file.native() +
                            "' ]; do sleep 0.01; done; exit 0",
                        test::scaled(2s));
    EXPECT_EQ(stuck, fail("installer timed out"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(10s));
    const pid_t pid = test::wait_for_noted_pid(pid_file, 0ms);
    ASSERT_GT(pid, 0) << "the program the script started never ran";
    EXPECT_TRUE(test::process_ends(pid, test::scaled(5s)))
        << "the program the script started must be killed too";

    EXPECT_EQ(run_sh("sleep 0.1; echo in time", test::scaled(5s)), "in time");
}

} // namespace
} // namespace kavrel::installer
