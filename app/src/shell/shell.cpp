// GTK 3 + WebKitGTK 4.1 implementation of the window shell.
//
// The page is served from the scheme "kavrel" (origin kavrel://app), registered as secure, with
// the context's page policy as a response header. The bridge is a script message handler with
// replies: a user script, injected into the app's own pages before any page script runs, defines
// window.__KAVREL__.invoke, which posts {command, args} as JSON text and resolves or rejects with
// the answer. Answers are written on the UI thread. Navigation never leaves the app scheme; web
// links open in the system browser.
//
// Before the window goes (its close button, the close key or the window manager's close, the
// page's quit_app, SIGTERM or SIGHUP as the session ends) the page is asked to store what it
// holds, and the window goes once it has answered, or after a fixed limit that the page cannot
// stretch. WebKitGTK never completes a database write that a page starts as it is left, so the
// page's own "pagehide" save cannot be relied on.
#include "shell/shell.h"
#include "shell/shell_test_control.h"
#include "shell/shell_window.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/json.h"
#include "lib/runtime.h"
#include "platform/platform.h"

namespace kavrel {

namespace shell_detail {

bool on_ui_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// Runs `fn` on the UI thread: at once when called there, else from the main loop (never on the
// calling thread, even when the loop has already ended).
void run_on_ui(std::function<void()> fn) {
    if (on_ui_thread()) {
        fn();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace shell_detail

namespace {

using shell_detail::on_ui_thread;
using shell_detail::run_on_ui;
using shell_detail::Shell;

constexpr const char* MESSAGE_HANDLER = "kavrel";

// Defines window.__KAVREL__ before the page's module runs. Every answer arrives as the reply's
// error message holding the JSON envelope {ok, value} or {ok: false, error} (see write_reply);
// anything else is a failure of the transport itself. The page sees a plain string on
// rejection, never an Error object.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const text = (error) =>
    error && typeof error.message === "string" ? error.message : String(error);
  const envelope = (reply) => {
    try {
      const answer = JSON.parse(text(reply));
      if (answer !== null && typeof answer === "object" && typeof answer.ok === "boolean") {
        return answer;
      }
    } catch (error) {}
    return null;
  };
  const settle = (reply) => {
    const answer = envelope(reply);
    if (answer === null) throw text(reply);
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const invoke = (command, args, options) => {
    let message;
    try {
      message = JSON.stringify({
        command: String(command),
        args: args === undefined ? {} : args,
        options: options === undefined ? null : options,
      });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return post(message).then(settle, settle);
  };
  // The page's store before the window goes: the page hands its function to onLeave, and the
  // shell calls leave() and waits for its answer.
  let leaveHandler = null;
  const onLeave = (handler) => {
    leaveHandler = typeof handler === "function" ? handler : null;
  };
  const leave = async (options) =>
    leaveHandler === null ? { stored: true } : leaveHandler(options);
  Object.defineProperty(window, "__KAVREL__", {
    value: Object.freeze({ invoke, onLeave, leave }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

void quit_loop(Shell* shell, int code) {
    if (shell->exiting) {
        return;
    }
    shell->exiting = true;
    shell->exit_code = code;
    gtk_main_quit();
}

// ---------------------------------------------------------------------------------------------
// Closing: the page stores what it holds first.

// The longest wait for the page's answer: a page that has not answered by then is taken as stuck,
// and the window goes without what it holds.
constexpr guint LEAVE_LIMIT_MS = 10'000;

// How a close was asked for: by the user (the window's close, the page's Quit), who may be shown
// why the page could not store and keep the window; or by the session ending or the automation
// session, which never wait for the user.
enum class CloseAsk { user, session };

// Run in the page after a line that sets `mayStay` (the arguments of a call carry no booleans):
// answers the page's {stored, stay, reason}.
constexpr const char* LEAVE_SCRIPT = R"JS(
const bridge = window.__KAVREL__;
if (!bridge || typeof bridge.leave !== "function") return { stored: true };
return await bridge.leave({ mayStay });)JS";

struct LeaveAnswer {
    bool stored = false;
    bool stay = false;
    std::string reason;
};

// The page's answer; one that cannot be read counts as not stored, with the reason.
LeaveAnswer read_leave_answer(JSCValue* value, GError* error) {
    if (value == nullptr) {
        return {.reason = std::string("the page could not be asked: ") +
                          (error != nullptr ? error->message : "no answer")};
    }
    char* text = jsc_value_to_json(value, 0);
    Result<Json> answer = parse_json(text != nullptr ? text : "");
    g_free(text);
    if (!answer || !answer->is_object() || !answer->contains("stored") ||
        !(*answer)["stored"].is_boolean()) {
        return {.reason = "the page's answer could not be read"};
    }
    LeaveAnswer read{.stored = (*answer)["stored"].get<bool>()};
    if (answer->contains("stay") && (*answer)["stay"].is_boolean()) {
        read.stay = (*answer)["stay"].get<bool>();
    }
    if (answer->contains("reason") && (*answer)["reason"].is_string()) {
        read.reason = (*answer)["reason"].get<std::string>();
    }
    return read;
}

void stop_leave_limit(Shell* shell) {
    if (shell->leave_limit_source != 0) {
        g_source_remove(shell->leave_limit_source);
        shell->leave_limit_source = 0;
    }
}

void on_page_stored(GObject* source, GAsyncResult* result, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    LeaveAnswer answer = read_leave_answer(value, error);
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    if (shell->exiting || !shell->leaving) {
        return; // the limit has let the window go already
    }
    stop_leave_limit(shell);
    shell->leaving = false;
    if (answer.stored) {
        quit_loop(shell, shell->leave_code);
        return;
    }
    if (answer.stay && shell->leave_may_stay) {
        return; // the page shows the user what it could not store; the window stays
    }
    std::fprintf(stderr, "closing without what the page holds: %s\n", answer.reason.c_str());
    quit_loop(shell, shell->leave_code);
}

// Asks the page to store what it holds, then ends the loop with `code`: at once when the page
// has stored it, when it cannot be asked, or when it says it cannot and the ask is not the
// user's; not at all when the user's page shows why it cannot (the user may close again); and
// after LEAVE_LIMIT_MS whatever the page does meanwhile. A second ask while one waits changes
// nothing.
void close_after_store(Shell* shell, CloseAsk ask, int code) {
    if (shell->exiting || shell->leaving) {
        return;
    }
    if (shell->view == nullptr) {
        quit_loop(shell, code);
        return;
    }
    shell->leaving = true;
    shell->leave_may_stay = ask == CloseAsk::user;
    shell->leave_code = code;
    shell->leave_limit_source = g_timeout_add(
        shell->leave_limit_ms,
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<Shell*>(data);
            shell->leave_limit_source = 0;
            std::fprintf(stderr,
                         "closing without what the page holds: it did not store it within %u ms\n",
                         shell->leave_limit_ms);
            quit_loop(shell, shell->leave_code);
            return G_SOURCE_REMOVE;
        },
        shell);
    std::string script = std::string("const mayStay = ") +
                         (shell->leave_may_stay ? "true" : "false") + ";" + LEAVE_SCRIPT;
    webkit_web_view_call_async_javascript_function(
        shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_page_stored, shell);
}

// SIGTERM and SIGHUP (the session ending, the terminal closing): a close that stores first. The
// program holds them (platform::hold_end_signals), so that the web view's helper processes, which
// inherit the hold, live on to finish the page's store when the signal reached them too. A thread
// that a library started before main does not hold them: a signal given to it comes through the
// handler; one that arrives while no thread can take it waits, and is read from the descriptor.
gboolean on_end_signal(gpointer data) {
    close_after_store(static_cast<Shell*>(data), CloseAsk::session, 0);
    return G_SOURCE_CONTINUE;
}

gboolean on_held_end_signal(gint fd, GIOCondition, gpointer data) {
    while (platform::take_end_signal(fd)) {
        on_end_signal(data);
    }
    return G_SOURCE_CONTINUE;
}

// ---------------------------------------------------------------------------------------------
// Serving the asset table.

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with_content(WebKitURISchemeRequest* request, std::string content,
                         std::string_view content_type, const std::optional<std::string>& policy) {
    auto* owned = new std::string(std::move(content));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    }
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (uri == nullptr || path == nullptr || !is_app_uri(uri)) {
        finish_not_found(request);
        return;
    }
    std::optional<std::string> content = get_asset(shell->context.assets, path);
    if (!content) {
        finish_not_found(request);
        return;
    }
    finish_with_content(request, std::move(*content), content_type_for(path),
                        page_policy(shell->context, path));
}

void on_foreign_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->test->on_foreign_request) {
        shell->test->on_foreign_request(webkit_uri_scheme_request_get_uri(request));
    }
    finish_with_content(request, shell->test->foreign_page, "text/html", std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The command bridge.

// Writes one answer to the page and releases the reply. UI thread only.
//
// The answer goes as the reply's error message: a plain string that WebKit carries to the page
// itself. A value reply would need a JavaScript value of the UI process, made in the context
// WebKit uses for script messages at that moment; the context a message arrived in is dropped
// by WebKit after a few idle seconds, and a bridge that kept it alive for a late answer (sign-in,
// installs, the canvas polls) tore down a JavaScript VM when it let go, which crashed the
// program. So no JavaScript object of the UI process outlives the message handler.
void write_reply(WebKitScriptMessageReply* reply, const CommandAnswer& answer) {
    std::string envelope;
    if (answer) {
        envelope = "{\"ok\":true,\"value\":" + *answer + "}";
    } else {
        envelope = "{\"ok\":false,\"error\":" + dump_compact(Json(answer.error())) + "}";
    }
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
    webkit_script_message_reply_unref(reply);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<Shell*>(data);

    std::string name;
    Json args = Json::object();
    bool well_formed = false;
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        Result<Json> parsed = parse_json(text != nullptr ? text : "");
        g_free(text);
        if (parsed && parsed->is_object() && parsed->contains("command") &&
            (*parsed)["command"].is_string()) {
            name = (*parsed)["command"].get<std::string>();
            if (parsed->contains("args")) {
                args = (*parsed)["args"];
            }
            well_formed = true;
        }
    }

    webkit_script_message_reply_ref(reply);
    CommandResponder respond(name, [reply](CommandAnswer answer) {
        run_on_ui([reply, answer = std::move(answer)] { write_reply(reply, answer); });
    });

    // Only the app's own page in the window "main" may call commands. Foreign frames cannot
    // load at all (navigation policy and page policy), so the main frame's URI names the sender.
    const char* uri = webkit_web_view_get_uri(shell->view);
    if (!command_allowed(shell->settings.label, uri != nullptr ? uri : "")) {
        respond(fail("commands are accepted only from the application's own page"));
        return TRUE;
    }
    if (!well_formed) {
        respond(fail("malformed command message"));
        return TRUE;
    }

    CommandCall call{.name = name, .args = std::move(args), .respond = respond, .app = shell->app};
    bool handled = false;
    try {
        handled = shell->hooks.command_handler && shell->hooks.command_handler(call);
    } catch (const std::exception& error) {
        respond(fail(error.what()));
        return TRUE;
    } catch (...) {
        respond(fail("command " + name + " failed"));
        return TRUE;
    }
    if (!handled) {
        respond(fail(command_not_found_text(name)));
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Navigation: the window stays on the app's own pages.

bool is_web_url(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://");
}

void open_in_browser(const std::string& uri) {
    Status opened = platform::spawn_detached({.argv = {"xdg-open", uri}});
    if (!opened) {
        std::fprintf(stderr, "could not open %s in the browser: %s\n", uri.c_str(),
                     opened.error().c_str());
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE; // the default: show what a permitted navigation loaded
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw != nullptr ? raw : "";
    bool allowed = is_app_uri(uri) || (shell->test && shell->test->allow_foreign_navigation);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Every other navigation, in the main frame or in any subframe, and every new window is
    // refused. A link the user follows to the web opens in the system browser instead.
    webkit_policy_decision_ignore(decision);
    bool followed_link =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed_link && is_web_url(uri)) {
        open_in_browser(uri);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The folder dialog (UI thread only).

// Modal to the main window: while it is open the page cannot start another launch.
void show_folder_dialog(Shell* shell, const FolderDialogRequest& request,
                        std::function<void(std::optional<std::string>)> done) {
    GtkWindow* parent = shell->window != nullptr ? GTK_WINDOW(shell->window) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (request.start_folder) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                            request.start_folder->c_str());
    }
    auto* boxed = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            auto* finish = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                if (name != nullptr) {
                    chosen = name;
                    g_free(name);
                }
            }
            // Taken before the dialog goes, which frees the closure data.
            auto callback = std::move(*finish);
            gtk_widget_destroy(GTK_WIDGET(self));
            callback(std::move(chosen));
        }),
        boxed,
        [](gpointer data, GClosure*) {
            delete static_cast<std::function<void(std::optional<std::string>)>*>(data);
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

// Blocks the calling thread until the dialog closes. On the UI thread the dialog runs in a
// nested loop; from a task it is shown by the UI thread while the task waits.
std::optional<std::string> pick_folder(Shell* shell, const FolderDialogRequest& request) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> future = promise->get_future();
    if (on_ui_thread()) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        show_folder_dialog(shell, request, [promise, loop](std::optional<std::string> chosen) {
            promise->set_value(std::move(chosen));
            g_main_loop_quit(loop);
        });
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        return future.get();
    }
    run_on_ui([shell, promise, request] {
        show_folder_dialog(shell, request, [promise](std::optional<std::string> chosen) {
            promise->set_value(std::move(chosen));
        });
    });
    return future.get();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || shell->first_load_seen) {
        return;
    }
    shell->first_load_seen = true;
    if (shell->test != nullptr && shell->test->on_first_load) {
        shell->test->on_first_load(shell_detail::make_test_control(shell));
    }
}

// ---------------------------------------------------------------------------------------------
// Window.

WebKitWebContext* make_web_context(Shell* shell) {
    // Persistent storage: local storage and IndexedDB live in the data folder and survive a
    // restart; the caches go to the user's cache folder. Without a resolvable data folder the web
    // view keeps its own default places. Both folders are made private before the web view
    // creates anything in them. One that another account could change is not used: the page's
    // storage then lives in memory for this run, and the reason goes to standard error.
    WebKitWebContext* web = nullptr;
    if (Status prepared = prepare_web_folders(shell->context); !prepared) {
        std::fprintf(stderr, "%s; the page's storage is kept in memory until the program ends\n",
                     prepared.error().c_str());
        web = webkit_web_context_new_ephemeral();
    } else if (std::optional<std::filesystem::path> dir = web_data_dir(shell->context)) {
        std::string data = dir->string();
        std::string cache = web_cache_dir(shell->context).value_or(*dir / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        web = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        if (std::optional<std::filesystem::path> old = old_web_cache_dir(shell->context)) {
            // A failure is left for the next start.
            runtime::spawn_blocking([old = *old] { (void)platform::remove_all(old); });
        }
    } else {
        web = webkit_web_context_new();
    }
    webkit_web_context_register_uri_scheme(web, std::string(APP_SCHEME).c_str(), on_app_scheme,
                                           shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(APP_SCHEME).c_str());
    if (shell->test != nullptr && !shell->test->foreign_scheme.empty()) {
        webkit_web_context_register_uri_scheme(web, shell->test->foreign_scheme.c_str(),
                                               on_foreign_scheme, shell, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              shell->test->foreign_scheme.c_str());
    }
    return web;
}

WebKitUserContentManager* make_content_manager(Shell* shell) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER,
                                                                           nullptr);
    // The bridge object goes only into the app's own pages, top frame only.
    std::string app_pages = std::string(APP_SCHEME) + "://" + std::string(APP_HOST) + "/*";
    const char* allow[] = {app_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

void set_window_icon(Shell* shell) {
    const std::optional<WindowIcon>& icon = shell->context.icon;
    if (!icon || icon->width <= 0 || icon->height <= 0 ||
        icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4) {
        // The icon theme's icon of the application id, which the package installs in every
        // size; the desktop picks the size it shows.
        gtk_window_set_icon_name(GTK_WINDOW(shell->window),
                                 shell->context.config.identifier.c_str());
        return;
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                 icon->height, icon->width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(shell->window), pixbuf);
    g_object_unref(pixbuf);
}

// Creates the window "main" with its web view, then calls the setup hook once. A view made for
// an automation session does not load the page itself: the driver navigates it.
void open_main_window(Shell* shell) {
    const MainWindowSettings& settings = shell->settings;
    WebKitUserContentManager* content = make_content_manager(shell);
    shell->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web, "user-content-manager", content,
        "is-controlled-by-automation", shell->automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* web_settings = webkit_web_view_get_settings(shell->view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    // WebKit composites the page's layers with OpenGL. On a machine without a GPU that GL is
    // Mesa's software rasterizer: every layer is then drawn on the CPU twice, and with the DMA-BUF
    // renderer the web process keeps its layer textures in main memory (about 1.2 GB with a
    // canvas of 50 cards and their images, against about 300 MB when painted directly). Without
    // a GPU the page is painted directly.
    if (!platform::has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
    g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);
    // The page starts loading before the window is built and shown: the web process is still
    // starting, and the load waits for it either way.
    if (!shell->automation) {
        webkit_web_view_load_uri(shell->view, page_url(settings).c_str());
    }

    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell->window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorated);
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width;
    geometry.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_window_icon(shell);
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    // Closing the window ends the program with exit code 0, once the page has stored what it
    // holds: the close button, the close key and the window manager's close all ask through
    // "delete-event", which keeps the window until then. Under automation the view asks to close
    // when the driver's session ends; otherwise the page's own window.close() does nothing (the
    // page quits through quit_app).
    g_signal_connect(shell->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         close_after_store(static_cast<Shell*>(data), CloseAsk::user, 0);
                         return TRUE;
                     }),
                     shell);
    g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         quit_loop(static_cast<Shell*>(data), 0);
                     }),
                     shell);
    if (shell->automation) {
        g_signal_connect(shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             close_after_store(static_cast<Shell*>(data), CloseAsk::session, 0);
                         }),
                         shell);
    }
    if (settings.visible) {
        gtk_widget_show_all(shell->window);
    }
    if (shell->hooks.setup) {
        Status setup = shell->hooks.setup(shell->app);
        if (!setup) {
            std::fprintf(stderr, "error while running Kavrel Desktop: %s\n", setup.error().c_str());
            quit_loop(shell, STARTUP_FAILURE_EXIT_CODE);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Automation: WebKitWebDriver starts the program with automation on and asks its session for the
// one web view it drives; the window "main" is created then.

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->view != nullptr) {
        return nullptr; // the program has one window only
    }
    open_main_window(shell);
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const PackageInformation& package = shell->context.package;
    webkit_application_info_set_name(info, shell->context.config.product_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                        static_cast<guint64>(package.version.minor),
                                        static_cast<guint64>(package.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

Result<int> run_shell_with(AppContext context, ShellHooks hooks, ShellOptions options,
                           const ShellTestOptions* test) {
    if (context.config.windows.empty()) {
        return fail("the application context has no window");
    }
    // The window's class is the application id, so that the desktop pairs the window with the
    // desktop entry of that name (and its icon).
    g_set_prgname(context.config.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::optional<std::string> display = platform::env_get("DISPLAY");
        return fail("failed to open display" +
                    (display && !display->empty() ? " " + *display : std::string()));
    }
    // The shell lives for the rest of the process: answers of running tasks may still reach it.
    auto* shell = new Shell{.context = std::move(context),
                            .hooks = std::move(hooks),
                            .automation = options.automation,
                            .test = test};
    shell->settings = shell->context.config.windows.front();
    shell->leave_limit_ms = test != nullptr && test->leave_limit.count() > 0
                                ? static_cast<guint>(test->leave_limit.count())
                                : LEAVE_LIMIT_MS;
    // quit_app: the user's close, from the page.
    shell->app.exit = [shell](int code) {
        run_on_ui([shell, code] { close_after_store(shell, CloseAsk::user, code); });
    };
    shell->app.pick_folder = [shell](const FolderDialogRequest& request) {
        return pick_folder(shell, request);
    };

    // When the loop is ready: the window first, then the setup hook once. Under automation both
    // wait until the driver's session asks for its web view.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<Shell*>(data);
            shell->web = make_web_context(shell);
            if (shell->automation) {
                webkit_web_context_set_automation_allowed(shell->web, TRUE);
                g_signal_connect(shell->web, "automation-started",
                                 G_CALLBACK(on_automation_started), shell);
            } else {
                open_main_window(shell);
            }
            return G_SOURCE_REMOVE;
        },
        shell);
    guint handlers[] = {g_unix_signal_add(SIGTERM, on_end_signal, shell),
                        g_unix_signal_add(SIGHUP, on_end_signal, shell)};
    if (Result<int> held = platform::end_signal_fd()) {
        g_unix_fd_add(*held, G_IO_IN, on_held_end_signal, shell);
    }
    gtk_main();
    // From here these signals end the program at once again (one that waits, at once).
    for (guint handler : handlers) {
        g_source_remove(handler);
    }
    platform::release_end_signals();
    return shell->exit_code;
}

} // namespace

Result<int> run_shell(AppContext context, ShellHooks hooks, ShellOptions options) {
    return run_shell_with(std::move(context), std::move(hooks), options, nullptr);
}

Result<int> run_shell_for_test(AppContext context, ShellHooks hooks, const ShellTestOptions& test) {
    return run_shell_with(std::move(context), std::move(hooks), {}, &test);
}

} // namespace kavrel
