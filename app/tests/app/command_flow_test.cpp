// The signed-in flow end to end through the command bridge against the fake service: sign in
// through a browser that follows the authorize page's redirect, then the commands the page runs
// once signed in, then sign out.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "auth/credentials.h"
#include "lib/json.h"
#include "net/http.h"
#include "support/bridge_call.h"
#include "support/fake_service.h"
#include "support/immutable_folder.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

class CommandFlow : public ::testing::Test {
protected:
    void SetUp() override {
        m_environment.service.origin = m_fake.origin();
        m_environment.service.timeout = test::scaled(10s);
        m_environment.sign_in.wait_limit = test::scaled(20s);
        m_environment.sign_in.device_name = [] { return std::string("flow box"); };
        // The browser loads the authorize page and follows its redirect to the callback.
        m_environment.sign_in.open_browser = [this](const std::string& url) -> Status {
            m_browser = std::thread([url] {
                HttpRequest request;
                request.url = url;
                request.max_redirects = 5;
                request.allow_http_redirects = true;
                request.total_timeout = test::scaled(20s);
                (void)http_perform(request);
            });
            return {};
        };
    }

    void TearDown() override {
        if (m_browser.joinable()) {
            m_browser.join();
        }
    }

    CommandAnswer run(const std::string& name, Json args = Json::object()) {
        return test::call_command(name, std::move(args), m_environment);
    }

    test::TempHome m_home;
    test::FakeService m_fake;
    CommandEnvironment m_environment;
    std::thread m_browser;
};

TEST_F(CommandFlow, SignInUseTheAccountAndSignOut) {
    const test::FakeAccount account = m_fake.account();
    EXPECT_EQ(run("session_info"), CommandAnswer(R"({"loggedIn":false,"email":null})"));
    // Without an API key the gateway is not started.
    EXPECT_EQ(run("proxy_status"),
              CommandAnswer(R"({"configured":false,"running":false,"error":null})"));

    std::string signed_in = R"({"loggedIn":true,"email":")" + account.email + R"("})";
    EXPECT_EQ(run("start_login"), CommandAnswer(signed_in));
    EXPECT_EQ(run("session_info"), CommandAnswer(signed_in));
    EXPECT_EQ(credential_get(CRED_DEVICE_TOKEN), account.device_token);

    // A bad argument stops the command before anything of it runs: no key is provisioned.
    auto bad = run("configure_agent", {{"agentId", "claude-code"}, {"models", "claude-sonnet"}});
    EXPECT_EQ(bad.error(), "invalid args `models` for command `configure_agent`: invalid type: "
                           "string \"claude-sonnet\", expected a sequence");
    EXPECT_TRUE(m_fake.requests_to("/api/desktop/keys/ensure").empty());

    auto key = run("ensure_key");
    ASSERT_TRUE(key) << key.error();
    EXPECT_TRUE(key->starts_with(R"({"keyMasked":")" + account.key_masked + R"(","keyType":")" +
                                 account.key_type + "\","))
        << *key;
    EXPECT_EQ(key->find(account.api_key), std::string::npos) << "the key never reaches the page";
    EXPECT_EQ(credential_get(CRED_API_KEY), account.api_key);

    auto catalog = run("load_catalog");
    ASSERT_TRUE(catalog) << catalog.error();
    auto models = parse_json(*catalog);
    ASSERT_TRUE(models && models->is_array());
    EXPECT_FALSE(models->empty());

    EXPECT_EQ(run("account_info"),
              CommandAnswer(R"({"email":")" + account.email +
                            R"(","balanceUsd":42.5,"currency":")" + account.currency + "\"}"));

    auto configured =
        run("configure_agent", {{"agentId", "claude-code"}, {"models", {"claude-sonnet"}}});
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_TRUE(configured->starts_with(R"({"ok":true,)")) << *configured;

    auto task = run("studio_task", {{"id", "no-such-task"}});
    EXPECT_FALSE(task);

    EXPECT_EQ(run("logout"), CommandAnswer("null"));
    EXPECT_EQ(run("session_info"), CommandAnswer(R"({"loggedIn":false,"email":null})"));
    EXPECT_EQ(load_credentials(), CredentialMap{});
    EXPECT_EQ(run("ensure_key").error(), "not signed in; please sign in again");
}

