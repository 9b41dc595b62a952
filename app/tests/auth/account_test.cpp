// The session check, key provisioning, catalog, account balance, password change and studio
// passages against the fake service: the requests they send, their texts for each kind of
// answer, and which credentials each refusal removes.
#include "auth/account.h"

#include <thread>

#include <gtest/gtest.h>

#include "auth/service_fixture.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

using SessionTest = ServiceTest;

TEST_F(SessionTest, SignedOutWithoutTokenOrEmailAndNothingSent) {
    EXPECT_EQ(session_info_command(m_settings), R"({"loggedIn":false,"email":null})");
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "device-token-1"));
    EXPECT_FALSE(session_info(m_settings).logged_in);
    EXPECT_EQ(stored(), "device-token");
    EXPECT_EQ(m_fake.connection_count(), 0u);
}

TEST_F(SessionTest, OnlyAnExplicitRefusalSignsOut) {
    struct Case {
        int status;
        bool logged_in;
    };
    for (const auto& c : std::vector<Case>{{200, true},
                                           {204, true},
                                           {401, false},
                                           {403, false},
                                           {404, true},
                                           {405, true},
                                           {500, true}}) {
        store_all();
        m_fake.reply("GET", "/api/desktop/devices", FakeReply::json(c.status, "{}"));
        auto info = session_info(m_settings);
        EXPECT_EQ(info.logged_in, c.logged_in) << c.status;
        EXPECT_EQ(stored(), c.logged_in ? ALL : "") << c.status;
        if (c.logged_in) {
            EXPECT_EQ(serialize_session_info(info),
                      R"({"loggedIn":true,"email":"user@example.com"})");
        }
    }
    auto request = m_fake.requests_to("/api/desktop/devices").at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");
    EXPECT_EQ(request.body, "");

    // The built-in route accepts the real token and refuses another one.
    m_fake.clear_routes();
    store_all();
    EXPECT_TRUE(session_info(m_settings).logged_in);
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "revoked"));
    EXPECT_FALSE(session_info(m_settings).logged_in);
    EXPECT_EQ(stored(), "");
}

TEST_F(SessionTest, UnreachableServiceKeepsTheUserSignedIn) {
    store_all();
    auto unreachable = m_settings;
    unreachable.origin = unreachable_origin();
    EXPECT_TRUE(session_info(unreachable).logged_in);
    EXPECT_EQ(stored(), ALL);

    auto broken = m_settings;
    broken.origin = "not a url";
    EXPECT_FALSE(session_info(broken).logged_in);
    EXPECT_EQ(stored(), ALL);
}

TEST_F(SessionTest, RefusalCountsAsSoonAsItsHeadArrives) {
    store_all();
    FakeReply stall = FakeReply::json(401, R"({"error":"x"})");
    stall.stall_after_head = true;
    m_fake.reply("GET", "/api/desktop/devices", stall);
    auto full_limit = m_settings;
    full_limit.timeout = test::scaled(std::chrono::seconds(HTTP_TIMEOUT_SECS));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(session_info(full_limit).logged_in);
    // The body is never read, so a withheld body does not hold the answer until the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, full_limit.timeout / 2);
    EXPECT_EQ(stored(), "");
}

using ProvisionTest = ServiceTest;

TEST_F(ProvisionTest, StoresTheKeyAndAnswersItsDescriptionWithoutIt) {
    store_all();
    ASSERT_TRUE(credential_set(CRED_API_KEY, "old-key"));
    auto first = ensure_key(m_settings);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, R"({"keyMasked":"kv-test-****cdef","keyType":"standard","created":true,)"
                      R"("spendLimit":{"enabled":false,"limitUsd":null,"spentUsd":0.0,)"
                      R"("reached":false,"resetAt":null}})");
    EXPECT_EQ(first->find("kv-test-0123456789abcdef"), std::string::npos);
    EXPECT_EQ(credential_get(CRED_API_KEY), "kv-test-0123456789abcdef");

    auto request = m_fake.requests_to("/api/desktop/keys/ensure").at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");

    auto account = m_fake.account();
    account.api_key = "kv-second";
    m_fake.set_account(account);
    auto second = provision_key(m_settings);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->created);
    EXPECT_EQ(credential_get(CRED_API_KEY), "kv-second");
}

