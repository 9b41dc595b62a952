// Byte-exact forms of the result records.
#include "auth/wire_types.h"
#include "lib/records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(Records, ExactBytes) {
    AgentStatus codex{"codex", "Codex", "cli", true, "/home/u/.codex/config.toml", true, true};
    AgentStatus desktop{
        "claude-desktop", "Claude \"Desktop\"", "desktop", false, std::nullopt, false, false};
    SpendLimit open_limit{false, std::nullopt, 3, false, std::nullopt};
    SpendLimit set_limit{true, 12.5, 0.25, true, "2026-12-31T00:00:00Z"};

    struct Case {
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {serialize_agent_status({}), "[]"},
        {serialize_agent_status({codex, desktop}),
         R"([{"id":"codex","name":"Codex","kind":"cli","installed":true,)"
         R"("configPath":"/home/u/.codex/config.toml","configured":true,"restartRequired":true},)"
         R"({"id":"claude-desktop","name":"Claude \"Desktop\"","kind":"desktop","installed":false,)"
         R"("configPath":null,"configured":false,"restartRequired":false}])"},
        {serialize_configure_result({true, "Restart Codex.\n\"ok\" — 完成", std::nullopt, true}),
         R"({"ok":true,"message":"Restart Codex.\n\"ok\" — 完成","backupPath":null,)"
         R"("restartRequired":true,"warnings":[]})"},
        {serialize_configure_result(
             {true,
              "Restart. Onboarding was not updated: lost",
              "/b/s.json",
              true,
              {{"onboardingNotUpdated",
                "Onboarding was not updated: lost",
                "/h/.claude.json",
                "lost",
                {"save", "possibleSave"},
                "/b/c.json"},
               {"other", "not done", std::nullopt, "why", {}, std::nullopt}}}),
         R"({"ok":true,"message":"Restart. Onboarding was not updated: lost",)"
         R"("backupPath":"/b/s.json","restartRequired":true,"warnings":[)"
         R"({"kind":"onboardingNotUpdated","text":"Onboarding was not updated: lost",)"
         R"("file":"/h/.claude.json","cause":"lost","lost":["save","possibleSave"],)"
         R"("keptAs":"/b/c.json"},)"
         R"({"kind":"other","text":"not done","file":null,"cause":"why","lost":null,)"
         R"("keptAs":null}]})"},
        {serialize_update_status({"0.2.6", "0.3.0", "0.2.0", true, false, "https://x/setup.exe",
                                  std::nullopt, "notes"}),
         R"({"currentVersion":"0.2.6","latestVersion":"0.3.0","minSupportedVersion":"0.2.0",)"
         R"("updateAvailable":true,"forceUpdate":false,"downloadUrl":"https://x/setup.exe",)"
         R"("sha256":null,"releaseNotes":"notes"})"},
        {serialize_action_result({false, "tab\there"}), R"({"ok":false,"message":"tab\there"})"},
        {serialize_runtime_status({"v20.11.1", std::nullopt, false}),
         R"({"nodeVersion":"v20.11.1","npmVersion":null,"ok":false})"},
        {serialize_account({"a@b.c", 25, "USD"}),
         R"({"email":"a@b.c","balanceUsd":25.0,"currency":"USD"})"},
        {serialize_account({"a@b.c", 12.5, "USD"}),
         R"({"email":"a@b.c","balanceUsd":12.5,"currency":"USD"})"},
        {serialize_account({"a@b.c", std::numeric_limits<double>::quiet_NaN(), "USD"}),
         R"({"email":"a@b.c","balanceUsd":null,"currency":"USD"})"},
        {serialize_session_info({false, std::nullopt}), R"({"loggedIn":false,"email":null})"},
        {serialize_session_info({true, "u@example.com"}),
         R"({"loggedIn":true,"email":"u@example.com"})"},
        {serialize_key_info({"sk-****abcd", "default", false, open_limit}),
         R"({"keyMasked":"sk-****abcd","keyType":"default","created":false,"spendLimit":)"
         R"({"enabled":false,"limitUsd":null,"spentUsd":3.0,"reached":false,"resetAt":null}})"},
        {serialize_spend_limit(set_limit),
         R"({"enabled":true,"limitUsd":12.5,"spentUsd":0.25,"reached":true,)"
         R"("resetAt":"2026-12-31T00:00:00Z"})"},
        {serialize_catalog(
             {{"m-1", "Model", "token", {"anthropic", "gemini"}, true, 3, 15, 0.3, 3.75}}),
         R"([{"id":"m-1","name":"Model","billing":"token","protocols":["anthropic","gemini"],)"
         R"("recommended":true,"inputPricePerMillion":3.0,"outputPricePerMillion":15.0,)"
         R"("cachedInputPricePerMillion":0.3,"cacheWriteInputPricePerMillion":3.75}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.written, c.expected);
    }
}

} // namespace
} // namespace kavrel
