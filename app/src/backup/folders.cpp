// Safe writes, folders and links: what is judged before the program writes in a folder, follows a
// link or runs a program; the data folder; private files.
#include "backup/safe_files.h"

#include <string>
#include <vector>

#include "backup/safe_files_internal.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

namespace {

// What is at fault, as the refusals end.
std::string fault(const platform::UnsafePath& unsafe) {
    return platform::unsafe_path_text(unsafe);
}

Status refuse(const fs::path& file, const platform::UnsafePath& unsafe) {
    return fail("refusing to write " + shown(file) + ": " + fault(unsafe));
}

// The outcome of judging what running `program` would run or load: `what` names it in the
// failure when it cannot be judged.
Status judged_for_running(const fs::path& program,
                          const Result<std::optional<platform::UnsafePath>>& unsafe,
                          const std::string& what) {
    if (!unsafe) {
        return fail("refusing to run " + shown(program) + ": cannot check " + what + ": " +
                    unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return fail(platform::run_refusal_text(program, **unsafe));
}

} // namespace

Status check_folder_for_writing(const fs::path& file, const fs::path& folder) {
    auto unsafe = platform::find_unsafe_folder(folder, platform::home_dir());
    if (!unsafe) {
        return fail("refusing to write " + shown(file) + ": cannot check the folder " +
                    shown(folder) + ": " + unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return refuse(file, **unsafe);
}

Status check_link_for_writing(const fs::path& file) {
    auto unsafe = platform::find_unsafe_link(file, platform::home_dir());
    if (!unsafe) {
        return fail("refusing to write " + shown(file) +
                    ": cannot check the link: " + unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return refuse(file, **unsafe);
}

Status make_folder_for_writing(const fs::path& file, const fs::path& folder,
                               std::string_view failure) {
    auto failed = [&](const std::string& cause) {
        return fail((failure.empty() ? std::string() : std::string(failure) + ": ") +
                    shown(folder) + ": " + cause);
    };
    // The names to make, the nearest to the root first, and the nearest part that exists.
    std::vector<fs::path> missing;
    fs::path existing = folder;
    for (;;) {
        auto own = platform::metadata(existing, /*follow_links=*/false);
        if (!own || own->type != platform::FileType::missing || !existing.has_relative_path() ||
            existing.parent_path() == existing) {
            // A name that cannot be looked at is judged as it is: the check says why it fails.
            break;
        }
        missing.insert(missing.begin(), existing);
        existing = existing.parent_path();
    }
    KAVREL_TRY(check_folder_for_writing(file, existing.empty() ? fs::path(".") : existing));
    if (missing.empty()) {
        // There already: it must be a folder.
        if (auto there = platform::create_dirs(folder); !there) {
            return failed(there.error());
        }
        return {};
    }
    std::vector<fs::path> made;
    auto undo = [&] {
        for (auto at = made.rbegin(); at != made.rend(); ++at) {
            (void)platform::remove_empty_dir(*at);
        }
    };
    for (const auto& name : missing) {
        auto created = platform::create_dir_exclusive(name);
        if (!created) {
            undo();
            return failed(created.error());
        }
        if (*created) {
            made.push_back(name);
        }
    }
    // Made in a folder that passed, but a default access list there may still let others in.
    if (auto safe = check_folder_for_writing(file, folder); !safe) {
        undo();
        return safe;
    }
    return {};
}

Status check_program_for_running(const fs::path& program,
                                 const std::optional<std::string_view>& search_path) {
    return judged_for_running(
        program, platform::find_unsafe_program(program, platform::home_dir(), search_path), "it");
}

Status check_file_for_running(const fs::path& program, const fs::path& file) {
    return judged_for_running(program, platform::find_unsafe_file(file, platform::home_dir()),
                              "the file " + shown(file));
}

Status check_tree_for_running(const fs::path& program, const fs::path& tree) {
    return judged_for_running(program, platform::find_unsafe_tree(tree, platform::home_dir()),
                              "the folder " + shown(tree));
}

Status check_path_folder(const fs::path& folder) {
    auto refused = [&](const std::string& why) {
        return fail("leaving " + shown(folder) + " off PATH: " + why);
    };
    // A folder not there yet (or a link to one) is as safe as the folder that would hold it:
    // whoever can change that one can make it.
    auto unsafe = platform::find_unsafe_place(folder, platform::home_dir());
    if (!unsafe) {
        return refused("cannot check it: " + unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return refused(fault(**unsafe));
}

Result<fs::path> app_data_dir() {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) {
        return fail("cannot resolve the user data directory");
    }
    fs::path dir = *roaming / APP_DATA_FOLDER_NAME;
    // Checked before it is made private: a folder others could write to may hold what they put
    // there (a link named like the credential file), which making it private would not remove.
    KAVREL_TRY(make_folder_for_writing(dir, dir, "create app data dir failed"));
    restrict_to_owner(dir);
    return dir;
}

void restrict_to_owner(const fs::path& path) {
    platform::restrict_to_owner(path);
}

Status write_private_file(const fs::path& path, std::string_view bytes) {
    bool created = false;
    return write_new_private_file(path, bytes, created, path);
}

Status safe_files_internal::write_new_private_file(const fs::path& path, std::string_view bytes,
                                                   bool& created, const fs::path& named) {
    created = false;
    auto file = platform::PrivateFile::create_new(path);
    if (!file) {
        return fail("create private file failed: " + shown(named) + ": " + file.error());
    }
    created = true;
    if (auto written = file->write_all(bytes); !written) {
        return fail("write private file failed: " + shown(named) + ": " + written.error());
    }
    if (auto flushed = file->flush(); !flushed) {
        return fail("flush private file failed: " + shown(named) + ": " + flushed.error());
    }
    file->restrict_to_owner();
    file->close();
    return {};
}

} // namespace kavrel