// The page's update flow: the start-up check, then "Update now". The process-wide last status is
// used, as in the program: no check has succeeded in this process before this test.
TEST_F(CommandFlow, CheckForAnUpdateAndInstallIt) {
    test::FakeAccount account;
    account.latest_version = "0.3.0";
    account.min_supported_version = "0.3.0";
    m_fake.set_account(account);
    m_environment.update.origin = m_fake.origin();
    m_environment.update.allowed_hosts = {"127.0.0.1"};
    m_environment.update.allow_http = true;
    std::vector<std::string> opened;
    m_environment.update.open_installer = [&](const std::filesystem::path& path) -> Status {
        opened.push_back(path.string());
        return {};
    };

    auto refused = run("install_update");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "run an update check before installing");

    auto status = run("update_status");
    ASSERT_TRUE(status) << status.error();
    std::string package_url = m_fake.origin() + test::fake_package_path("0.3.0");
    EXPECT_EQ(*status, R"({"currentVersion":"0.2.6","latestVersion":"0.3.0",)"
                       R"("minSupportedVersion":"0.3.0","updateAvailable":true,"forceUpdate":true,)"
                       R"("downloadUrl":")" +
                           package_url + R"(","sha256":")" + test::fake_package_sha256() +
                           R"(","releaseNotes":null})");

    auto installed = run("install_update");
    ASSERT_TRUE(installed) << installed.error();
    std::string path =
        (m_home.home() / ".cache" / "kavrel-desktop-update" / "kavrelon-desktop_0.3.0_amd64.deb")
            .string();
    EXPECT_EQ(*installed, json_quote(path));
    EXPECT_EQ(opened, std::vector<std::string>{path});
    EXPECT_EQ(test::read_file(path), test::fake_package_bytes());
}

// The data folder made immutable (as `chattr +i` does): no credential can be removed. Signing out
// and the sign-out after a password change say so, with the removal's text, and the device stays
// signed in; once the folder is writable again, signing out works.
TEST_F(CommandFlow, ASignOutThatCannotRemoveTheCredentialsSaysSo) {
    const test::FakeAccount account = m_fake.account();
    std::string signed_in = R"({"loggedIn":true,"email":")" + account.email + R"("})";
    ASSERT_EQ(run("start_login"), CommandAnswer(signed_in));
    ASSERT_TRUE(run("ensure_key"));
    const auto stored = load_credentials();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u) << "device token, e-mail and API key";

    test::ImmutableFolder folder(m_home.app_data());
    KAVREL_SKIP_UNLESS_IMMUTABLE(folder);
    const std::string cause = "remove credential device-token failed: create private file "
                              "failed: " +
                              (m_home.app_data() / "credentials.json").string() +
                              ": Operation not permitted";
    EXPECT_EQ(run("logout"), CommandAnswer(fail(cause)));
    EXPECT_EQ(load_credentials(), *stored);
    EXPECT_EQ(run("session_info"), CommandAnswer(signed_in));

    auto changed =
        run("change_password", {{"oldPassword", account.password}, {"newPassword", "new secret"}});
    EXPECT_EQ(changed,
              CommandAnswer(
                  fail("the password was changed, but signing out did not complete: " + cause)));
    EXPECT_EQ(m_fake.requests_to("/api/desktop/change-password").size(), 1u);
    EXPECT_EQ(load_credentials(), *stored);

    folder.release();
    EXPECT_EQ(run("logout"), CommandAnswer("null"));
    EXPECT_EQ(load_credentials(), CredentialMap{});
    EXPECT_EQ(run("session_info"), CommandAnswer(R"({"loggedIn":false,"email":null})"));
}

} // namespace
} // namespace kavrel
