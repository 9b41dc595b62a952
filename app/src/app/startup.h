// Start-up: from the process entry to the window shell's event loop. The application context is
// built on a thread of its own with a large stack while the main thread waits; the main thread
// then builds the shell and runs its loop until the program exits. A start-up failure ends the
// program with exit code 101 and one line on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "app/command_call.h"
#include "context/app_context.h"
#include "lib/result.h"

namespace kavrel {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8'388'608; // 8 MiB
inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;

// The program's two hooks as the shell receives them: the setup hook, called once on the UI
// thread after the window "main" exists, and the single command handler.
struct ShellHooks {
    std::function<Status(const AppHandle&)> setup;
    CommandHandler command_handler;
};

// The steps of start-up, injectable so that tests can make each of them fail.
struct StartupSteps {
    std::function<AssetTable()> build_assets;
    std::function<AppContext(AssetTable)> make_context; // generate_context in the program
    // Builds the application from the hooks and the context, then runs its event loop on the
    // calling thread; answers the loop's exit code, or why the application could not be built.
    std::function<Result<int>(AppContext, ShellHooks)> run_application;
    ShellHooks hooks;
    std::size_t context_stack_bytes = CONTEXT_THREAD_STACK_BYTES;
    std::function<void(std::string_view line)> write_error; // standard error when empty
};

// Runs start-up and the event loop; answers the process exit code (0 after quit_app or a closed
// window, 101 when start-up fails).
int run(const StartupSteps& steps);

// The program's command handler, as the shell receives it.
CommandHandler program_command_handler();

// The setup hook: hands the gateway the agent configuration it may need for a new token, starts
// the local gateway in the background when an API key is stored, and removes what an unfinished
// installer download of an earlier run left. It never blocks the UI thread and never fails.
Status setup_app(const AppHandle& app);

} // namespace kavrel
