// The search path the program looks tools up on, and that every child it starts inherits.
//
// `augment_path` widens the PATH of the platform's environment store with the folders into which
// the agents and Node.js install themselves, so that a tool installed there is found even when the
// inherited PATH lacks the folder. The inherited order is kept (it is the user's choice of which
// node, python or xdg-open wins); duplicates are dropped and the missing folders go at the end.
// `find_on_path` looks a command up on PATH as it stands. Neither ever fails: nothing found is
// simply no path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::discovery {

// The "bin" folder of the Node.js the program unpacks into ".local/node" under the profile folder.
inline constexpr std::string_view OWN_NODE_BIN_DIR = ".local/node/bin";

// The folders added to PATH, in their order, as relative paths under the profile folder (each
// appended as written).
inline constexpr std::string_view EXTRA_PATH_DIRS[] = {
    ".local/bin",    ".grok/bin",       ".kimi-code/bin", ".minimax-code/bin", ".opencode/bin",
    ".claude/local", ".npm-global/bin", ".npm/bin",       OWN_NODE_BIN_DIR,    "bin",
};

// Whether a PATH entry is ever searched: an absolute folder, or one below "~" (the profile
// folder). Empty and relative entries would make the current folder of the moment win over PATH.
bool is_searchable_path_entry(std::string_view entry);

// Component order of two paths: root before names, names compared as bytes; "." and doubled or
// trailing "/" make no difference (0: the same folder).
int compare_paths(std::string_view a, std::string_view b);

// The augmented PATH value for `current` (an unset PATH is the empty text): the searchable entries
// of `current` in their order, each folder kept once where and as it first appears, then the
// `extra` folders that are not among them yet, joined with ":". Applied to its own result it gives
// the same text.
std::string augmented_path_value(std::string_view current, const std::vector<std::string>& extra);

// `current` with `folder` first: the folder, then the searchable entries of `current` other than
// it, each kept once. For a child that must find one program's folder before any other.
std::string path_value_with_first(std::string_view current, std::string_view folder);

// The searchable entries of `current` in their order, each folder kept once where and as it first
// appears (the entries of `augmented_path_value` without extra folders).
std::vector<std::string> path_entries(std::string_view current);

// The entries of EXTRA_PATH_DIRS under the profile folder; none when it cannot be resolved (or
// is not an absolute path).
std::vector<std::string> extra_path_dirs();

// Rewrites PATH in the environment store with `augmented_path_value`. The program's own Node.js
// folder (OWN_NODE_BIN_DIR) is added only while no other account could have put programs there:
// the nearest part of it that exists passes platform::find_unsafe_folder, and every program in it
// passes platform::find_unsafe_program (a PATH the user set that names it stays as it is;
// what the children that run Node tools get is judged again, entry by entry, by the installer).
// Safe to run from any thread: concurrent runs compute the same value.
void augment_path();

// The first executable regular file named `name` (links followed) in the searchable entries of
// PATH as it stands; "~" in an entry stands for the profile folder. Does not augment PATH first.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

} // namespace kavrel::discovery
