// The credential file's exact bytes, lenient reading, concurrency and the gateway token.
#include "auth/credentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using test::read_file;
using test::TempHome;
using test::write_file;
namespace fs = std::filesystem;

fs::path credentials_path(const TempHome& home) {
    return home.app_data() / "credentials.json";
}

TEST(Credentials, ExactFileBytes) {
    TempHome home;
    EXPECT_EQ(credential_get(CRED_API_KEY), std::nullopt);
    EXPECT_FALSE(fs::exists(credentials_path(home))) << "a read creates no file";
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "tok"));
    ASSERT_TRUE(credential_set(CRED_DEVICE_EMAIL, "u@example.com"));
    EXPECT_EQ(read_file(credentials_path(home)),
              "{\n  \"device-email\": \"u@example.com\",\n  \"device-token\": \"tok\"\n}\n");
    struct stat st {};
    ::stat(credentials_path(home).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(credentials_file_text({}), "{}\n");
    EXPECT_EQ(credentials_file_text({{"a", "q\"\\\n"}}), "{\n  \"a\": \"q\\\"\\\\\\n\"\n}\n");
}

TEST(Credentials, LenientReadingOfDamagedFiles) {
    TempHome home;
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"number member", R"({"api-key": 5, "device-token": "t"})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"api-key\": \"k\"}"},
        {"not an object", R"(["api-key"])"},
        {"invalid json", R"({"api-key": )"},
    };
    for (const auto& c : cases) {
        write_file(credentials_path(home), c.content);
        EXPECT_EQ(credential_get(CRED_API_KEY), std::nullopt) << c.name;
        EXPECT_EQ(credential_get(CRED_DEVICE_TOKEN), std::nullopt) << c.name;
        credential_remove(CRED_API_KEY);
        EXPECT_EQ(read_file(credentials_path(home)), c.content)
            << c.name << ": removing from an empty store rewrites nothing";
    }
    // The next set replaces a damaged file by one holding the new credential.
    ASSERT_TRUE(credential_set(CRED_API_KEY, "k"));
    EXPECT_EQ(read_file(credentials_path(home)), "{\n  \"api-key\": \"k\"\n}\n");
}

TEST(Credentials, UnreadableFileIsNeverReplacedBySet) {
    TempHome home;
    write_file(credentials_path(home), "{\"api-key\": \"k\xff\"}");
    auto set = credential_set(CRED_DEVICE_TOKEN, "t");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "read " + credentials_path(home).string() +
                               " failed: stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(credentials_path(home)), "{\"api-key\": \"k\xff\"}");
    EXPECT_EQ(credential_get(CRED_API_KEY), std::nullopt);
    // Nor can anything be removed from it: the removal says so instead of pretending.
    auto removed = credential_remove(CRED_API_KEY);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), set.error());
    EXPECT_EQ(read_file(credentials_path(home)), "{\"api-key\": \"k\xff\"}");
}

TEST(Credentials, RemoveOnlyRewritesWhenStoredAndLogoutClearsAll) {
    TempHome home;
    for (const char* key :
         {CRED_API_KEY, CRED_DEVICE_EMAIL, CRED_DEVICE_TOKEN, CRED_GATEWAY_TOKEN}) {
        ASSERT_TRUE(credential_set(key, std::string("v-") + key));
    }
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), "v-gateway-token");
    logout();
    EXPECT_EQ(read_file(credentials_path(home)), "{}\n");
    for (const char* key :
         {CRED_API_KEY, CRED_DEVICE_EMAIL, CRED_DEVICE_TOKEN, CRED_GATEWAY_TOKEN}) {
        EXPECT_EQ(credential_get(key), std::nullopt);
    }
}

