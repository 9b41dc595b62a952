// What the window shell hands the command handler for one call from the page: the command name,
// its arguments, a responder that takes the one answer, and the application handle through which
// a command reaches the shell (ending the program, showing the folder dialog).
//
// The shell's side of the contract:
// - it calls `dispatch_command` (commands.h) on the UI thread for every call the page makes, and
//   rejects a call that was not handled with `command_not_found_text(name)`;
// - the responder may be invoked from any thread (task commands answer from the runtime's
//   threads); the shell moves the answer to its own thread before it reaches the page;
// - a success answer is the command's value as JSON text, to be handed to the page as that
//   value; an error answer is the text the page shows unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel {

// One answer: the command's value as compact JSON text, or its error text.
using CommandAnswer = Result<std::string>;

// Takes the answer of one call. Copies share one state: the first answer is delivered and later
// ones are ignored; a call whose every copy is dropped without an answer is answered with an
// error, so no page promise stays pending for ever. Safe to use from any thread.
class CommandResponder {
public:
    CommandResponder() = default;
    CommandResponder(std::string command, std::function<void(CommandAnswer)> deliver);

    void operator()(CommandAnswer answer) const;
    void answer_json(std::string json_text) const { (*this)(std::move(json_text)); }
    void answer_error(std::string message) const { (*this)(fail(std::move(message))); }
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The native folder dialog: its title and the folder it opens at (none: where the system
// chooses). Answers the chosen folder, or none when the user cancelled.
struct FolderDialogRequest {
    std::string title;
    std::optional<std::string> start_folder;
};

// The shell's services for commands. Both are safe to call from any thread; pick_folder blocks
// its caller (never the UI thread's event loop) until the dialog closes. Either may be empty
// (tests, or a shell that lacks the facility).
struct AppHandle {
    std::function<void(int exit_code)> exit;
    std::function<std::optional<std::string>(const FolderDialogRequest&)> pick_folder;
};

struct CommandCall {
    std::string name;
    // The arguments as the page sent them (normally an object); none when the call carried a
    // raw-bytes payload instead of JSON.
    std::optional<Json> args = Json::object();
    CommandResponder respond;
    AppHandle app;
};

// The single command handler the shell calls (dispatch_command in the program). Returns whether
// it handled the call.
using CommandHandler = std::function<bool(CommandCall&)>;

// The dialog settings for a folder request from the page: the given title (even an empty one),
// else "Select project folder"; the start folder is the given path when, trimmed of white space,
// it is not empty and names an existing folder (links followed), else the user's home folder
// (none when that is no folder either).
FolderDialogRequest folder_dialog_request(const std::optional<std::string>& default_path,
                                          const std::optional<std::string>& title);

// "Command {} not found": how the shell rejects a call that no command handled.
std::string command_not_found_text(std::string_view name);

} // namespace kavrel
