// Process entry of Kavrelon Desktop: start-up with the embedded web UI, the window shell and the
// program's two hooks. The process ends with the event loop's exit code (0 after quit_app or a
// closed window, 101 when start-up fails) without waiting for background tasks.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "context/app_context.h"
#include "shell/shell.h"

namespace kavrel {
namespace {

int app_main() {
    StartupSteps steps;
    steps.build_assets = embedded_asset_table;
    steps.make_context = generate_context;
    steps.run_application = [](AppContext context, ShellHooks hooks) {
        return run_shell(std::move(context), std::move(hooks));
    };
    steps.hooks.setup = setup_app;
    steps.hooks.command_handler = program_command_handler();
    return run(steps);
}

} // namespace
} // namespace kavrel

int main() {
    // A peer that closes a socket must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    int code = kavrel::app_main();
    std::fflush(nullptr);
    std::_Exit(code);
}