// Signing out tries every removal, in order, even after one has failed, and answers the first
// failure with the credential it concerns.
TEST(Credentials, SignOutTriesEveryRemovalAndReportsTheFirstFailure) {
    TempHome home;
    for (const char* key :
         {CRED_API_KEY, CRED_DEVICE_EMAIL, CRED_DEVICE_TOKEN, CRED_GATEWAY_TOKEN}) {
        ASSERT_TRUE(credential_set(key, std::string("v-") + key));
    }
    std::vector<std::string> tried;
    auto remove = [&](std::string_view key) -> Status {
        tried.emplace_back(key);
        if (key == CRED_DEVICE_EMAIL || key == CRED_GATEWAY_TOKEN) {
            return fail("refused for " + std::string(key));
        }
        return credential_remove(key);
    };
    auto signed_out = remove_session_credentials(remove);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(),
              "remove credential device-email failed: refused for device-email");
    EXPECT_EQ(tried, (std::vector<std::string>{CRED_DEVICE_TOKEN, CRED_DEVICE_EMAIL, CRED_API_KEY,
                                               CRED_GATEWAY_TOKEN}));
    EXPECT_EQ(read_file(credentials_path(home)),
              "{\n  \"device-email\": \"v-device-email\",\n  \"gateway-token\": "
              "\"v-gateway-token\"\n}\n");

    // Nothing stored, or everything removable: signing out succeeds.
    EXPECT_TRUE(logout());
    EXPECT_TRUE(logout());
    EXPECT_EQ(read_file(credentials_path(home)), "{}\n");
}

TEST(Credentials, ConcurrentSettersLoseNothing) {
    TempHome home;
    constexpr int threads = 8;
    constexpr int per_thread = 10;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string thread = std::to_string(t), index = std::to_string(i);
                const std::string key = "k" + thread + "-" + index;
                EXPECT_TRUE(credential_set(key, key));
                EXPECT_EQ(credential_get(key), key);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    auto all = load_credentials();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(Credentials, UpdateAppliesSeveralChangesAtOnce) {
    TempHome home;
    ASSERT_TRUE(credential_set(CRED_API_KEY, "old-key"));
    ASSERT_TRUE(credential_update([](CredentialMap& map) {
        map["device-token"] = "new";
        map.erase("api-key");
        return true;
    }));
    EXPECT_EQ(read_file(credentials_path(home)), "{\n  \"device-token\": \"new\"\n}\n");
    // A change that says nothing changed writes nothing.
    fs::remove(credentials_path(home));
    ASSERT_TRUE(credential_update([](CredentialMap&) { return false; }));
    EXPECT_FALSE(fs::exists(credentials_path(home)));
}

TEST(Credentials, EveryChangeIsSeenAtTheNextRead) {
    // Reads may be answered from what was read before while the file is unchanged; a change from
    // anywhere, even one that keeps the file's size, must show at the very next read.
    TempHome home;
    const auto path = credentials_path(home);
    auto text_with = [](const char* key) {
        return credentials_file_text({{CRED_API_KEY, key}, {CRED_GATEWAY_TOKEN, "qtx_token"}});
    };
    // Waits until the file's last change lies well in the past, when a read of it may be kept.
    auto settle = [&] {
        const auto deadline =
            std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat st {};
            ::stat(path.c_str(), &st);
            auto changed = std::chrono::seconds(st.st_ctim.tv_sec) +
                           std::chrono::nanoseconds(st.st_ctim.tv_nsec);
            if (std::chrono::system_clock::now().time_since_epoch() - changed >
                std::chrono::milliseconds(200)) {
                return;
            }
            std::this_thread::yield();
        }
    };

    ASSERT_TRUE(credential_set(CRED_API_KEY, "key-1"));
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, "qtx_token"));
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-1");
    settle();
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-1");
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), "qtx_token");

    // Another program rewrites the file in place with a key of the same length.
    write_file(path, text_with("key-2"));
    EXPECT_EQ(credential_get_several({CRED_GATEWAY_TOKEN, CRED_API_KEY}),
              (std::vector<std::optional<std::string>>{"qtx_token", "key-2"}));
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-2");
    settle();
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-2");
    // ... or puts another file in its place.
    write_file(home.app_data() / "other.json", text_with("key-3"));
    fs::rename(home.app_data() / "other.json", path);
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-3");
    settle();
    // This program's own writes: a new key, then signing out.
    ASSERT_TRUE(credential_set(CRED_API_KEY, "key-4"));
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-4");
    settle();
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-4");
    logout();
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), std::nullopt);
    // A file that disappears takes its credentials with it.
    ASSERT_TRUE(credential_set(CRED_API_KEY, "key-5"));
    settle();
    EXPECT_EQ(credential_get(CRED_API_KEY), "key-5");
    fs::remove(path);
    EXPECT_EQ(credential_get(CRED_API_KEY), std::nullopt);
}

