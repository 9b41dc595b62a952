// The window shell: one GTK 3 window "main" holding a WebKitGTK web view that shows the embedded
// web UI from the app's own URI scheme, and the command bridge between that page and the
// program's command handler. GTK and WebKit stay inside shell.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/command_call.h"
#include "app/startup.h"
#include "context/app_context.h"
#include "lib/result.h"

namespace kavrel {

// Access to a running window for the window smoke test. Every member may be called from any
// thread except the UI thread; each blocks until the UI thread has done the work.
struct ShellTestControl {
    struct WindowState {
        std::string title;
        int width = 0;
        int height = 0;
        int min_width = 0;
        int min_height = 0;
    };
    struct FolderDialogState {
        std::string title;
        std::optional<std::string> current_folder;
    };

    AppHandle app;
    // Runs the body of an async JavaScript function in the page; answers its result as JSON
    // text, or the exception's message.
    std::function<Result<std::string>(const std::string& body)> evaluate;
    std::function<std::string()> current_uri;
    std::function<void(const std::string& uri)> load_uri;
    std::function<WindowState()> window_state;
    // The open folder dialog's state, if one is open.
    std::function<std::optional<FolderDialogState>()> folder_dialog;
    // Moves the open folder dialog to `folder` (the dialog shows it a little later).
    std::function<void(const std::string& folder)> browse_folder_dialog;
    // Closes the open folder dialog: accepts the folder it shows, or cancels.
    std::function<void(bool accept)> close_folder_dialog;
    // Asks the window manager for a new size (the window's size hints still apply).
    std::function<void(int width, int height)> resize;
    std::function<void()> close_window;
};

struct ShellTestOptions {
    // Called once on the UI thread when the page has first finished loading.
    std::function<void(ShellTestControl)> on_first_load;
    // A second scheme serving one page under another origin ("<scheme>://site/...").
    std::string foreign_scheme;
    std::string foreign_page;
    std::function<void(const std::string& uri)> on_foreign_request; // called on the UI thread
    // Lets the window show pages of other origins, to check the bridge's own sender check.
    bool allow_foreign_navigation = false;
};

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (end-to-end builds only): the shell then waits for the
    // driver's session to ask for its web view before it creates the window "main" (without
    // loading a page: the driver navigates), and ends when the session closes the view.
    bool automation = false;
    const ShellTestOptions* test = nullptr;
};

// Builds the window shell from the context and runs its event loop on the calling thread (the
// UI thread from then on). When the loop is ready the shell creates the window "main", loads its
// page and calls the setup hook once. Answers the exit code the loop ended with: the one given
// to AppHandle::exit, or 0 when the window was closed. Fails when no display can be opened.
Result<int> run_shell(AppContext context, ShellHooks hooks, ShellOptions options = {});

} // namespace kavrel
