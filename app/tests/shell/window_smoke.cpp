// Window smoke test: starts the real program (start-up, context, embedded assets, shell) under a
// display and drives it through the page's own bridge, with a test command of its own. Phases,
// one process each:
//   main     runs under umask 000: checks the window, the bridge's transport, navigation, the
//            folder dialog, writes web storage, checks that the web view's folders are private,
//            then quits through the page's quit_app (exit code 0)
//   restart  finds the stored values again, then closes the window (exit code 0)
//   foreign  shows a page of another origin, whose call through the message handler is refused
//   late     rounds of overlapping calls whose answers come back seconds later, in changing order
//   leave    the page says it cannot store what it holds: a close of the window leaves it open,
//            SIGTERM ends the program at once all the same (exit code 0)
//   stuck    the page's store never ends: a close of the window ends the program once the shell's
//            limit (shortened here) has passed, not before and not much later
// Usage: kavrel-window-smoke <phase> [--screenshot FILE] [--browser-log FILE] [--folder DIR]
//                            [--rounds N]
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "context/app_context.h"
#include "lib/runtime.h"
#include "platform/platform.h"
#include "shell/shell_test_control.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string phase;
    std::string screenshot;
    std::string browser_log;
    std::string folder;
    int rounds = 4;
};

struct Observed {
    std::mutex mutex;
    std::vector<std::string> commands;         // every command name the handler received
    std::vector<std::string> foreign_requests; // every request of the foreign origin
};

Observed observed;
std::vector<std::string> failures;

// The "leave" and "stuck" phases: the shell's limit for the page's answer, and when the program
// was told to end.
constexpr std::chrono::milliseconds LEAVE_LIMIT{2000};
std::atomic<Clock::rep> told_to_end{0};

void note_told_to_end() {
    told_to_end = Clock::now().time_since_epoch().count();
}

void check(bool ok, const std::string& what) {
    std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) {
        failures.push_back(what);
    }
}

