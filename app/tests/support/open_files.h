// The files this process holds open in a folder, as the system shows them in /proc/self/fd: what
// a test sees of files that have no name (a spool file, an unnamed download) while the program
// holds them. Header only, so that the benchmarks can use it too.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kavrel::test {

struct OpenFile {
    std::string target; // as /proc shows it: "{folder}/#123 (deleted)" for a file without a name
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    bool named = false; // it still has a name in the folder
};

// Every descriptor of this process that leads to a file in `folder` (not below it).
inline std::vector<OpenFile> open_files_in(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<OpenFile> files;
    std::error_code ec;
    const std::string prefix = fs::weakly_canonical(folder, ec).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(entry.path(), link_ec).string();
        if (link_ec || !target.starts_with(prefix) ||
            target.find('/', prefix.size()) != std::string::npos) {
            continue;
        }
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        files.push_back({target, static_cast<std::uint32_t>(st.st_mode & 07777),
                         static_cast<std::uint64_t>(st.st_size), st.st_nlink > 0});
    }
    return files;
}

} // namespace kavrel::test
