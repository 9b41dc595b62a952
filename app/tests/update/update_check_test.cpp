// The update check against the fake service: the manifest's reading rules, the version flags,
// the failure texts, and what the last-status slot keeps.
#include "update/update_check.h"

#include <gtest/gtest.h>

#include "lib/records.h"
#include "support/fake_service.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

class UpdateCheckTest : public ::testing::Test {
protected:
    FakeService m_fake;
    UpdateStatusSlot m_slot;
    UpdateSettings m_settings = [this] {
        UpdateSettings settings;
        settings.origin = m_fake.origin();
        settings.slot = &m_slot;
        return settings;
    }();

    Result<UpdateStatus> check_with(const std::string& manifest) {
        m_fake.reply("GET", "/api/desktop/version", FakeReply::json(200, manifest));
        return update_status(m_settings);
    }
};

TEST_F(UpdateCheckTest, AMinimalManifestOfTheRunningVersionOffersNothing) {
    auto status = check_with(R"({"latestVersion":"0.2.6","minSupportedVersion":"0.2.0"})");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(serialize_update_status(*status),
              R"({"currentVersion":"0.2.6","latestVersion":"0.2.6","minSupportedVersion":"0.2.0",)"
              R"("updateAvailable":false,"forceUpdate":false,"downloadUrl":null,"sha256":null,)"
              R"("releaseNotes":null})");
    ASSERT_TRUE(m_slot.copy());
    EXPECT_EQ(serialize_update_status(*m_slot.copy()), serialize_update_status(*status));

    auto requests = m_fake.requests_to("/api/desktop/version");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "Kavrel-Desktop/0.2.6");
    EXPECT_FALSE(requests[0].header("Authorization")) << "the check is anonymous";
}

TEST_F(UpdateCheckTest, FlagsComeFromTheTwoVersionsIndependently) {
    struct Case {
        const char* latest;
        const char* minimum;
        bool update_available;
        bool force_update;
    } cases[] = {
        {" v0.3.0 ", "0.2.0", true, false},
        {"vvv0.3.0", "0.2.0", true, false},
        {"0.2.6-rc.1", "0.2.0", false, false},
        {"0.2.6+build.5", "0.2.0", false, false},
        {"0.3.0", "0.2.7-beta.1", true, true},
        {"0.2.6", "1.0.0", false, true}, // a minimum above the latest version
    };
    for (const auto& c : cases) {
        auto status = check_with(std::string(R"({"latestVersion":")") + c.latest +
                                 R"(","minSupportedVersion":")" + c.minimum + R"("})");
        ASSERT_TRUE(status) << c.latest << ": " << status.error();
        EXPECT_EQ(status->update_available, c.update_available) << c.latest;
        EXPECT_EQ(status->force_update, c.force_update) << c.minimum;
        EXPECT_EQ(status->latest_version, c.latest) << "returned exactly as received";
        EXPECT_EQ(status->min_supported_version, c.minimum);
    }
}

