// Process entry of Kavrelon Desktop: start-up with the embedded web UI, the window shell and the
// program's two hooks. The process ends with the event loop's exit code (0 after quit_app or a
// closed window, 101 when start-up fails) without waiting for background tasks.
//
// "--version" and "--help" answer before anything else starts, so they need no display. The
// end-to-end variant (kavrel-desktop-e2e, built with KAVREL_AUTOMATION_FLAG) also reads
// "--automation", with which WebKitWebDriver drives it.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/startup_reads.h"
#include "context/app_context.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace kavrel {
namespace {

int app_main(bool automation) {
    StartupSteps steps;
    steps.build_assets = embedded_asset_table;
    steps.make_context = generate_context;
    steps.run_application = [automation](AppContext context, ShellHooks hooks) {
        return run_shell(std::move(context), std::move(hooks), {.automation = automation});
    };
    steps.hooks.setup = setup_app;
    // The page's first service reads go out now, while WebKit starts and the page loads.
    CommandHandler dispatch = program_command_handler();
    steps.hooks.command_handler = with_startup_reads(start_startup_reads(dispatch), dispatch);
    return run(steps);
}

} // namespace
} // namespace kavrel

int main(int argc, char** argv) {
#ifdef KAVREL_AUTOMATION_FLAG
    constexpr bool automation_flag = true;
#else
    constexpr bool automation_flag = false;
#endif
    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    kavrel::CommandLine line = kavrel::parse_command_line(args, automation_flag);
    if (line.action != kavrel::CommandLine::Action::run) {
        std::fputs(line.text.c_str(),
                   line.action == kavrel::CommandLine::Action::print ? stdout : stderr);
        return line.exit_code;
    }
    bool automation = line.automation;
    // Before any thread starts: the window closes on SIGTERM and SIGHUP once the page has
    // stored what it holds.
    kavrel::platform::hold_end_signals();
    // A peer that closes a socket must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    int code = kavrel::app_main(automation);
    // An install still running is abandoned with the program: it must not go on alone.
    kavrel::platform::kill_running_processes();
    std::fflush(nullptr);
    std::_Exit(code);
}
