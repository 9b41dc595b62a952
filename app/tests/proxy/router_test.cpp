// Route matching of the gateway: literal paths, the one-segment parameter, 404 against 405.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "proxy/gateway.h"

namespace kavrel {
namespace {

using proxy::RouteMatch;

TEST(GatewayRouter, MatchesTheGatewayRoutes) {
    auto router = proxy::build_gateway_router(std::make_shared<const proxy::GatewayState>());
    struct Case {
        const char* method;
        const char* path;
        RouteMatch::Kind kind;
        const char* pattern; // of the route found
        const char* param;
    };
    using K = RouteMatch::Kind;
    const Case cases[] = {
        {"POST", "/claude-desktop", K::found, "/claude-desktop", ""},
        {"POST", "/claude-desktop/v1/messages", K::found, "/claude-desktop/v1/messages", ""},
        {"GET", "/claude-desktop/v1/models", K::found, "/claude-desktop/v1/models", ""},
        {"POST", "/v1/messages", K::found, "/v1/messages", ""},
        {"GET", "/v1/models", K::found, "/v1/models", ""},
        {"GET", "/v1beta/models", K::found, "/v1beta/models", ""},
        {"GET", "/v1beta/models/gemini-pro", K::found, "/v1beta/models/{action}", "gemini-pro"},
        {"POST", "/v1beta/models/gemini-pro:generateContent", K::found, "/v1beta/models/{action}",
         "gemini-pro:generateContent"},
        {"GET", "/v1beta/models/models%2Fgemini-pro", K::found, "/v1beta/models/{action}",
         "models/gemini-pro"},
        {"GET", "/v1beta/models/a%zzb", K::found, "/v1beta/models/{action}", "a%zzb"},

        {"GET", "/v1/messages", K::method_not_allowed, nullptr, nullptr},
        {"POST", "/v1/models", K::method_not_allowed, nullptr, nullptr},
        {"DELETE", "/v1beta/models/x", K::method_not_allowed, nullptr, nullptr},
        {"get", "/v1/models", K::method_not_allowed, nullptr, nullptr},

        {"GET", "/", K::not_found, nullptr, nullptr},
        {"GET", "/v1/models/", K::not_found, nullptr, nullptr},
        {"GET", "/v1beta/models/", K::not_found, nullptr, nullptr},
        {"GET", "/v1beta/models/a/b", K::not_found, nullptr, nullptr},
        {"POST", "/V1/messages", K::not_found, nullptr, nullptr},
        {"POST", "/claude-desktop/", K::not_found, nullptr, nullptr},

        {"GET", "/v1beta/models/%ff", K::bad_parameter, nullptr, nullptr},
        {"GET", "/v1beta/models/%c3%28", K::bad_parameter, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto match = proxy::match_route(router, c.method, c.path);
        EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.path;
        if (c.kind == K::found && match.route != nullptr) {
            EXPECT_EQ(match.route->pattern, c.pattern) << c.path;
            EXPECT_EQ(match.route->method, c.method) << c.path;
            EXPECT_EQ(match.param, c.param) << c.path;
        }
    }
}

TEST(GatewayRouter, DecodesUtf8Parameters) {
    auto router = proxy::build_gateway_router(std::make_shared<const proxy::GatewayState>());
    auto match = proxy::match_route(router, "GET", "/v1beta/models/%E6%A8%A1");
    EXPECT_EQ(match.kind, RouteMatch::Kind::found);
    EXPECT_EQ(match.param, "\xe6\xa8\xa1");
}

// The guard is the router's, applied to every route it holds: a route added without a thought
// for access control is still closed to a request without the gateway token.
TEST(GatewayRouter, GuardsEveryRoute) {
    auto router = proxy::build_gateway_router(std::make_shared<const proxy::GatewayState>());
    ASSERT_TRUE(router.guard);
    bool handler_ran = false;
    router.add("GET", "/added-later", [&](const proxy::GatewayRequest&) {
        handler_ran = true;
        return proxy::GatewayReply{};
    });
    for (const auto& route : router.routes) {
        proxy::GatewayRequest request{
            .method = route.method, .path = "/", .headers = {{"Host", "127.0.0.1:15721"}}};
        auto refusal = proxy::guard_head(router, request);
        ASSERT_TRUE(refusal) << route.pattern;
        EXPECT_EQ(refusal->status, 401) << route.pattern;
    }
    EXPECT_FALSE(handler_ran);
}

} // namespace
} // namespace kavrel
