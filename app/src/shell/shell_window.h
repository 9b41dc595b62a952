// What the window shell's own files share: the running window's record and the way onto the UI
// thread. Only shell.cpp and shell_test_control.cpp include this header.
#pragma once

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/command_call.h"
#include "app/startup.h"
#include "context/app_context.h"

namespace kavrel {
struct ShellTestControl;
struct ShellTestOptions;
} // namespace kavrel

namespace kavrel::shell_detail {

struct Shell {
    AppContext context;
    ShellHooks hooks;
    bool automation = false;
    const ShellTestOptions* test = nullptr;
    MainWindowSettings settings;
    GtkWidget* window = nullptr;
    WebKitWebContext* web = nullptr; // owned by the shell; the view holds another reference
    WebKitWebView* view = nullptr;
    AppHandle app;
    int exit_code = 0;
    bool exiting = false;
    bool first_load_seen = false;
    // A close waiting for the page to store what it holds: the exit code it ends with, and the
    // source of the limit after which the window goes without the page's answer.
    bool leaving = false;
    bool leave_may_stay = false; // asked by the user, who may be shown why and keep the window
    int leave_code = 0;
    guint leave_limit_source = 0;
    // The longest wait for the page's answer (the test options may shorten it).
    guint leave_limit_ms = 0;
};

bool on_ui_thread();

// Runs `fn` on the UI thread: at once when called there, else from the main loop (never on the
// calling thread, even when the loop has already ended).
void run_on_ui(std::function<void()> fn);

// The smoke test's access to the running window (shell_test_control.cpp).
ShellTestControl make_test_control(Shell* shell);

} // namespace kavrel::shell_detail
