// The embedded asset table generated from a small build output: every file comes back byte for
// byte under its exact key, nothing else is found, and the policy hash is the served script's.
#include "context/asset_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "lib/app_info.h"
#include "platform/platform.h"
#include "support/no_access_override.h"
#include "support/temp_home.h"

namespace kavrel::test {
AssetTable fixture_asset_table();
}

namespace kavrel {
namespace {

namespace fs = std::filesystem;

const fs::path fixture_dir = KAVREL_FIXTURE_DIST;
const std::string script_key = "/assets/index-Fx7q2Lm9.js";

TEST(AssetTable, EveryFileComesBackUnderItsExactKey) {
    AssetTable table = test::fixture_asset_table();
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(fixture_dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), fixture_dir).generic_string();
        std::string key = "/" + relative;
        keys.push_back(key);
        std::optional<std::string> served = get_asset(table, key);
        ASSERT_TRUE(served.has_value()) << key;
        EXPECT_EQ(*served, test::read_file(entry.path())) << key;
    }
    ASSERT_EQ(table.entries.size(), keys.size());
    EXPECT_TRUE(
        std::is_sorted(table.entries.begin(), table.entries.end(),
                       [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
    // Stored compressed: the script and stylesheet are smaller than their files.
    for (const AssetEntry& entry : table.entries) {
        EXPECT_LT(entry.size, get_asset(table, entry.key)->size()) << entry.key;
    }
}

TEST(AssetTable, OnlyExactKeysAreFound) {
    AssetTable table = test::fixture_asset_table();
    for (const char* path :
         {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/", "", "/favicon.ico",
          "/assets/index-Fx7q2Lm9.j", "/assets/index-Fx7q2Lm9.js.map", "/assets/index-Fx7q2Lm9.JS",
          "//index.html", "/./index.html", "/assets/../index.html"}) {
        EXPECT_FALSE(get_asset(table, path).has_value()) << path;
    }
}

TEST(AssetTable, ScriptHashIsTheDigestOfTheServedScript) {
    AssetTable table = test::fixture_asset_table();
    std::string script = *get_asset(table, script_key);
    std::string expected = "'sha256-" + platform::base64_encode(platform::sha256(script)) + "'";
    ASSERT_EQ(table.global_script_hashes.size(), 1u);
    EXPECT_EQ(table.global_script_hashes[0], expected);
    EXPECT_EQ(expected.size(), 53u);
    EXPECT_EQ(script_hashes_for_page(table, "/index.html"), std::vector<std::string>{expected});
    EXPECT_TRUE(script_hashes_for_page(table, script_key).empty());
    EXPECT_TRUE(script_hashes_for_page(table, "/missing.html").empty());
}

TEST(AssetTable, ABrokenStreamCountsAsMissing) {
    AssetTable fixture = test::fixture_asset_table();
    const AssetEntry* script = nullptr;
    for (const AssetEntry& entry : fixture.entries) {
        if (entry.key == script_key) {
            script = &entry;
        }
    }
    ASSERT_NE(script, nullptr);
    std::vector<unsigned char> corrupt(script->data, script->data + script->size);
    corrupt[corrupt.size() / 2] ^= 0x5a;
    corrupt[corrupt.size() / 3] ^= 0xa5;
    std::vector<unsigned char> trailing(script->data, script->data + script->size);
    trailing.push_back(0);
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    const AssetEntry entries[] = {
        {"/corrupt.js", corrupt.data(), corrupt.size()},
        {"/empty.js", garbage, 0},
        {"/garbage.js", garbage, sizeof garbage},
        {"/trailing.js", trailing.data(), trailing.size()},
        {"/truncated.js", script->data, script->size - 1},
    };
    AssetTable table{.entries = entries};
    for (const AssetEntry& entry : entries) {
        EXPECT_FALSE(get_asset(table, entry.key).has_value()) << entry.key;
    }
}

TEST(AssetTable, ModuleScriptsAndPagesCarryTheirContentTypes) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for(script_key), "text/javascript");
    EXPECT_EQ(content_type_for("/assets/index-Fx3kP0aZ.css"), "text/css");
    EXPECT_EQ(content_type_for("/assets/logo.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/assets/unknown.bin"), "application/octet-stream");
}

TEST(PagePolicy, PagesGetTheConfiguredPolicyAndTheBundleHash) {
    AppContext context = generate_context(test::fixture_asset_table());
    std::string hash{context.assets.global_script_hashes[0]};
    std::optional<std::string> policy = page_policy(context, "/index.html");
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(*policy, std::string("default-src 'self'; connect-src 'self' ") + SERVICE_ORIGIN +
                           "; img-src 'self' data: https:; media-src 'self' data: blob: https:; "
                           "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                           hash);
    EXPECT_FALSE(page_policy(context, script_key).has_value());
    EXPECT_FALSE(page_policy(context, "/assets/index-Fx3kP0aZ.css").has_value());
}

TEST(PagePolicy, OnlyTheMainWindowOnTheAppsOwnPagesMayCallCommands) {
    struct Case {
        const char* label;
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "kavrel://app/index.html", true},
        {"main", "kavrel://app/index.html?x=1#y", true},
        {"main", "kavrel://app/", true},
        {"other", "kavrel://app/index.html", false},
        {"Main", "kavrel://app/index.html", false},
        {"main", "kavrel://app.evil.example/index.html", false},
        {"main", "kavrel://app@evil.example/index.html", false},
        {"main", "kavrel://app:80/index.html", false},
        {"main", "kavrel://evil/index.html", false},
        {"main", "kavrel://app", false},
        {"main", "https://app/index.html", false},
        {"main", "http://127.0.0.1:5173/", false},
        {"main", "about:blank", false},
        {"main", "data:text/html,<script>1</script>", false},
        {"main", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_allowed(c.label, c.uri), c.allowed) << c.label << " " << c.uri;
    }
}

TEST(AppContext, WebDataLivesUnderTheIdentifierInLocalAppData) {
    test::TempHome home;
    AppContext context = generate_context({});
    EXPECT_EQ(web_data_dir(context), home.local() / "com.kavrelon.desktop");
    EXPECT_EQ(page_url(context.config.windows.at(0)), "kavrel://app/index.html");
}

TEST(AppContext, TheWebViewsCacheLivesInTheUsersCacheFolder) {
    test::TempHome home;
    AppContext context = generate_context({});
    EXPECT_EQ(web_cache_dir(context), home.home() / ".cache" / "com.kavrelon.desktop");
    home.set_env("XDG_CACHE_HOME", (home.home() / "elsewhere").string());
    EXPECT_EQ(web_cache_dir(context), home.home() / "elsewhere" / "com.kavrelon.desktop");
}

// Under umask 000 the web view would make its cache folder 0777: both folders are made, or
// restricted when an earlier run made them open, before the web view starts.
TEST(AppContext, TheWebViewsFoldersArePrivateBeforeItStarts) {
    test::TempHome home;
    AppContext context = generate_context({});
    const fs::path data = *web_data_dir(context);
    const fs::path cache = *web_cache_dir(context);
    auto mode_of = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01;
    };
    const mode_t old_mask = ::umask(0);
    EXPECT_TRUE(prepare_web_folders(context));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(cache), 0700u);
    EXPECT_EQ(mode_of(cache.parent_path()), 0700u) << "a missing ~/.cache is made private too";

    // Made by an earlier run under a looser umask: restricted.
    fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(prepare_web_folders(context));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(cache), 0700u);
}

