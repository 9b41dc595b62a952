// The window smoke test's access to a running window: every call is done on the UI thread while
// the calling thread waits.
#include "shell/shell_test_control.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell_window.h"

namespace kavrel::shell_detail {
namespace {

// Runs `fn` on the UI thread and waits for its result (for the test control only).
template <typename T> Result<T> call_on_ui(std::function<T()> fn) {
    // The promise is shared so the queued lambda keeps its own reference and can still set it
    // after this thread has stopped waiting and returned.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    run_on_ui([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    // On timeout the answer is a failure and the future is dropped, while the queued work may
    // still run on the UI thread later.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return fail("the UI thread did not answer within 60 s");
    }
    return future.get();
}

// Answers the visible file chooser dialog among GTK's toplevel windows, or null when none is
// shown; the list is freed, but its widgets are not owned here.
GtkWidget* open_folder_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    // When several are visible, the last one in the list wins, since each match overwrites the one
    // before.
    for (GList* it = windows; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            dialog = GTK_WIDGET(it->data);
        }
    }
    g_list_free(windows);
    return dialog;
}

} // namespace

ShellTestControl make_test_control(Shell* shell) {
    ShellTestControl control;
    control.app = shell->app;
    // The script finishes asynchronously, so this cannot use call_on_ui: WebKit's completion
    // callback sets the promise, and the UI-thread lambda returns at once.
    control.evaluate = [shell](const std::string& body) -> Result<std::string> {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        std::future<Result<std::string>> future = promise->get_future();
        run_on_ui([shell, body, promise] {
            // The C callback only takes a raw pointer, so a heap copy of the shared pointer
            // travels as its user data. The callback's unique_ptr deletes it on every path and
            // keeps the promise alive until then.
            auto* boxed = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
            webkit_web_view_call_async_javascript_function(
                shell->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> owner(
                        static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error);
                    // A null value means the call failed or the function threw. The error's
                    // message becomes the failure, or "failed" when WebKit gave no error.
                    if (value == nullptr) {
                        (*owner)->set_value(fail(error != nullptr ? error->message : "failed"));
                        if (error != nullptr) {
                            g_error_free(error);
                        }
                        return;
                    }
                    // With indent 0 the JSON is compact; when no JSON text comes back, the answer
                    // is the text "null".
                    char* json = jsc_value_to_json(value, 0);
                    (*owner)->set_value(std::string(json != nullptr ? json : "null"));
                    g_free(json);
                    g_object_unref(value);
                },
                boxed);
        });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return fail("the script did not finish within 60 s");
        }
        return future.get();
    };
    // A timeout gives an empty string, the same answer as a view that has no URI yet.
    control.current_uri = [shell] {
        return call_on_ui<std::string>([shell] {
                   const char* uri = webkit_web_view_get_uri(shell->view);
                   return std::string(uri != nullptr ? uri : "");
               })
            .value_or("");
    };
    control.load_uri = [shell](const std::string& uri) {
        (void)call_on_ui<bool>([shell, uri] {
            webkit_web_view_load_uri(shell->view, uri.c_str());
            return true;
        });
    };
    control.window_state = [shell] {
        return call_on_ui<ShellTestControl::WindowState>([shell] {
                   ShellTestControl::WindowState state;
                   state.title = gtk_window_get_title(GTK_WINDOW(shell->window));
                   gtk_window_get_size(GTK_WINDOW(shell->window), &state.width, &state.height);
                   GtkRequisition minimum;
                   // The minimum is the window's preferred minimum size from its size requests,
                   // not its current size.
                   gtk_widget_get_preferred_size(shell->window, &minimum, nullptr);
                   state.min_width = minimum.width;
                   state.min_height = minimum.height;
                   return state;
               })
            .value_or(ShellTestControl::WindowState{});
    };
    control.folder_dialog = [shell] {
        using State = std::optional<ShellTestControl::FolderDialogState>;
        return call_on_ui<State>([shell]() -> State {
                   GtkWidget* dialog = open_folder_dialog();
                   if (dialog == nullptr) {
                       return std::nullopt;
                   }
                   ShellTestControl::FolderDialogState state;
                   state.title = gtk_window_get_title(GTK_WINDOW(dialog));
                   state.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
                   // This is true only when the dialog is transient for exactly the shell's
                   // window; with no window it is false.
                   state.on_main_window = shell->window != nullptr &&
                                          gtk_window_get_transient_for(GTK_WINDOW(dialog)) ==
                                              GTK_WINDOW(shell->window);
                   // GTK answers a newly allocated string that is freed here; a null answer leaves
                   // current_folder empty.
                   char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
                   if (current != nullptr) {
                       state.current_folder = current;
                       g_free(current);
                   }
                   return state;
               })
            .value_or(std::nullopt);
    };
    // These calls do not wait: run_on_ui queues the work and returns, so the caller sees the
    // effect later. Nothing happens when no dialog is open by then.
    control.browse_folder_dialog = [](const std::string& folder) {
        run_on_ui([folder] {
            if (GtkWidget* dialog = open_folder_dialog()) {
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
            }
        });
    };
    control.close_folder_dialog = [](bool accept) {
        run_on_ui([accept] {
            if (GtkWidget* dialog = open_folder_dialog()) {
                // Emitting the response lets whatever waits on the dialog see accept or cancel, as
                // if the user had pressed the button.
                gtk_dialog_response(GTK_DIALOG(dialog),
                                    accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            }
        });
    };
    control.resize = [shell](int width, int height) {
        run_on_ui([shell, width, height] {
            gtk_window_resize(GTK_WINDOW(shell->window), width, height);
        });
    };
    control.close_window = [shell] {
        // gtk_window_close acts like the window manager's close button, so the shell's usual close
        // handling runs rather than an outright destroy.
        run_on_ui([shell] { gtk_window_close(GTK_WINDOW(shell->window)); });
    };
    return control;
}

} // namespace kavrel::shell_detail
