// Start-up sequence and the setup hook.
#include "app/startup.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/command_bodies.h"
#include "app/commands.h"
#include "lib/runtime.h"
#include "platform/platform.h"
#include "proxy/gateway.h"
#include "update/installer_download.h"

namespace kavrel {

namespace {

void write_line(const StartupSteps& steps, const std::string& line) {
    if (steps.write_error) {
        steps.write_error(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

} // namespace

int run(const StartupSteps& steps) {
    AssetTable assets = steps.build_assets();

    // The context thread: one thread with a large stack, alive only while the context is built.
    // An exception that escapes context creation is this program's form of an abnormal end.
    std::optional<AppContext> context;
    bool panicked = false;
    Status started = platform::run_on_thread_with_stack(steps.context_stack_bytes, [&] {
        try {
            context = steps.make_context(std::move(assets));
        } catch (...) {
            panicked = true;
        }
    });
    if (!started) {
        write_line(steps, "unable to create thread with 8MiB stack: " + started.error());
        return STARTUP_FAILURE_EXIT_CODE;
    }
    if (panicked || !context) {
        write_line(steps, "the generated application context panicked during creation");
        return STARTUP_FAILURE_EXIT_CODE;
    }

    Result<int> exit_code = steps.run_application(std::move(*context), steps.hooks);
    if (!exit_code) {
        write_line(steps, "error while running Kavrel Desktop: " + exit_code.error());
        return STARTUP_FAILURE_EXIT_CODE;
    }
    return *exit_code;
}

CommandHandler program_command_handler() {
    return [](CommandCall& call) { return dispatch_command(call); };
}

Status setup_app(const AppHandle& /*app*/) {
    proxy::set_agent_token_writer(give_gateway_agents_token_reported);
    // The task's handle is dropped at once: it is never awaited, cancelled or restarted, and a
    // failure is reported by the task itself on standard error.
    runtime::spawn([] { proxy::gateway_startup_task(); });
    // A download the last run of the program could not finish may have left a named file.
    runtime::spawn([] { remove_abandoned_installer_downloads(); });
    return {};
}

} // namespace kavrel