TEST_F(ProvisionTest, RefusalsAndTheCredentialsTheyRemove) {
    struct Case {
        int status;
        std::string body;
        std::string error;
        bool removes;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":"device revoked"})", "could not provision API key: device revoked", true},
        {401, "<html>login</html>", "could not provision API key: HTTP 401 Unauthorized", true},
        {403, R"({"message":"no"})", "could not provision API key: HTTP 403 Forbidden: no", false},
        {403, R"({"error":"plan required"})", "could not provision API key: plan required", false},
        {404, "", "could not provision API key: HTTP 404 Not Found", false},
        {405, "{}", "could not provision API key: HTTP 405 Method Not Allowed", false},
        {500, R"({"error":""})", "could not provision API key: ", false},
        {499, "x", "could not provision API key: HTTP 499 <unknown status code>", false},
        {200, "not json", "invalid key response: expected ident at line 1 column 2", false},
        {200,
         R"({"keyMasked":"m","keyType":"t","created":false,"spendLimit":)"
         R"({"enabled":false,"spentUsd":0,"reached":false}})",
         "invalid key response: missing field `key` at line 1 column 107", false},
    };
    for (const auto& c : cases) {
        store_all();
        m_fake.reply("POST", "/api/desktop/keys/ensure", FakeReply::json(c.status, c.body));
        auto result = provision_key(m_settings);
        ASSERT_FALSE(result) << c.status << " " << c.body;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(stored(), c.removes ? "" : ALL) << c.status << " " << c.body;
        if (!c.removes) {
            EXPECT_EQ(credential_get(CRED_API_KEY), "kv-test-0123456789abcdef");
        }
    }
}

TEST_F(ProvisionTest, AKeyThatIsUnsafeToWriteIntoAgentFilesIsRefused) {
    for (const std::string& key :
         {std::string(""), std::string("kv with space"), std::string("kv\"quote"),
          std::string("kv'quote"), std::string("kv\\back"), std::string("kv\nnew"),
          std::string("kv\xc3\xa9"), std::string(API_KEY_MAX_LENGTH + 1, 'k')}) {
        store_all();
        Json answer = {{"key", key},
                       {"keyMasked", "m"},
                       {"keyType", "t"},
                       {"created", true},
                       {"spendLimit", {{"enabled", false}, {"spentUsd", 0}, {"reached", false}}}};
        m_fake.reply("POST", "/api/desktop/keys/ensure", FakeReply::json(200, answer.dump()));
        auto result = provision_key(m_settings);
        ASSERT_FALSE(result) << key;
        EXPECT_EQ(result.error(),
                  "invalid key response: the API key contains characters that are not allowed");
        EXPECT_EQ(credential_get(CRED_API_KEY), "kv-test-0123456789abcdef");
    }
    EXPECT_TRUE(is_safe_api_key(std::string(API_KEY_MAX_LENGTH, 'k')));
    EXPECT_TRUE(is_safe_api_key("sk-AZaz09_-.~!#$%&()*+,/:;<=>?@[]^`{|}"));
}

TEST_F(ProvisionTest, WithoutDeviceTokenOrReachableService) {
    auto none = ensure_key(m_settings);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "not signed in; please sign in again");
    EXPECT_EQ(m_fake.connection_count(), 0u);

    store_all();
    auto unreachable = m_settings;
    unreachable.origin = unreachable_origin();
    auto refused = provision_key(unreachable);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("key provisioning request failed: "))
        << refused.error();
    auto broken = m_settings;
    broken.origin = "nowhere";
    auto no_client = provision_key(broken);
    ASSERT_FALSE(no_client);
    EXPECT_TRUE(no_client.error().starts_with("http client failed: ")) << no_client.error();
    EXPECT_EQ(stored(), ALL);
}

using CatalogTest = ServiceTest;

TEST_F(CatalogTest, LoadsTheCatalogInTheServiceOrder) {
    store_all();
    auto models = fetch_catalog(m_settings);
    ASSERT_TRUE(models) << models.error();
    ASSERT_EQ(models->size(), 4u);
    EXPECT_EQ((*models)[0].id, "claude-sonnet-4-5");
    EXPECT_EQ((*models)[3].protocols, (std::vector<std::string>{"gemini", "openai-chat"}));
    auto text = load_catalog(m_settings);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, serialize_catalog(*models));
    auto request = m_fake.requests_to("/api/desktop/catalog").at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");

    m_fake.reply("GET", "/api/desktop/catalog", FakeReply::json(200, R"({"models":[]})"));
    EXPECT_EQ(load_catalog(m_settings), "[]");
}