// Waits for `condition` up to `limit` times the scale.
template <typename F> bool wait_for(F condition, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + test::scaled(limit);
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

std::string eval(const ShellTestControl& control, const std::string& body) {
    Result<std::string> result = control.evaluate(body);
    return result ? *result : "error: " + result.error();
}

void check_eval(const ShellTestControl& control, const std::string& what, const std::string& body,
                const std::string& expected) {
    std::string got = eval(control, body);
    check(got == expected, what + (got == expected ? "" : " (got " + got + ")"));
}

// Calls a command through the page's bridge and compares the answer, written by the page's own
// JSON.stringify so that member order is what the page received.
void check_invoke(const ShellTestControl& control, const std::string& what,
                  const std::string& arguments, const std::string& expected) {
    std::string raw =
        eval(control, "return JSON.stringify(await window.__KAVREL__.invoke(" + arguments + "));");
    Result<Json> text = parse_json(raw);
    std::string got = text && text->is_string() ? text->get<std::string>() : raw;
    check(got == expected, what + (got == expected ? "" : " (got " + got + ")"));
}

// The page has rendered (its effects have run) once its root element has content and two frames
// have passed.
void wait_for_page(const ShellTestControl& control) {
    bool rendered = wait_for(
        [&] {
            return eval(control, "const root = document.getElementById('root');"
                                 "return !!root && root.childElementCount > 0;") == "true";
        },
        std::chrono::seconds(20));
    check(rendered, "the page rendered its root element");
    eval(control, "await document.fonts.ready;"
                  "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                  "return true;");
}

void take_screenshot(const ShellTestControl& control, const std::string& file) {
    wait_for_page(control);
    auto shot = platform::run_process({.argv = {"import", "-window", "root", file},
                                       .timeout = test::scaled(std::chrono::seconds(30))});
    check(shot && shot->exit_code == 0, "screenshot written to " + file);
}

void check_window(const ShellTestControl& control) {
    check(control.current_uri() == "kavrel://app/index.html", "the window shows the app's page");
    ShellTestControl::WindowState state = control.window_state();
    check(state.title == "Kavrelon Desktop", "window title is \"Kavrelon Desktop\"");
    check(state.width == 1080 && state.height == 760, "window opens 1080 x 760 (got " +
                                                          std::to_string(state.width) + " x " +
                                                          std::to_string(state.height) + ")");
    control.resize(400, 300);
    bool settled = wait_for(
        [&] {
            ShellTestControl::WindowState now = control.window_state();
            return now.width == 760 && now.height == 600;
        },
        std::chrono::seconds(5));
    state = control.window_state();
    check(settled, "window shrinks no further than 760 x 600 (got " + std::to_string(state.width) +
                       " x " + std::to_string(state.height) + ")");
    control.resize(1080, 760);
}

// The bridge's transport, with the smoke test's own command (the program's commands and the page
// policy are checked in the real program by the end-to-end journeys).
void check_bridge(const ShellTestControl& control) {
    check_invoke(control, "a task answers from a worker thread",
                 "'smoke_worker', {list: [1, 'two'], nested: {k: null}, text: '中文 ✓ \"\\\\'}",
                 "{\"list\":[1,\"two\"],\"nested\":{\"k\":null},\"text\":\"中文 ✓ \\\"\\\\\"}");
    check_eval(control, "a task's error text reaches the page unchanged",
               "try { await window.__KAVREL__.invoke('smoke_worker', {fail: 'it broke: \"x\"'});"
               "return 'resolved'; } catch (e) { return [typeof e, e]; }",
               "[\"string\",\"it broke: \\\"x\\\"\"]");
    check_eval(control, "overlapping calls each get their own answer",
               "const calls = []; for (let i = 0; i < 25; i++)"
               "  calls.push(window.__KAVREL__.invoke('smoke_worker', {i}));"
               "const answers = await Promise.all(calls);"
               "return answers.every((a, i) => a.i === i);",
               "true");
    check_eval(control, "missing arguments arrive as an empty object",
               "return await window.__KAVREL__.invoke('smoke_worker');", "{}");
}

void check_navigation(const ShellTestControl& control, const Options& options) {
    const std::string link = "https://example.com/kavrel-smoke-link";
    eval(control, "const a = document.createElement('a'); a.href = '" + link +
                      "';"
                      "document.body.append(a); a.click(); a.remove(); return true;");
    eval(control, "location.href = 'foreign://site/evil.html'; return true;");
    eval(control, "const f = document.createElement('iframe'); f.src = 'foreign://site/frame.html';"
                  "document.body.append(f); return true;");
    const std::string second = "https://example.com/kavrel-smoke-window";
    eval(control, "const a = document.createElement('a'); a.href = '" + second +
                      "';"
                      "a.target = '_blank'; document.body.append(a); a.click(); a.remove();"
                      "return true;");
    bool opened = wait_for(
        [&] {
            auto log = platform::read_file(options.browser_log);
            return log && log->find(link) != std::string::npos &&
                   log->find(second) != std::string::npos;
        },
        std::chrono::seconds(10));
    check(opened, "web links, also those for a new window, open in the system browser");
    check(control.current_uri() == "kavrel://app/index.html",
          "the window stays on the app's page when the page navigates elsewhere");
    std::lock_guard lock(observed.mutex);
    check(observed.foreign_requests.empty(), "no page or frame of another origin was loaded");
}

void check_folder_dialog(const ShellTestControl& control, const Options& options) {
    std::filesystem::path chosen = std::filesystem::path(options.folder) / "project";
    std::filesystem::create_directories(chosen);
    const std::string home = platform::home_dir().value_or("").string();
    struct Round {
        std::optional<std::string> start; // asked for
        std::string opens_at;
        bool choose;
    };
    for (const Round& round :
         {Round{options.folder, options.folder, true}, Round{options.folder, options.folder, false},
          Round{std::nullopt, home, false}}) {
        std::optional<std::string> answer;
        std::thread task([&] {
            answer = control.app.pick_folder(folder_dialog_request(round.start, "Pick a project"));
        });
        // The dialog loads its folder a little after it shows.
        std::optional<ShellTestControl::FolderDialogState> seen;
        wait_for(
            [&] {
                seen = control.folder_dialog();
                return seen && seen->current_folder == round.opens_at;
            },
            std::chrono::seconds(10));
        check(seen && seen->title == "Pick a project", "the folder dialog carries its title");
        check(seen && seen->current_folder == round.opens_at,
              round.start ? "the folder dialog opens at the start folder"
                          : "without a start folder the dialog opens in the home folder");
        check(seen && seen->modal && seen->on_main_window,
              "the folder dialog is modal to the main window");
        if (round.choose) {
            control.browse_folder_dialog(chosen.string());
            wait_for(
                [&] {
                    auto now = control.folder_dialog();
                    return now && now->current_folder == chosen.string();
                },
                std::chrono::seconds(10));
        }
        control.close_folder_dialog(round.choose);
        task.join();
        if (round.choose) {
            check(answer == chosen.string(), "the chosen folder is answered");
        } else {
            check(!answer.has_value(), "a cancelled dialog answers none");
        }
    }
}

// The web view's data and cache folders, once it has stored something in both: private to the user
// although the process runs under umask 000.
void check_private_web_folders() {
    const std::string id = "com.kavrelon.desktop";
    auto mode_of = [](const std::filesystem::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01;
    };
    auto data = platform::local_app_data_dir();
    auto cache = platform::cache_dir();
    check(data && mode_of(*data / id) == 0700, "the web view's data folder is private (0700)");
    check(cache && mode_of(*cache / id) == 0700, "the web view's cache folder is private (0700)");
}

const char* STORE = R"JS(
localStorage.setItem('kavrel-smoke', 'kept');
const db = await new Promise((ok, bad) => {
  const open = indexedDB.open('kavrel-smoke', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('items');
  open.onsuccess = () => ok(open.result);
  open.onerror = () => bad(String(open.error));
});
await new Promise((ok, bad) => {
  const tx = db.transaction('items', 'readwrite');
  tx.objectStore('items').put({ canvas: 'kept' }, 'first');
  tx.oncomplete = ok;
  tx.onerror = () => bad(String(tx.error));
});
db.close();
return true;
)JS";

const char* LOAD = R"JS(
const db = await new Promise((ok, bad) => {
  const open = indexedDB.open('kavrel-smoke', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('items');
  open.onsuccess = () => ok(open.result);
  open.onerror = () => bad(String(open.error));
});
const item = await new Promise((ok, bad) => {
  const request = db.transaction('items').objectStore('items').get('first');
  request.onsuccess = () => ok(request.result);
  request.onerror = () => bad(String(request.error));
});
return [localStorage.getItem('kavrel-smoke'), item ? item.canvas : null];
)JS";

// One round of overlapping calls: twenty answered only after WebKit has let go of the JavaScript
// context the calls arrived in (it does after ten idle seconds), 0.15 s apart in an order that
// changes from round to round, and twenty answered at once; every other call fails. Answers the
// calls whose answer was not their own.
const char* LATE_ROUND = R"JS(
const round = ROUND;
const plan = [];
for (let k = 0; k < 20; k++) plan.push(11000 + 150 * ((7 * k + 3 * round) % 20));
for (let k = 0; k < 20; k++) plan.push(0);
const outcomes = await Promise.all(plan.map((delayMs, i) => {
  const args = { round, i, delayMs };
  if (i % 2 === 1) args.fail = `failure ${round}.${i}`;
  return window.__KAVREL__.invoke('smoke_worker', args).then(
    (value) => ({ args, value }),
    (error) => ({ args, error }));
}));
return outcomes.filter(({ args, value, error }) => args.fail === undefined
  ? !(value && value.round === round && value.i === args.i && value.delayMs === args.delayMs)
  : error !== args.fail);
)JS";

void finish(const ShellTestControl& control, const std::string& phase) {
    if (!failures.empty()) {
        std::fprintf(stderr, "window smoke (%s): %zu check(s) failed\n", phase.c_str(),
                     failures.size());
        control.app.exit(1);
        return;
    }
    std::fprintf(stderr, "window smoke (%s): all checks passed\n", phase.c_str());
}

void drive(ShellTestControl control, const Options& options) {
    if (options.phase == "main") {
        if (!options.screenshot.empty()) {
            take_screenshot(control, options.screenshot);
        }
        check_window(control);
        check_bridge(control);
        check_navigation(control, options);
        check_folder_dialog(control, options);
        check_eval(control, "web storage written", STORE, "true");
        check_private_web_folders();
        finish(control, options.phase);
        // quit_app ends the process with exit code 0; its answer may never arrive.
        control.evaluate("window.__KAVREL__.invoke('quit_app'); return true;");
    } else if (options.phase == "restart") {
        check_eval(control, "local storage and IndexedDB survived the restart", LOAD,
                   "[\"kept\",\"kept\"]");
        finish(control, options.phase);
        control.close_window();
    } else if (options.phase == "late") {
        for (int round = 0; round < options.rounds; ++round) {
            std::string script = LATE_ROUND;
            script.replace(script.find("ROUND"), 5, std::to_string(round));
            check_eval(control, "round " + std::to_string(round + 1) + " of late answers", script,
                       "[]");
        }
        finish(control, options.phase);
        control.app.exit(0);
    } else if (options.phase == "foreign") {
        control.load_uri("foreign://site/evil.html");
        bool answered = wait_for(
            [&] { return eval(control, "return document.title;").starts_with("\"answered"); },
            std::chrono::seconds(10));
        check(answered, "the foreign page's call was answered");
        check_eval(control, "the foreign page has no bridge object",
                   "return typeof window.__KAVREL__;", "\"undefined\"");
        check_eval(control, "a page of another origin cannot invoke", "return document.title;",
                   "\"answered: {\\\"ok\\\":false,\\\"error\\\":\\\"commands are accepted only "
                   "from the application's own page\\\"}\"");
        {
            std::lock_guard lock(observed.mutex);
            check(observed.commands.empty(), "no command reached the handler");
        }
        finish(control, options.phase);
        control.app.exit(0);
    } else if (options.phase == "leave") {
        // The page's own answer replaced: it cannot store, and asks to keep the window.
        wait_for_page(control);
        eval(control, "window.__KAVREL__.onLeave(async () =>"
                      "  ({ stored: false, stay: true, reason: 'the smoke page cannot store' }));"
                      "return true;");
        control.close_window();
        // Longer than the limit: a window the page keeps is not closed by it either.
        std::this_thread::sleep_for(LEAVE_LIMIT + std::chrono::seconds(1));
        check_eval(control, "a close the page cannot store for leaves the window open",
                   "return document.readyState;", "\"complete\"");
        finish(control, options.phase);
        // The session ending does not wait for the user: the program ends at once.
        note_told_to_end();
        ::kill(::getpid(), SIGTERM);
    } else if (options.phase == "stuck") {
        // The page's store never ends (the promise is kept, so that it is never collected).
        wait_for_page(control);
        eval(control, "window.__neverStored = new Promise(() => {});"
                      "window.__KAVREL__.onLeave(() => window.__neverStored); return true;");
        finish(control, options.phase);
        note_told_to_end();
        control.close_window();
    }
}

// The foreign page calls the message handler directly, as any script of another origin could.
const char* FOREIGN_PAGE = R"HTML(<!doctype html><html><head><title>loading</title></head><body>
<script>
window.webkit.messageHandlers.kavrel
  .postMessage(JSON.stringify({ command: "app_version", args: {} }))
  .then((r) => { document.title = "answered: " + r; },
        (e) => { document.title = "answered: " + e.message; });
</script></body></html>)HTML";

} // namespace
} // namespace kavrel

