// Helpers of the agent configurator tests: golden files with placeholders, backup counting and
// failures that a configuration run cannot get past.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "config/json_document.h"
#include "config/yaml_document.h"
#include "lib/app_info.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kavrel::test {

inline constexpr const char* TEST_API_KEY = "sk-kavrel-test-0123456789";
inline constexpr const char* TEST_GATEWAY_TOKEN = "gw-test-token-abcdef";

// A file the test expects to hold valid JSON or YAML, parsed.
inline Json read_json(const fs::path& path) {
    return *parse_json(read_file(path));
}
inline YamlNode read_yaml(const fs::path& path) {
    return *parse_yaml(read_file(path));
}

inline fs::path golden_path(const std::string& relative) {
    return fs::path(KAVREL_TEST_SOURCE_DIR) / "agents" / "golden" / relative;
}

inline void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A golden file with "@SERVICE_ORIGIN@" standing for the build's service origin, so that a build
// pointed at another origin compares the same.
inline std::string golden(const std::string& relative) {
    std::string text = read_file(golden_path(relative));
    replace_all(text, "@SERVICE_ORIGIN@", SERVICE_ORIGIN);
    return text;
}

// Compares a written file with its golden file. With KAVREL_UPDATE_GOLDEN=1 the golden file is
// rewritten from the result instead (review the diff before committing it).
inline void expect_golden(const fs::path& actual_path, const std::string& relative) {
    std::string actual = read_file(actual_path);
    if (platform::env_get("KAVREL_UPDATE_GOLDEN") == std::optional<std::string>("1")) {
        std::string stored = actual;
        replace_all(stored, SERVICE_ORIGIN, "@SERVICE_ORIGIN@");
        write_file(golden_path(relative), stored);
        return;
    }
    EXPECT_EQ(actual, golden(relative)) << "file " << actual_path << " vs golden " << relative;
}

// Puts a golden "before" file in place.
inline void place_golden(const std::string& relative, const fs::path& target) {
    write_file(target, golden(relative));
}

// The backup copies under one label (each file's copies lie in a folder of their own).
inline std::size_t backup_count(const TempHome& home, const std::string& label) {
    fs::path dir = home.app_data() / "backups" / label;
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        return 0;
    }
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().filename() != "index.txt") {
            ++count;
        }
    }
    return count;
}

// One refusal of an agent that writes two files: what each file holds before the run (none: the
// second file is absent) and the run's error, in which each file's placeholder stands for its
// display text.
struct RefusalCase {
    const char* first;
    const char* second;
    std::string error;
};

// One of the two files in a home, and the placeholder that stands for it ("@M@").
struct NamedFile {
    std::string placeholder;
    fs::path path;
};

// Each case in a home of its own: the run (`configure`) fails with the case's error, and both files
// are left as they were. `also` checks more of a case afterwards (none when empty).
template <typename Configure>
void expect_refusals(std::span<const RefusalCase> cases,
                     const std::function<std::array<NamedFile, 2>(const TempHome&)>& files,
                     Configure configure,
                     const std::function<void(const TempHome&, const RefusalCase&)>& also = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("first file: ") + c.first);
        TempHome home;
        const auto [first, second] = files(home);
        write_file(first.path, c.first);
        if (c.second) {
            write_file(second.path, c.second);
        }
        std::string expected = c.error;
        replace_all(expected, first.placeholder, platform::display_path(first.path));
        replace_all(expected, second.placeholder, platform::display_path(second.path));
        auto result = configure();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(first.path), c.first);
        if (c.second) {
            EXPECT_EQ(read_file(second.path), c.second);
        } else {
            EXPECT_FALSE(fs::exists(second.path));
        }
        if (also) {
            also(home, c);
        }
    }
}

// A program that does nothing, for PATH lookups.
inline void make_executable(const fs::path& path) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

// A symbolic link to a place below a regular file: reading it finds nothing, and writing through
// it fails, because the link's target can never be created.
inline void make_unwritable(const fs::path& path, const TempDir& scratch) {
    write_file(scratch.path() / "blocker", "x");
    fs::create_directories(path.parent_path());
    fs::create_symlink(scratch.path() / "blocker" / "sub" / path.filename(), path);
}

} // namespace kavrel::test
