// The program's command line. Without arguments it opens its window; "--version" and "--help"
// answer on standard output and end the program without a display, so that packaging tools and
// users can ask on any terminal. The end-to-end variant also takes "--automation".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kavrel {

// What the program does with its arguments. `text` is what it writes first: on standard output
// for the version and the help, on standard error for a refused command line.
struct CommandLine {
    enum class Action { run, print, refuse } action = Action::run;
    bool automation = false;
    std::string text;
    int exit_code = 0; // for print and refuse
};

inline constexpr int USAGE_EXIT_CODE = 2;

// Reads the arguments after the program name. `automation_flag`: whether this build takes
// "--automation". Any other argument is refused with a hint at "--help".
CommandLine parse_command_line(std::span<const std::string_view> args, bool automation_flag);

} // namespace kavrel
