// The installer runner: every installation step that starts a program (an agent's update command,
// a vendor's install script, a global npm install, unpacking Node.js) goes through
// `run_installer`. It runs one argument vector (never a shell string), waits until the program
// has exited and both of its outputs have ended, kills the program's whole process group when the
// time limit passes, and turns the outcome into the trimmed standard output or one English error
// text that the UI shows unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kavrel::installer {

// Time limits of the installation steps.
inline constexpr int NPM_INSTALL_TIMEOUT_SECS = 900;
inline constexpr int SCRIPT_INSTALL_TIMEOUT_SECS = 1200;
inline constexpr int NODE_UNPACK_TIMEOUT_SECS = 1200;

// The longest failure text, in bytes, that a failed run reports.
inline constexpr std::size_t INSTALLER_OUTPUT_TAIL_BYTES = 1500;

struct InstallerCommand {
    // argv[0] is a path, or a name looked up on PATH as the environment store has it.
    std::vector<std::string> argv;
    // Variables set or replaced for this program on top of the environment store.
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> cwd;
};

// Both outputs of a run as they were, as valid UTF-8, for a caller that reads more than the answer.
struct InstallerOutputs {
    std::string out;
    std::string err;
};

// Runs the command with its standard input empty and both outputs captured. Answers the trimmed
// standard output when it exits with 0 (whatever its standard error says); `outputs`, when given,
// receives both outputs of a program that ran to its end, whatever its exit. Errors:
// "installer timed out" (the group is killed; the output is dropped); "installer could not start:
// {}" with the system's text; for another exit, the trimmed standard output, a line break and the
// trimmed standard error, cut to its last INSTALLER_OUTPUT_TAIL_BYTES bytes of whole characters;
// when that holds nothing but white space, "installer exited with {}" filled with
// `exit_status_text`.
Result<std::string> run_installer(const InstallerCommand& command, std::chrono::milliseconds limit,
                                  InstallerOutputs* outputs = nullptr);

// The longest end of `text` that is at most `max_bytes` long and begins at a character boundary
// (`text` is valid UTF-8).
std::string_view output_tail(std::string_view text, std::size_t max_bytes);

// "exit code: 2" for an exit code; "signal: 9 (SIGKILL)" for a child ended by a signal.
std::string exit_status_text(int exit_code, std::optional<int> signal);

// Whether either output says the disk ran out of space: "ENOSPC" (npm) or "No space left on
// device" in any letter case (tar, the system's own text).
bool reports_full_disk(const InstallerOutputs& outputs);

} // namespace kavrel::installer
