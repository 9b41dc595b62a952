// The window shell's test control: what the window smoke test may do with a running window
// beyond what the program itself does. Only tests and the shell's own files include this header;
// shell_test_control.cpp implements it.
#pragma once

#include <chrono>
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
        bool modal = false;
        // Transient for the window "main" (kept above it, centred on it).
        bool on_main_window = false;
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
    // The longest wait for the page to store what it holds before the window goes (0: the
    // program's own).
    std::chrono::milliseconds leave_limit{0};
};

// run_shell with the test options: the smoke test's hooks, a foreign scheme and navigation.
Result<int> run_shell_for_test(AppContext context, ShellHooks hooks, const ShellTestOptions& test);

} // namespace kavrel
