// The window shell: one GTK 3 window "main" holding a WebKitGTK web view that shows the embedded
// web UI from the app's own URI scheme, and the command bridge between that page and the
// program's command handler. GTK and WebKit stay inside shell.cpp.
#pragma once

#include "app/command_call.h"
#include "app/startup.h"
#include "context/app_context.h"
#include "lib/result.h"

namespace kavrel {

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (end-to-end builds only): the shell then waits for the
    // driver's session to ask for its web view before it creates the window "main" (without
    // loading a page: the driver navigates), and ends when the session closes the view.
    bool automation = false;
};

// Builds the window shell from the context and runs its event loop on the calling thread (the
// UI thread from then on). When the loop is ready the shell creates the window "main", loads its
// page and calls the setup hook once. Answers the exit code the loop ended with: the one given
// to AppHandle::exit, or 0 when the window was closed. Fails when no display can be opened.
Result<int> run_shell(AppContext context, ShellHooks hooks, ShellOptions options = {});

} // namespace kavrel
