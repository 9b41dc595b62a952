// A gateway of the test's own on a free loopback port, in a temporary home with a gateway token
// and an API key stored, pointed at a fake model API and a scriptable catalog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "proxy/gateway.h"
#include "support/fake_upstream.h"
#include "support/raw_http.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel::test {

inline constexpr const char* TEST_GATEWAY_TOKEN = "qtx_test-token-0123456789";
inline constexpr const char* TEST_API_KEY = "kv-test-api-key";

// The gateway's own time limits (for a request head, an idle connection, the drain of a refused
// body, the service's connection and reads) times the scale, so that on a busy machine they keep
// their distance from the tests' waits and from the pace of the tests' clients. A test of one of
// these limits sets it afterwards.
inline void scale_limits(proxy::GatewaySettings& settings) {
    settings.connect_timeout = scaled(settings.connect_timeout);
    settings.read_timeout = scaled(settings.read_timeout);
    settings.server.head_timeout = scaled(settings.server.head_timeout);
    settings.server.idle_timeout = scaled(settings.server.idle_timeout);
    settings.server.linger_time = scaled(settings.server.linger_time);
    settings.server.linger_quiet = scaled(settings.server.linger_quiet);
}

class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(credential_set(CRED_GATEWAY_TOKEN, TEST_GATEWAY_TOKEN));
        ASSERT_TRUE(credential_set(CRED_API_KEY, TEST_API_KEY));
        proxy::GatewaySettings settings;
        settings.port = 0;
        settings.upstream_origin = upstream.origin();
        settings.fetch_catalog = [this]() -> Result<std::vector<CatalogModel>> {
            ++catalog_requests;
            if (!catalog_error.empty()) {
                return fail(catalog_error);
            }
            return catalog;
        };
        scale_limits(settings);
        adjust(settings);
        cell = std::make_unique<proxy::GatewayCell>(std::move(settings));
        auto started = proxy::ensure_gateway_started(*cell);
        ASSERT_TRUE(started) << started.error();
        port = *started;
    }

    // Lets a test change the settings before the start.
    virtual void adjust(proxy::GatewaySettings&) {}

    // Headers that pass the guard.
    static std::vector<std::pair<std::string, std::string>>
    admitted(std::vector<std::pair<std::string, std::string>> extra = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Host", "127.0.0.1:15721"},
            {"Authorization", std::string("Bearer ") + TEST_GATEWAY_TOKEN}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return headers;
    }

    // Until connections opened before now have been silent longer than the server counts them as
    // fresh (`ServerOptions::fresh_connection`, here `fresh` times the scale).
    static bool outlast_fresh(std::chrono::milliseconds fresh) {
        const auto older =
            std::chrono::steady_clock::now() + scaled(fresh) + std::chrono::milliseconds(100);
        return wait_until([&] { return std::chrono::steady_clock::now() > older; },
                          scaled(fresh) + std::chrono::seconds(1));
    }

    RawReply call(std::string_view method, std::string_view target,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view body = {}) {
        return raw_exchange(port, raw_request(method, target, headers, body));
    }

    TempHome home;
    FakeUpstream upstream;
    std::vector<CatalogModel> catalog;
    std::string catalog_error;
    std::atomic<int> catalog_requests{0};
    std::unique_ptr<proxy::GatewayCell> cell;
    std::uint16_t port = 0;
};

} // namespace kavrel::test
