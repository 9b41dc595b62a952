// A refusal of the device token that arrives after a newer sign-in stored another token must not
// sign that newer session out: only the refused token's credentials go.
#include <gtest/gtest.h>

#include "auth/account.h"
#include "auth/credentials.h"
#include "service_fixture.h"

namespace kavrel {
namespace {

// Adds a route handler that swaps in a newer session while the request is still being answered.
// That way the refusal reaches the client only after its token has already been replaced in the
// store.
class LateRefusal : public ServiceTest {
protected:
    // The route answers `status`, but only after a newer sign-in has stored its credentials.
    void refuse_after_newer_sign_in(const std::string& method, const std::string& path,
                                    int status) {
        m_fake.route(method, path, [status](const test::FakeRequest&) {
            // Imitates a newer sign-in: a new token and email are written, and the key and gateway
            // token are removed, leaving the store as a fresh sign-in leaves it.
            EXPECT_TRUE(credential_update([](CredentialMap& map) {
                map[CRED_DEVICE_TOKEN] = "newer-token";
                map[CRED_DEVICE_EMAIL] = "newer@example.com";
                map.erase(CRED_API_KEY);
                map.erase(CRED_GATEWAY_TOKEN);
                return true;
            }));
            return test::FakeReply::json(status, R"({"error":"token revoked"})");
        });
    }

    // This is the exact map that load_credentials must return afterwards. Any extra entry means
    // the old session left something behind; any missing entry means the newer session was signed
    // out.
    static CredentialMap newer_session() {
        return {{CRED_DEVICE_EMAIL, "newer@example.com"}, {CRED_DEVICE_TOKEN, "newer-token"}};
    }
};

TEST_F(LateRefusal, SessionCheckKeepsANewerSignIn) {
    // Both 401 and 403 count as a refusal. store_all and a fresh route reset the store and the
    // handler for each status.
    for (int status : {401, 403}) {
        store_all();
        refuse_after_newer_sign_in("GET", "/api/desktop/devices", status);
        SessionInfo info = session_info(m_settings);
        // The session check reports signed out for the refused request, yet the newer session's
        // credentials stay stored.
        EXPECT_FALSE(info.logged_in);
        EXPECT_EQ(load_credentials(), newer_session()) << status;
    }
}

TEST_F(LateRefusal, KeyProvisioningKeepsANewerSignIn) {
    store_all();
    refuse_after_newer_sign_in("POST", "/api/desktop/keys/ensure", 401);
    auto key = provision_key(m_settings);
    ASSERT_FALSE(key);
    // The error text carries the service's error message after the provisioning prefix.
    EXPECT_EQ(key.error(), "could not provision API key: token revoked");
    EXPECT_EQ(load_credentials(), newer_session());
}

TEST_F(LateRefusal, KeyForAnOlderSessionIsNotStoredBesideANewerSignIn) {
    store_all();
    // The service accepts and returns a key, but the stored account changes while the request is
    // in flight. The client must notice the change and refuse to store the key beside the newer
    // token.
    m_fake.route("POST", "/api/desktop/keys/ensure", [](const test::FakeRequest&) {
        EXPECT_TRUE(credential_update([](CredentialMap& map) {
            map[CRED_DEVICE_TOKEN] = "newer-token";
            map[CRED_DEVICE_EMAIL] = "newer@example.com";
            map.erase(CRED_API_KEY);
            map.erase(CRED_GATEWAY_TOKEN);
            return true;
        }));
        return test::FakeReply::json(
            200, R"({"key":"sk-old-account","keyMasked":"sk-****","keyType":"default",)"
                 R"("created":true,"spendLimit":{"enabled":false,"spentUsd":0,"reached":false}})");
    });
    auto key = provision_key(m_settings);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "the account changed while the API key was requested; please try again");
    EXPECT_EQ(load_credentials(), newer_session()) << "the old account's key must not be stored";
}

TEST_F(LateRefusal, ARefusalOfTheStoredTokenStillSignsOut) {
    store_all();
    // This is the control case: with no newer sign-in, a refusal of the stored token clears all
    // four credentials, so stored() lists none.
    m_fake.reply("GET", "/api/desktop/devices", test::FakeReply::json(401, "{}"));
    EXPECT_FALSE(session_info(m_settings).logged_in);
    EXPECT_EQ(stored(), "");
}

} // namespace
} // namespace kavrel