TEST_F(CatalogTest, FailureTextsNeverReadTheBodyAndRemoveNothing) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":"revoked"})", "could not load model catalog: HTTP 401 Unauthorized"},
        {403, "", "could not load model catalog: HTTP 403 Forbidden"},
        {404, "<html></html>", "could not load model catalog: HTTP 404 Not Found"},
        {405, "{}", "could not load model catalog: HTTP 405 Method Not Allowed"},
        {500, R"({"error":"boom"})",
         "could not load model catalog: HTTP 500 Internal Server Error"},
        {503, "", "could not load model catalog: HTTP 503 Service Unavailable"},
        {200, "", "invalid catalog response: EOF while parsing a value at line 1 column 1"},
        {200, "<!doctype html>", "invalid catalog response: expected value at line 1 column 1"},
        {200, R"({"models":[]} {"models":[]})",
         "invalid catalog response: trailing characters at line 1 column 15"},
        {200, R"({"models":null})",
         "invalid catalog response: invalid type: null, expected a sequence at line 1 column 14"},
    };
    for (const auto& c : cases) {
        store_all();
        m_fake.reply("GET", "/api/desktop/catalog", FakeReply::json(c.status, c.body));
        auto result = load_catalog(m_settings);
        ASSERT_FALSE(result) << c.status << " " << c.body;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(stored(), ALL);
    }

    FakeReply stall = FakeReply::json(200, R"({"models":[]})");
    stall.stall_after_head = true;
    stall.stall_after_bytes = 5;
    m_fake.reply("GET", "/api/desktop/catalog", stall);
    auto short_limit = m_settings;
    short_limit.timeout = test::scaled(300ms);
    auto stalled = fetch_catalog(short_limit);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(),
              "invalid catalog response: EOF while parsing a value at line 1 column 1");

    auto unreachable = m_settings;
    unreachable.origin = unreachable_origin();
    auto refused = fetch_catalog(unreachable);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("catalog request failed: ")) << refused.error();

    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "x"));
    credential_remove(CRED_DEVICE_TOKEN);
    std::size_t before = m_fake.connection_count();
    auto signed_out = fetch_catalog(m_settings);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "not signed in; please sign in again");
    EXPECT_EQ(m_fake.connection_count(), before);
}

TEST_F(CatalogTest, OperationsRunConcurrentlyWithoutSharingState) {
    store_all();
    std::vector<std::string> failures(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        threads.emplace_back([&, i] {
            auto outcome = i % 2 == 0 ? load_catalog(m_settings) : account_info_command(m_settings);
            failures[i] = outcome ? "" : outcome.error();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    EXPECT_EQ(m_fake.requests().size(), failures.size());
}

using AccountTest = ServiceTest;

TEST_F(AccountTest, AnswersTheAccount) {
    store_all();
    EXPECT_EQ(account_info_command(m_settings),
              R"({"email":"user@example.com","balanceUsd":42.5,"currency":"USD"})");
    auto request = m_fake.requests_to("/api/desktop/account").at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");
    EXPECT_TRUE(m_fake.requests_to("/api/key-query").empty());
}

TEST_F(AccountTest, FailureTextsWithoutFallback) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":"x"})", "could not load account balance: HTTP 401 Unauthorized"},
        {403, "", "could not load account balance: HTTP 403 Forbidden"},
        {500, R"({"error":"x"})", "could not load account balance: HTTP 500 Internal Server Error"},
        {200, R"({"email":"a","balanceUsd":1})",
         "invalid account response: missing field `currency` at line 1 column 28"},
        {200, "<html>", "invalid account response: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        store_all();
        m_fake.reply("GET", "/api/desktop/account", FakeReply::json(c.status, c.body));
        auto result = account_info(m_settings);
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(stored(), ALL);
    }
    EXPECT_TRUE(m_fake.requests_to("/api/key-query").empty());

    auto unreachable = m_settings;
    unreachable.origin = unreachable_origin();
    auto refused = account_info(unreachable);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("account request failed: ")) << refused.error();
}

TEST_F(AccountTest, FallsBackToTheKeyBalanceOn404And405) {
    for (int status : {404, 405}) {
        store_all();
        m_fake.clear_requests();
        m_fake.reply("GET", "/api/desktop/account", FakeReply::json(status, R"({"error":"x"})"));
        m_fake.reply("POST", "/api/key-query", FakeReply::json(200, R"({"balance":12,"a":1})"));
        auto result = account_info_command(m_settings);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, R"({"email":"user@example.com","balanceUsd":12.0,"currency":"USD"})");
        auto query = m_fake.requests_to("/api/key-query").at(0);
        EXPECT_EQ(query.method, "POST");
        EXPECT_EQ(query.body, R"({"key":"kv-test-0123456789abcdef","offset":0})");
        EXPECT_EQ(query.header("Content-Type"), "application/json");
        EXPECT_FALSE(query.header("Authorization").has_value());
    }
    credential_remove(CRED_DEVICE_EMAIL);
    auto no_email = account_info(m_settings);
    ASSERT_TRUE(no_email);
    EXPECT_EQ(no_email->email, "");

    credential_remove(CRED_API_KEY);
    m_fake.clear_requests();
    auto no_key = account_info(m_settings);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), "no API key is available for balance lookup");
    EXPECT_TRUE(m_fake.requests_to("/api/key-query").empty());
}

