// The program's command line: the window by default, or the version or help text.
#include "app/command_line.h"

#include "lib/app_info.h"

namespace kavrel {
namespace {

constexpr std::string_view PROGRAM = "kavrel-desktop";

std::string help_text(bool automation_flag) {
    std::string text = std::string("Usage: ") + std::string(PROGRAM) +
                       " [--help | --version]\n"
                       "Connects your AI coding agents to the Kavrelon service. Without options it "
                       "opens\nthe application window.\n\n"
                       "  --help       show this help and exit\n"
                       "  --version    show the version and exit\n";
    if (automation_flag) {
        text += "  --automation let WebKitWebDriver drive the window (end-to-end variant)\n";
    }
    return text;
}

} // namespace

CommandLine parse_command_line(std::span<const std::string_view> args, bool automation_flag) {
    CommandLine line;
    for (std::string_view arg : args) {
        if (arg == "--version") {
            return {CommandLine::Action::print, false,
                    std::string(PROGRAM) + " " + APP_VERSION + "\n", 0};
        }
        if (arg == "--help") {
            return {CommandLine::Action::print, false, help_text(automation_flag), 0};
        }
        if (automation_flag && arg == "--automation") {
            line.automation = true;
            continue;
        }
        std::string what = arg.starts_with('-') ? "unrecognised option" : "unexpected argument";
        return {CommandLine::Action::refuse, false,
                std::string(PROGRAM) + ": " + what + " '" + std::string(arg) + "'\nTry '" +
                    std::string(PROGRAM) + " --help' for more information.\n",
                USAGE_EXIT_CODE};
    }
    return line;
}

} // namespace kavrel