TEST_F(UpdateCheckTest, TheInstallerIsTheLinuxEntry) {
    auto status = check_with(
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","releaseNotes":"Faster.",)"
        R"("windows":{"url":"https://download.kavrelon.example/setup.exe","sha256":"aa"},)"
        R"("macos":null,)"
        R"("linux":{"url":"https://download.kavrelon.example/k.deb","sha256":"bb","arch":1}})");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->download_url, "https://download.kavrelon.example/k.deb");
    EXPECT_EQ(status->sha256, "bb");
    EXPECT_EQ(status->release_notes, "Faster.");

    status = check_with(R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0",)"
                        R"("linux":{"url":"https://download.kavrelon.example/k.deb"}})");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->download_url, "https://download.kavrelon.example/k.deb");
    EXPECT_EQ(status->sha256, std::nullopt);

    for (const char* absent : {R"("windows":{"url":"https://x/a.exe","sha256":"aa"})",
                               R"("linux":null)", R"("linux":{})"}) {
        status =
            check_with(std::string(R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0",)") +
                       absent + "}");
        ASSERT_TRUE(status) << absent << ": " << status.error();
        EXPECT_EQ(status->download_url, std::nullopt) << absent;
        EXPECT_EQ(status->sha256, std::nullopt) << absent;
    }
}

TEST_F(UpdateCheckTest, ManifestReadingRules) {
    const std::string head = R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0")";
    const char* invalid[] = {
        R"({"latestVersion":"0.3.0"})",                            // required member missing
        R"({"latestVersion":null,"minSupportedVersion":"0.2.0"})", // required member null
        R"({"latestVersion":3,"minSupportedVersion":"0.2.0"})",    // number for a text
        R"({"latestVersion":"0.3.0","latestVersion":"0.4.0","minSupportedVersion":"0.2.0"})",
        R"({"LatestVersion":"0.3.0","minSupportedVersion":"0.2.0"})", // names are exact
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","macos":"none"})",
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","windows":[]})",
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","linux":{"url":5}})",
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","linux":{"url":"a","url":"b"}})",
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","releaseNotes":false})",
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0"} {})", // a second value
        R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0",})",   // trailing comma
        R"(["0.3.0","0.2.0"])",
        "",
        "not json",
    };
    for (const char* body : invalid) {
        auto status = check_with(body);
        ASSERT_FALSE(status) << body;
        EXPECT_EQ(status.error(), "invalid update response: error decoding response body") << body;
    }
    EXPECT_FALSE(m_slot.copy()) << "no failed check stores anything";

    // Members not listed are skipped whatever they hold, at any level; white space around the
    // value is fine.
    auto status = check_with(" \n" + head +
                             R"(,"extra":{"latestVersion":1,"x":[{"y":null}]},"ExtraToo":true,)"
                             R"("linux":{"url":"https://h/a.deb","sha256":"cc","mirrors":["m"]}})" +
                             "\n ");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->download_url, "https://h/a.deb");
}

TEST_F(UpdateCheckTest, VersionFaultsNameTheMinimumFirst) {
    auto status = check_with(R"({"latestVersion":"V0.3.0","minSupportedVersion":"0.2.0"})");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "invalid version V0.3.0: unexpected character 'V' while parsing "
                              "major version number");

    status = check_with(R"({"latestVersion":"0.3","minSupportedVersion":"0.2.0"})");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              "invalid version 0.3: unexpected end of input while parsing minor version number");

    status = check_with(R"({"latestVersion":"latest","minSupportedVersion":" 0.2 "})");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              "invalid version  0.2 : unexpected end of input while parsing minor version number");
}

TEST_F(UpdateCheckTest, TransportAndStatusFailures) {
    m_fake.reply("GET", "/api/desktop/version",
                 FakeReply{.status = 302, .redirect_to = m_fake.origin() + "/elsewhere"});
    auto status = update_status(m_settings);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "update check returned HTTP 302");
    EXPECT_TRUE(m_fake.requests_to("/elsewhere").empty()) << "redirects are not followed";

    m_fake.reply("GET", "/api/desktop/version", FakeReply::json(503, R"({"error":"down"})"));
    status = update_status(m_settings);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "update check returned HTTP 503");

    // The overall limit runs until the end of the body.
    m_fake.reply("GET", "/api/desktop/version",
                 FakeReply{.body = R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0"})",
                           .stall_after_head = true,
                           .stall_after_bytes = 10});
    m_settings.check_timeout = test::scaled(300ms);
    status = update_status(m_settings);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "invalid update response: error decoding response body");

    std::string closed_origin;
    {
        FakeService closed;
        closed_origin = closed.origin();
    }
    m_settings.origin = closed_origin;
    status = update_status(m_settings);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "update check failed: error sending request for url (" +
                                  closed_origin + "/api/desktop/version)");
    EXPECT_FALSE(m_slot.copy());
}

TEST_F(UpdateCheckTest, AFailedCheckKeepsTheLastSuccessfulStatus) {
    ASSERT_TRUE(check_with(R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0",)"
                           R"("linux":{"url":"https://h/a.deb","sha256":"dd"}})"));
    EXPECT_FALSE(check_with(R"({"latestVersion":"0.3.0"})"));
    m_fake.reply("GET", "/api/desktop/version", FakeReply::json(500, "{}"));
    EXPECT_FALSE(update_status(m_settings));
    auto kept = m_slot.copy();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->latest_version, "0.3.0");
    EXPECT_EQ(kept->sha256, "dd");
}

TEST(UpdateCheck, TheFakeServicePublishesItsPackage) {
    FakeService fake;
    test::FakeAccount account;
    account.latest_version = "0.3.0";
    fake.set_account(account);
    UpdateStatusSlot slot;
    UpdateSettings settings;
    settings.origin = fake.origin();
    settings.slot = &slot;
    auto status = update_status(settings);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->update_available);
    EXPECT_EQ(status->download_url, fake.origin() + test::fake_package_path("0.3.0"));
    EXPECT_EQ(status->sha256, test::fake_package_sha256());
}

} // namespace
} // namespace kavrel