TEST(Credentials, SeveralKeysAreAnsweredInTheOrderAsked) {
    TempHome home;
    using Values = std::vector<std::optional<std::string>>;
    EXPECT_EQ(credential_get_several({CRED_API_KEY, CRED_GATEWAY_TOKEN}),
              (Values{std::nullopt, std::nullopt}));
    ASSERT_TRUE(credential_set(CRED_API_KEY, "key"));
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, "qtx_token"));
    EXPECT_EQ(credential_get_several({CRED_GATEWAY_TOKEN, CRED_DEVICE_TOKEN, CRED_API_KEY}),
              (Values{"qtx_token", std::nullopt, "key"}));
    EXPECT_EQ(credential_get_several({}), Values{});
}

// A data folder that others could write to may hold what they put there: a link named like the
// credential file, to a file of the user's. The store refuses to write rather than follow it.
TEST(Credentials, ADataFolderOthersCanChangeIsNotWrittenIn) {
    TempHome home;
    const fs::path victim = home.home() / ".bashrc";
    write_file(victim, "the user's own\n");
    fs::create_directories(home.app_data());
    fs::create_symlink(victim, credentials_path(home));
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void()> make;
        std::string why;
    };
    const std::string folder = home.app_data().string();
    for (const auto& c : std::vector<Case>{
             {"writable by everyone", false,
              [&] { fs::permissions(home.app_data(), fs::perms::all); },
              "other users can write to the folder " + folder},
             {"owned by another user", true,
              [&] {
                  fs::permissions(home.app_data(), fs::perms::owner_all);
                  ASSERT_EQ(::chown(home.app_data().c_str(), 65534, 65534), 0);
              },
              "the folder " + folder + " belongs to another user"},
         }) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "skipped (needs root to make another user's folder): " << c.name << "\n";
            continue;
        }
        c.make();
        auto set = credential_set(CRED_DEVICE_TOKEN, "tok");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error(), "refusing to write " + folder + ": " + c.why);
        EXPECT_EQ(read_file(victim), "the user's own\n");
        EXPECT_TRUE(fs::is_symlink(credentials_path(home)));
    }
}

TEST(GatewayToken, MadeOnceStableAndRenewedAfterRemoval) {
    TempHome home;
    auto first = gateway_token();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 47u);
    EXPECT_TRUE(first->starts_with("qtx_"));
    EXPECT_EQ(first->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
              std::string::npos);
    EXPECT_EQ(gateway_token(), first);
    credential_remove(CRED_GATEWAY_TOKEN);
    auto second = gateway_token();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // An empty stored token would open the gateway to anyone: it is replaced.
    ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, ""));
    auto replaced = gateway_token();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size(), 47u);
    EXPECT_EQ(random_token(24)->size(), 32u);
}

TEST(GatewayToken, ConcurrentFirstCallsAgree) {
    TempHome home;
    std::vector<std::string> seen(8);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        workers.emplace_back([&seen, i] { seen[i] = gateway_token().value_or("failed"); });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(credential_get(CRED_GATEWAY_TOKEN), seen.front());
}

} // namespace
} // namespace kavrel