int main(int argc, char** argv) {
    using namespace kavrel;
    // As the program does: SIGTERM and SIGHUP close the window once the page has stored.
    platform::hold_end_signals();
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--screenshot") {
            options.screenshot = next();
        } else if (arg == "--browser-log") {
            options.browser_log = next();
        } else if (arg == "--folder") {
            options.folder = next();
        } else if (arg == "--rounds") {
            options.rounds = std::atoi(next().c_str());
        } else {
            options.phase = arg;
        }
    }
    if (options.phase != "main" && options.phase != "restart" && options.phase != "foreign" &&
        options.phase != "late" && options.phase != "leave" && options.phase != "stuck") {
        std::fprintf(stderr, "usage: kavrel-window-smoke main|restart|foreign|late|leave|stuck "
                             "[--screenshot FILE] [--browser-log FILE] [--folder DIR] "
                             "[--rounds N]\n");
        return 2;
    }

    if (options.phase == "main") {
        // Whatever the program and the web view's own processes create must still be private.
        ::umask(0);
    }

    ShellTestOptions test;
    test.foreign_scheme = "foreign";
    test.foreign_page = FOREIGN_PAGE;
    test.allow_foreign_navigation = options.phase == "foreign";
    test.on_foreign_request = [](const std::string& uri) {
        std::lock_guard lock(observed.mutex);
        observed.foreign_requests.push_back(uri);
    };
    test.on_first_load = [&options](ShellTestControl control) {
        std::thread(drive, control, options).detach();
    };
    test.leave_limit = LEAVE_LIMIT;

    CommandHandler program = program_command_handler();
    StartupSteps steps;
    steps.build_assets = embedded_asset_table;
    steps.make_context = generate_context;
    steps.run_application = [&test](AppContext context, ShellHooks hooks) {
        return run_shell_for_test(std::move(context), std::move(hooks), test);
    };
    steps.hooks.setup = setup_app;
    // The program's handler, plus one test command answered from a thread of the runtime: it
    // echoes its arguments, or fails with the text given as "fail", after "delayMs" if given.
    steps.hooks.command_handler = [program](CommandCall& call) {
        {
            std::lock_guard lock(observed.mutex);
            observed.commands.push_back(call.name);
        }
        if (call.name != "smoke_worker") {
            return program(call);
        }
        runtime::spawn_thread([args = call.args.value_or(Json()), respond = call.respond] {
            if (args.is_object() && args.contains("delayMs") && args["delayMs"].is_number()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(args["delayMs"].get<int>()));
            }
            if (args.is_object() && args.contains("fail") && args["fail"].is_string()) {
                respond(fail(args["fail"].get<std::string>()));
            } else {
                respond(dump_compact(args));
            }
        });
        return true;
    };
    int code = run(steps);
    if (options.phase == "leave" || options.phase == "stuck") {
        auto took = Clock::now() - Clock::time_point(Clock::duration(told_to_end.load()));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        bool stuck = options.phase == "stuck";
        check(told_to_end.load() != 0 && (stuck ? took >= LEAVE_LIMIT : took < LEAVE_LIMIT) &&
                  took < LEAVE_LIMIT + test::scaled(std::chrono::seconds(10)),
              std::string(stuck ? "a page that never answers holds the window for the limit only"
                                : "SIGTERM ends the program although the page asks to stay") +
                  " (" + std::to_string(ms) + " ms)");
        check(code == 0, "the program ends with exit code 0 (got " + std::to_string(code) + ")");
        code = failures.empty() ? 0 : 1;
    }
    std::fflush(nullptr);
    std::_Exit(code);
}