// The web view's folders are judged as every folder the program writes in: one that another
// account could change is not used (the shell then keeps the page's storage in memory).
TEST(AppContext, AWebViewFolderAnotherAccountCanChangeIsNotUsed) {
    struct Case {
        const char* name;
        bool needs_root;
        std::function<fs::path(test::TempHome&)> arrange; // answers the folder at fault
        const char* fault;
    };
    const Case cases[] = {
        {"the data folder writable by everyone", false,
         [](test::TempHome& home) {
             fs::path data = home.local() / "com.kavrelon.desktop";
             fs::create_directories(data);
             fs::permissions(data, fs::perms::all);
             return data;
         },
         ": other users can write to the folder "},
        {"the cache folder writable by a shared group", true,
         [](test::TempHome& home) {
             fs::path cache = home.home() / ".cache";
             fs::create_directories(cache);
             EXPECT_EQ(::chown(cache.c_str(), 0, 65534), 0);
             fs::permissions(cache, fs::perms::group_write, fs::perm_options::add);
             return cache;
         },
         ": other users can write to the folder "},
        {"the cache folder made beforehand by another account", true,
         [](test::TempHome& home) {
             fs::path cache = home.home() / ".cache" / "com.kavrelon.desktop";
             fs::create_directories(cache);
             EXPECT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
             return cache;
         },
         ": the folder {} belongs to another user"},
        // Judged as named, before anything is made: a link there is never followed to make it.
        {"XDG_CACHE_HOME shared: another account's dangling link under the folder's name", true,
         [](test::TempHome& home) {
             const fs::path shared = home.home() / "shared";
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             home.set_env("XDG_CACHE_HOME", shared.string());
             const fs::path link = shared / "com.kavrelon.desktop";
             fs::create_directory_symlink(home.home() / "later", link);
             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
             return link;
         },
         ": the link {} belongs to another user"},
        {"XDG_DATA_HOME shared: another account's link into a folder of hers", true,
         [](test::TempHome& home) {
             const fs::path shared = home.home() / "shared";
             const fs::path hers = home.home() / "hers";
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             fs::create_directories(hers);
             fs::permissions(hers, fs::perms::owner_all);
             EXPECT_EQ(::chown(hers.c_str(), 65534, 65534), 0);
             home.set_env("XDG_DATA_HOME", shared.string());
             const fs::path link = shared / "com.kavrelon.desktop";
             fs::create_directory_symlink(hers, link);
             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
             return link;
         },
         ": the link {} belongs to another user"},
        {"the user's own link into a folder of another account's the user cannot read", true,
         [](test::TempHome& home) {
             const fs::path hers = home.home() / "hers";
             fs::create_directories(hers / "private" / "cache");
             fs::permissions(hers / "private", fs::perms::owner_all);
             for (const auto& folder : {hers, hers / "private", hers / "private" / "cache"}) {
                 EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             }
             const fs::path link = home.home() / ".cache" / "com.kavrelon.desktop";
             fs::create_directories(link.parent_path());
             fs::create_directory_symlink(hers / "private" / "cache", link);
             return link;
         },
         ": cannot check the folder {}: Permission denied"},
        {"the user's own dangling link under the folder's name", false,
         [](test::TempHome& home) {
             const fs::path link = home.home() / ".cache" / "com.kavrelon.desktop";
             fs::create_directories(link.parent_path());
             fs::create_directory_symlink(home.home() / "later", link);
             return link;
         },
         ": cannot check the folder {}: No such file or directory"},
        {"one folder further: XDG_DATA_HOME itself another account's dangling link", true,
         [](test::TempHome& home) {
             const fs::path shared = home.home() / "shared";
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             const fs::path link = shared / "data";
             fs::create_directory_symlink(home.home() / "later", link);
             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
             home.set_env("XDG_DATA_HOME", link.string());
             return link;
         },
         ": the link {} belongs to another user"},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue;
        }
        test::TempHome home;
        AppContext context = generate_context({});
        const fs::path at = c.arrange(home);
        const mode_t before = [&] {
            struct stat st {};
            ::stat(at.c_str(), &st);
            return st.st_mode & 07777;
        }();
        // As a user, not root: permission bits hold.
        auto prepared = [&] {
            test::NoAccessOverride as_a_user;
            EXPECT_TRUE(as_a_user.active()) << c.name;
            return prepare_web_folders(context);
        }();
        ASSERT_FALSE(prepared) << c.name;
        std::string fault = c.fault;
        if (auto hole = fault.find("{}"); hole != std::string::npos) {
            fault.replace(hole, 2, at.string());
        } else {
            fault += at.string();
        }
        EXPECT_TRUE(prepared.error().starts_with("refusing to write ")) << prepared.error();
        EXPECT_TRUE(prepared.error().ends_with(fault)) << c.name << ": " << prepared.error();
        struct stat st {};
        ::stat(at.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, before) << c.name << ": left as it was";
        EXPECT_FALSE(fs::exists(home.home() / "later")) << c.name << ": made through the link";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped the cases of another account's folders: they need root (CI runs "
                        "as root)";
    }
}

TEST(AppContext, TheOldCacheInsideTheDataFolderIsTheOneToRemove) {
    test::TempHome home;
    AppContext context = generate_context({});
    const std::filesystem::path data = home.home() / ".local" / "share" / "com.kavrelon.desktop";
    EXPECT_EQ(old_web_cache_dir(context), data / "cache");
}

} // namespace
} // namespace kavrel
