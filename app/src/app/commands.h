// The command bridge: the single handler through which the page's 24 commands reach the native
// side. `dispatch_command` matches the name, decodes the camelCase arguments, and either runs the
// command at once on the calling (UI) thread or moves it into one task on the async runtime.
// Every handled call is answered exactly once (see CommandResponder in command_call.h).
//
// Inline commands: logout, quit_app, app_version. All others are tasks (runtime_status too: it
// runs two programs); their argument errors, results and failures are answered from the
// runtime's threads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_call.h"
#include "auth/service_client.h"
#include "auth/sign_in.h"
#include "lib/json.h"
#include "lib/result.h"
#include "update/update_check.h"

namespace kavrel {

// What the command bodies need from outside besides the call itself. The defaults are the real
// service, browser and time limits; tests swap in a fake service and a fake browser.
struct CommandEnvironment {
    // The service every service command talks to (the sign-in's too: `sign_in.service` is
    // replaced by it).
    ServiceSettings service;
    // The browser, the device name and the time limits of `start_login`.
    SignInSettings sign_in;
    // Where `update_status` and `install_update` find the manifest and keep the installer.
    UpdateSettings update;
};

// Handles one call from the page. For a name that is no command (compared byte for byte) it
// returns false and leaves the call untouched and unanswered; the shell then rejects it through
// the same responder with `command_not_found_text`. A handled call is taken over (moved from):
// an inline command has answered when this returns, a task command answers later from another
// thread. Called on the UI thread.
bool dispatch_command(CommandCall& call);
bool dispatch_command(CommandCall& call, const CommandEnvironment& environment);

// The 24 command names, in the order of the command table.
std::span<const std::string_view> command_names();

// What a command's argument key must hold: a JSON string; a string, null or nothing; an array of
// strings; any JSON value.
enum class ArgKind { text, optional_text, text_list, any };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// The argument keys of `command` with their kinds, in decoding order; empty for a command without
// arguments and for a name that is no command.
std::span<const ArgSpec> command_args(std::string_view command);

// Argument decoding, exposed for tests. One decoded argument per argument key, in table order:
// a text (std::string), an optional text, a list of texts, or any JSON value.
using CommandArg =
    std::variant<std::string, std::optional<std::string>, std::vector<std::string>, Json>;

// Decodes a call's arguments for `command` (which must be a command name). The error is the
// full answer text: "invalid args `{key}` for command `{command}`: {message}".
Result<std::vector<CommandArg>> decode_command_args(std::string_view command,
                                                    const std::optional<Json>& args);

} // namespace kavrel
