// The search path: widening PATH with the tools' install folders, and looking commands up on it.
#include "discovery/search_path.h"

#include <algorithm>

#include "platform/platform.h"

namespace kavrel::discovery {
namespace {

// One component of a path: the root, ".", ".." or a name.
struct Component {
    enum Kind { root, current, parent, name } kind;
    std::string_view text;

    friend int compare(const Component& a, const Component& b) {
        if (a.kind != b.kind) {
            return a.kind < b.kind ? -1 : 1;
        }
        if (a.kind != name) {
            return 0;
        }
        int order = a.text.compare(b.text); // bytes, as unsigned char
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
};

// Splits a path into the components compare_paths walks. A leading "/" gives a root, empty parts
// from doubled or trailing "/" are dropped, "." is kept only as the very first component and ".."
// is kept unresolved. So "./a" and "a" differ, but "a/./b" equals "a/b". Example: "/usr//bin/"
// gives root, "usr", "bin", and "" gives nothing.
std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    if (path.starts_with('/')) {
        out.push_back({Component::root, {}});
    }
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(pos, end - pos);
        if (part == "." && out.empty()) {
            out.push_back({Component::current, part});
        } else if (part == "..") {
            out.push_back({Component::parent, part});
        } else if (!part.empty() && part != ".") {
            out.push_back({Component::name, part});
        }
        pos = end + 1;
    }
    return out;
}

// Splits on ":" keeping empty entries: "a::b" gives "a", "", "b", and an empty value gives one
// empty entry, which keep_once then drops.
std::vector<std::string_view> split_path_value(std::string_view value) {
    std::vector<std::string_view> entries;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = value.find(':', pos);
        entries.push_back(value.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) {
            return entries;
        }
        pos = end + 1;
    }
}

// Adds a searchable entry unless the same folder is kept already.
void keep_once(std::vector<std::string_view>& entries, std::string_view entry) {
    if (!is_searchable_path_entry(entry)) {
        return;
    }
    // A linear scan in which the first spelling of a folder stays: "/usr/bin" then "/usr//bin/"
    // keeps only "/usr/bin". The views point into the caller's strings, which must live until the
    // vector is joined or copied.
    for (auto kept : entries) {
        if (compare_paths(kept, entry) == 0) {
            return;
        }
    }
    entries.push_back(entry);
}

// Whether no other account could have put or changed a program in the folder: the folder, or
// the nearest part of its path that exists, passes platform::find_unsafe_folder (the walk ending
// after `home`), and so does every program in it (platform::find_unsafe_program: a file of
// another account's in the user's folder, or a link leading elsewhere). Not when it cannot be
// told.
bool others_cannot_change(std::filesystem::path folder, const std::filesystem::path& home) {
    const std::filesystem::path named = folder;
    for (;;) {
        auto own = platform::metadata(folder, /*follow_links=*/false);
        if (!own) {
            return false;
        }
        // Stops at the first part that exists (a link counts, since links are not followed) or at
        // the root. Example: with "/home/u/.local/node" missing but "/home/u/.local" present,
        // "/home/u/.local" is the folder judged.
        if (own->type != platform::FileType::missing || !folder.has_relative_path()) {
            break;
        }
        folder = folder.parent_path();
    }
    auto unsafe = platform::find_unsafe_folder(folder, home);
    if (!unsafe || *unsafe) {
        return false;
    }
    // The folder itself is missing, so it holds no programs to judge, and its nearest existing
    // ancestor passing is enough.
    if (folder != named) {
        return true;
    }
    auto entries = platform::list_dir(named);
    if (!entries) {
        return false;
    }
    for (const auto& entry : *entries) {
        // Only executable files are judged, and any one that find_unsafe_program flags or cannot
        // judge refuses the whole folder.
        if (!platform::is_executable_file(entry.path)) {
            continue;
        }
        auto program = platform::find_unsafe_program(entry.path, home);
        if (!program || *program) {
            return false;
        }
    }
    return true;
}

std::string joined_path_value(const std::vector<std::string_view>& entries) {
    std::string joined;
    for (auto entry : entries) {
        if (!joined.empty()) {
            joined.push_back(':');
        }
        joined.append(entry);
    }
    return joined;
}

} // namespace

bool is_searchable_path_entry(std::string_view entry) {
    return entry.starts_with('/') || entry == "~" || entry.starts_with("~/");
}

int compare_paths(std::string_view a, std::string_view b) {
    auto left = components(a);
    auto right = components(b);
    // Compares component by component. When one list is a prefix of the other, the shorter sorts
    // first, so "/usr" against "/usr/bin" gives -1. ".." is not resolved, so "/a/../b" and "/b"
    // differ.
    std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (int order = compare(left[i], right[i]); order != 0) {
            return order;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

std::string augmented_path_value(std::string_view current, const std::vector<std::string>& extra) {
    std::vector<std::string_view> entries;
    // The entries of current come first, so the user's order and spelling win. An extra folder
    // already present is not added again, which is why a second pass returns the same text.
    for (auto entry : split_path_value(current)) {
        keep_once(entries, entry);
    }
    for (const auto& dir : extra) {
        keep_once(entries, dir);
    }
    return joined_path_value(entries);
}

std::string path_value_with_first(std::string_view current, std::string_view folder) {
    std::vector<std::string_view> entries;
    // folder goes in first so that any later copy of it in current is the one dropped. A folder
    // that is not searchable is dropped, leaving only the cleaned current.
    keep_once(entries, folder);
    for (auto entry : split_path_value(current)) {
        keep_once(entries, entry);
    }
    return joined_path_value(entries);
}

std::vector<std::string> path_entries(std::string_view current) {
    std::vector<std::string_view> entries;
    for (auto entry : split_path_value(current)) {
        keep_once(entries, entry);
    }
    // The views point into current, and copying them into strings here lets the result outlive it.
    return {entries.begin(), entries.end()};
}

std::vector<std::string> extra_path_dirs() {
    std::vector<std::string> dirs;
    auto home = platform::home_dir();
    if (!home || !home->is_absolute()) {
        return dirs;
    }
    for (auto relative : EXTRA_PATH_DIRS) {
        dirs.push_back((*home / relative).native());
    }
    return dirs;
}

void augment_path() {
    auto current = platform::env_get("PATH").value_or("");
    std::vector<std::string> extra = extra_path_dirs();
    if (auto home = platform::home_dir(); home && home->is_absolute()) {
        // Built the same way as its entry in extra_path_dirs, so std::erase matches that exact
        // text.
        const std::string own_node = (*home / OWN_NODE_BIN_DIR).native();
        if (!others_cannot_change(own_node, *home)) {
            std::erase(extra, own_node);
        }
    }
    platform::env_set("PATH", augmented_path_value(current, extra));
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    return platform::find_executable(name);
}

} // namespace kavrel::discovery
