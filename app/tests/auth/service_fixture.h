// Shared fixture of the service client tests: a temporary home for the credential store and the
// fake service on loopback, with settings that point the client at it.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "auth/service_client.h"
#include "support/fake_service.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {

class ServiceTest : public ::testing::Test {
protected:
    test::TempHome m_home;
    test::FakeService m_fake;
    ServiceSettings m_settings{m_fake.origin(), test::scaled(std::chrono::seconds(10)),
                               std::nullopt};

    // Stores the four credentials as a signed-in device with a provisioned key has them.
    void store_all() {
        ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "device-token-1"));
        ASSERT_TRUE(credential_set(CRED_DEVICE_EMAIL, "user@example.com"));
        ASSERT_TRUE(credential_set(CRED_API_KEY, "kv-test-0123456789abcdef"));
        ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, "qtx_gateway"));
    }

    // Which of the four credentials are stored.
    static std::string stored() {
        std::string out;
        for (const char* key :
             {CRED_DEVICE_TOKEN, CRED_DEVICE_EMAIL, CRED_API_KEY, CRED_GATEWAY_TOKEN}) {
            if (credential_get(key)) {
                out += out.empty() ? key : std::string(",") + key;
            }
        }
        return out;
    }

    static constexpr const char* ALL = "device-token,device-email,api-key,gateway-token";

    // A loopback port where nothing listens.
    static std::string unreachable_origin() {
        std::uint16_t port;
        {
            test::FakeService closed;
            port = closed.port();
        }
        return "http://127.0.0.1:" + std::to_string(port);
    }
};

} // namespace kavrel