TEST_F(AccountTest, KeyBalanceFailureTexts) {
    m_fake.reply("GET", "/api/desktop/account", FakeReply::json(404, "{}"));
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const std::string missing = "balance response is missing balance";
    const std::vector<Case> cases = {
        {200, R"({"balance":"12"})", missing},
        {200, R"({"balance":null})", missing},
        {200, R"({"credit":12})", missing},
        {200, R"([{"balance":12}])", missing},
        {200, "12", missing},
        {200, "oops", "invalid balance response: expected value at line 1 column 1"},
        {200, "", "invalid balance response: EOF while parsing a value at line 1 column 1"},
        {401, R"({"balance":1})", "could not load account balance: HTTP 401 Unauthorized"},
        {500, "", "could not load account balance: HTTP 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        store_all();
        m_fake.reply("POST", "/api/key-query", FakeReply::json(c.status, c.body));
        auto result = account_info(m_settings);
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error(), c.error) << c.body;
        EXPECT_EQ(stored(), ALL);
    }
    m_fake.reply("POST", "/api/key-query", FakeReply::json(200, R"({"balance":-1.5e1})"));
    auto negative = account_info(m_settings);
    ASSERT_TRUE(negative) << negative.error();
    EXPECT_EQ(negative->balance_usd, -15.0);

    FakeReply reset;
    reset.reset = true;
    m_fake.reply("POST", "/api/key-query", reset);
    auto cut = account_info(m_settings);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("balance fallback request failed: ")) << cut.error();
}

using PasswordTest = ServiceTest;

TEST_F(PasswordTest, SuccessSignsTheDeviceOut) {
    store_all();
    auto result = change_password("old-password", "new secret", m_settings);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "null");
    EXPECT_EQ(stored(), "");
    auto request = m_fake.requests_to("/api/desktop/change-password").at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"newPassword":"new secret","oldPassword":"old-password"})");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");
    EXPECT_EQ(m_fake.account().password, "new secret");
}

// The service took the new password, but a credential stays on disk: the command says both, every
// other credential still goes, and nothing claims the device signed out.
TEST_F(PasswordTest, ACredentialThatCannotBeRemovedAfterTheChangeIsReported) {
    store_all();
    std::vector<std::string> tried;
    auto remove = [&](std::string_view key) -> Status {
        tried.emplace_back(key);
        if (key == CRED_API_KEY) {
            return fail("replace config failed: Operation not permitted");
        }
        return credential_remove(key);
    };
    auto result = change_password("old-password", "new secret", m_settings, remove);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the password was changed, but signing out did not complete: remove "
                              "credential api-key failed: replace config failed: Operation not "
                              "permitted");
    EXPECT_EQ(m_fake.account().password, "new secret");
    EXPECT_EQ(tried, (std::vector<std::string>{CRED_DEVICE_TOKEN, CRED_DEVICE_EMAIL, CRED_API_KEY,
                                               CRED_GATEWAY_TOKEN}));
    EXPECT_EQ(stored(), "api-key");
}

TEST_F(PasswordTest, FailuresKeepEveryCredential) {
    store_all();
    auto wrong = change_password("guess", "new", m_settings);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "current password is incorrect");
    EXPECT_EQ(stored(), ALL);

    for (const std::string& body : {std::string(""), std::string("<html>ok</html>")}) {
        m_fake.reply("POST", "/api/desktop/change-password", FakeReply::json(200, body));
        auto result = change_password("old-password", "new", m_settings);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("invalid response: ")) << result.error();
        EXPECT_EQ(stored(), ALL);
    }
    for (int status : {401, 403}) {
        m_fake.reply("POST", "/api/desktop/change-password", FakeReply::json(status, "{}"));
        auto result = change_password("", "", m_settings);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "HTTP " + std::to_string(status));
        EXPECT_EQ(stored(), ALL);
    }
    EXPECT_EQ(m_fake.requests().back().body, R"({"newPassword":"","oldPassword":""})");

    logout();
    std::size_t before = m_fake.connection_count();
    auto signed_out = change_password("a", "b", m_settings);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "not signed in; please sign in again");
    EXPECT_EQ(m_fake.connection_count(), before);
}

