// The search path the program looks tools up on, and that every child it starts inherits.
//
// `augment_path` widens the PATH of the platform's environment store with the folders into which
// the agents and Node.js install themselves, sorts the entries and drops duplicates, so that a
// tool installed there is found even when the inherited PATH lacks the folder. `find_on_path`
// looks a command up on PATH as it stands. Neither ever fails: nothing found is simply no path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::discovery {

// The folders added to PATH, in their order, as relative paths under the profile folder (each
// appended as written).
inline constexpr std::string_view EXTRA_PATH_DIRS[] = {
    ".local/bin",    ".grok/bin",       ".kimi-code/bin", ".minimax-code/bin", ".opencode/bin",
    ".claude/local", ".npm-global/bin", ".npm/bin",       ".local/node/bin",   "bin",
};

// Whether a PATH entry is ever searched: an absolute folder, or one below "~" (the profile
// folder). Empty and relative entries would make the current folder of the moment win over PATH.
bool is_searchable_path_entry(std::string_view entry);

// Component order of two paths: root before names, names compared as bytes; "." and doubled or
// trailing "/" make no difference.
int compare_paths(std::string_view a, std::string_view b);

// The augmented PATH value for `current` (an unset PATH is the empty text): the `extra` folders
// first, then the searchable entries of `current`, sorted by `compare_paths` (stable), each
// folder kept once in the form it had first, joined with ":". Applied to its own result it gives
// the same text.
std::string augmented_path_value(std::string_view current, const std::vector<std::string>& extra);

// The entries of EXTRA_PATH_DIRS under the profile folder; none when it cannot be resolved (or
// is not an absolute path).
std::vector<std::string> extra_path_dirs();

// Rewrites PATH in the environment store with `augmented_path_value`. Safe to run from any
// thread: concurrent runs compute the same value.
void augment_path();

// The first executable regular file named `name` (links followed) in the searchable entries of
// PATH as it stands; "~" in an entry stands for the profile folder. Does not augment PATH first.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

} // namespace kavrel::discovery