using StudioTest = ServiceTest;

TEST_F(StudioTest, PassesRequestsAndAnswersThrough) {
    store_all();
    m_fake.reply("GET", "/api/desktop/studio/models",
                 FakeReply::json(200, R"({"z":1,"a":{"y":[2,{"d":1,"c":2}],"b":"x"}})"));
    EXPECT_EQ(studio_models(m_settings), R"({"a":{"b":"x","y":[2,{"c":2,"d":1}]},"z":1})");

    auto submitted = studio_submit(Json{{"prompt", "a cat"}, {"kind", "image"}}, m_settings);
    ASSERT_TRUE(submitted) << submitted.error();
    auto task = parse_json(*submitted);
    ASSERT_TRUE(task);
    std::string id = (*task)["task"]["id"];
    EXPECT_EQ(m_fake.requests().back().body, R"({"kind":"image","prompt":"a cat"})");

    // The task runs through the fake's progress until it succeeds.
    std::string status;
    for (int poll = 0; poll < 10 && status != "succeeded"; ++poll) {
        auto answer = studio_task(id, m_settings);
        ASSERT_TRUE(answer) << answer.error();
        status = parse_json(*answer).value()["task"]["status"];
    }
    EXPECT_EQ(status, "succeeded");
    auto list = studio_tasks(m_settings);
    ASSERT_TRUE(list);
    EXPECT_EQ(parse_json(*list).value()["tasks"][0]["id"], id);
    EXPECT_EQ(m_fake.requests_to("/api/desktop/studio/tasks/" + id).at(0).method, "GET");

    m_fake.reply("POST", "/api/desktop/studio/tasks", FakeReply::json(200, "{}"));
    ASSERT_TRUE(studio_submit(Json(nullptr), m_settings));
    EXPECT_EQ(m_fake.requests().back().body, "null");
    EXPECT_EQ(m_fake.requests().back().header("Content-Type"), "application/json");

    m_fake.reply("GET", "/api/desktop/studio/tasks",
                 FakeReply::json(403, R"({"error":"studio is not enabled"})"));
    auto refused = studio_tasks(m_settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "studio is not enabled");
    EXPECT_EQ(stored(), ALL);
}

TEST_F(StudioTest, TheTaskIdIsOnePathSegmentThatCannotReachAnotherEndpoint) {
    store_all();
    m_fake.route_prefix("GET", "/api/desktop/studio/tasks/", [](const test::FakeRequest&) {
        return FakeReply::json(200, R"({"task":{}})");
    });
    struct Case {
        std::string id;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"abc", "/api/desktop/studio/tasks/abc"},
        {"", "/api/desktop/studio/tasks/"},
        {"../keys/ensure", "/api/desktop/studio/tasks/..%2Fkeys%2Fensure"},
        {"../../account", "/api/desktop/studio/tasks/..%2F..%2Faccount"},
        {"a?b", "/api/desktop/studio/tasks/a%3Fb"},
        {"a#b", "/api/desktop/studio/tasks/a%23b"},
        {".", "/api/desktop/studio/tasks/%2E"},
        {"..", "/api/desktop/studio/tasks/%2E%2E"},
        {"a b%2F", "/api/desktop/studio/tasks/a%20b%252F"},
        {"task.v2_x-~", "/api/desktop/studio/tasks/task.v2_x-~"},
    };
    for (const auto& c : cases) {
        m_fake.clear_requests();
        auto answer = studio_task(c.id, m_settings);
        ASSERT_TRUE(answer) << c.id << ": " << answer.error();
        ASSERT_EQ(m_fake.requests().size(), 1u) << c.id;
        EXPECT_EQ(m_fake.requests()[0].target, c.target) << c.id;
        EXPECT_EQ(m_fake.requests()[0].method, "GET");
    }
}

TEST_F(StudioTest, WithoutDeviceTokenNothingIsSent) {
    for (auto& run : std::vector<std::function<Result<std::string>()>>{
             [&] { return studio_models(m_settings); },
             [&] { return studio_tasks(m_settings); },
             [&] { return studio_submit(Json::object(), m_settings); },
             [&] { return studio_task("abc", m_settings); },
         }) {
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "not signed in; please sign in again");
    }
    EXPECT_EQ(m_fake.connection_count(), 0u);
}

} // namespace
} // namespace kavrel
