// The gateway's model lists, served from a scripted catalog.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "proxy/gateway_fixture.h"
#include "proxy/model_lists.h"

namespace kavrel {
namespace {

// Builds a catalog entry from an id, a display name and the protocols it is offered over, the only
// three fields these tests set.
CatalogModel model(std::string id, std::string name, std::vector<std::string> protocols) {
    CatalogModel m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.protocols = std::move(protocols);
    return m;
}

class ModelLists : public test::GatewayFixture {
protected:
    // The mix tests exact protocol matching. "wrong-case" lists "Gemini", " gemini" and
    // "Anthropic", which differ only by case or a leading space, so the expectations below leave
    // it out of both lists. The name of "both" holds quotes, to check that JSON output escapes
    // them.
    void use_mixed_catalog() {
        catalog = {
            model("claude-sonnet", "Claude Sonnet", {"anthropic"}),
            model("gemini-pro", "Gemini Pro", {"gemini", "openai-chat"}),
            model("both", "Both \"quoted\"", {"openai-chat", "gemini", "anthropic"}),
            model("wrong-case", "Wrong case", {"Gemini", " gemini", "Anthropic"}),
            model("claude-haiku", "Claude Haiku", {"anthropic"}),
        };
    }
};

TEST_F(ModelLists, AnthropicListKeepsCatalogOrder) {
    use_mixed_catalog();
    // Both routes give the same Anthropic-style list, and each call fetches the catalog again, so
    // catalog_requests ends at 2.
    for (const char* route : {"/v1/models", "/claude-desktop/v1/models"}) {
        auto reply = call("GET", route, admitted());
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        // first_id and last_id come from the first and last entries kept, in catalog order. Here
        // that is claude-sonnet and claude-haiku, with "both" between them; gemini-pro and
        // wrong-case are dropped.
        EXPECT_EQ(reply.body,
                  R"({"data":[)"
                  R"({"display_name":"Claude Sonnet","id":"claude-sonnet","type":"model"},)"
                  R"({"display_name":"Both \"quoted\"","id":"both","type":"model"},)"
                  R"({"display_name":"Claude Haiku","id":"claude-haiku","type":"model"}],)"
                  R"("first_id":"claude-sonnet","has_more":false,"last_id":"claude-haiku"})")
            << route;
    }
    EXPECT_EQ(catalog_requests, 2);
}

TEST_F(ModelLists, GeminiListKeepsCatalogOrder) {
    use_mixed_catalog();
    auto reply = call("GET", "/v1beta/models", admitted());
    EXPECT_EQ(reply.status, 200);
    // Every Gemini entry carries the same three methods, and its name is the catalog id with
    // "models/" in front.
    const std::string methods =
        R"("supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"])";
    EXPECT_EQ(reply.body, R"({"models":[)"
                          R"({"displayName":"Gemini Pro","name":"models/gemini-pro",)" +
                              methods +
                              R"(},{"displayName":"Both \"quoted\"","name":"models/both",)" +
                              methods + "}]}");
}

// With no entry offered over a protocol, both lists still answer 200; the Anthropic one then gives
// null for first_id and last_id.
TEST_F(ModelLists, EmptyListsWhenNothingIsOfferedOverTheProtocol) {
    catalog = {model("only-chat", "Chat", {"openai-chat"})};
    auto anthropic = call("GET", "/v1/models", admitted());
    EXPECT_EQ(anthropic.status, 200);
    EXPECT_EQ(anthropic.body, R"({"data":[],"first_id":null,"has_more":false,"last_id":null})");
    auto gemini = call("GET", "/v1beta/models", admitted());
    EXPECT_EQ(gemini.status, 200);
    EXPECT_EQ(gemini.body, R"({"models":[]})");

    // After the catalog is replaced, a single entry is both first_id and last_id.
    catalog = {model("one", "One", {"anthropic"})};
    EXPECT_EQ(call("GET", "/v1/models", admitted()).body,
              R"({"data":[{"display_name":"One","id":"one","type":"model"}],)"
              R"("first_id":"one","has_more":false,"last_id":"one"})");
}

TEST_F(ModelLists, SingleGeminiModelByIdWithOrWithoutPrefix) {
    use_mixed_catalog();
    // A model of the same id offered only over another protocol comes first and is passed over.
    catalog.insert(catalog.begin(), model("both", "Anthropic only", {"anthropic"}));
    // The lookup passes over the inserted Anthropic-only "both" and returns the later entry
    // offered over gemini. It also accepts one leading "models/", sent here encoded as %2F.
    const std::string expected =
        R"({"displayName":"Both \"quoted\"","name":"models/both",)"
        R"("supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"]})";
    for (const char* route : {"/v1beta/models/both", "/v1beta/models/models%2Fboth"}) {
        auto reply = call("GET", route, admitted());
        EXPECT_EQ(reply.status, 200) << route;
        EXPECT_EQ(reply.body, expected) << route;
    }
    // claude-sonnet is not offered over gemini, ids match with case, and a doubled "models/"
    // prefix is not stripped twice, so each of these is 404.
    for (const char* route : {"/v1beta/models/claude-sonnet", "/v1beta/models/GEMINI-PRO",
                              "/v1beta/models/models%2Fmodels%2Fboth"}) {
        auto reply = call("GET", route, admitted());
        EXPECT_EQ(reply.status, 404) << route;
        EXPECT_EQ(reply.body, R"({"error":{"message":"unknown Gemini model"}})") << route;
    }
}

// The catalog's error text becomes the message of a 502, on list and single-model routes alike.
TEST_F(ModelLists, CatalogFailureGives502WithItsText) {
    catalog_error = "not signed in; please sign in again";
    for (const char* route : {"/v1/models", "/v1beta/models", "/v1beta/models/gemini-pro"}) {
        auto reply = call("GET", route, admitted());
        EXPECT_EQ(reply.status, 502) << route;
        EXPECT_EQ(reply.body, R"({"error":{"message":"not signed in; please sign in again"}})")
            << route;
    }
}

TEST_F(ModelLists, GuardSeesHeadersAsSentOnTheWire) {
    use_mixed_catalog();
    // A non-ASCII Authorization value counts as absent; the api-key header still admits.
    auto admitted_by_key =
        call("GET", "/v1beta/models",
             {{"host", "LocalHost:15721"},
              {"Authorization", std::string("Bearer ") + test::TEST_GATEWAY_TOKEN + "\x80"},
              {"X-Goog-Api-Key", test::TEST_GATEWAY_TOKEN}});
    EXPECT_EQ(admitted_by_key.status, 200);
    // This request has no api-key header, and its bearer value holds a non-ASCII byte, so it is
    // refused with 401 before the catalog is asked. Only the first request counts toward
    // catalog_requests.
    auto refused = call("GET", "/v1beta/models",
                        {{"Host", "localhost"},
                         {"Authorization", std::string("Bearer \xff") + test::TEST_GATEWAY_TOKEN}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(catalog_requests, 1);
}

// A request with no credential gets 401, and an Origin of "null" gets 403. After logout(), even
// admitted headers get 401. None of these reach the catalog, so catalog_requests stays 0.
TEST_F(ModelLists, GuardRefusesBeforeAnyCatalogRequest) {
    use_mixed_catalog();
    for (const char* route : {"/v1/models", "/v1beta/models", "/v1beta/models/gemini-pro"}) {
        EXPECT_EQ(call("GET", route, {{"Host", "localhost"}}).status, 401) << route;
        EXPECT_EQ(call("GET", route, admitted({{"Origin", "null"}})).status, 403) << route;
    }
    logout();
    EXPECT_EQ(call("GET", "/v1/models", admitted()).status, 401);
    EXPECT_EQ(catalog_requests, 0);
}

// The filter functions are called directly on a plain vector, without the gateway. "anthropic "
// with a trailing space and "GEMINI" do not match, so c is in neither list.
TEST(ModelEntries, FilterByExactProtocol) {
    std::vector<CatalogModel> models = {model("a", "A", {"anthropic"}), model("b", "B", {"gemini"}),
                                        model("c", "C", {"anthropic ", "GEMINI"})};
    auto anthropic = proxy::anthropic_model_entries(models);
    ASSERT_EQ(anthropic.size(), 1u);
    EXPECT_EQ(anthropic[0]["id"], "a");
    auto gemini = proxy::gemini_model_entries(models);
    ASSERT_EQ(gemini.size(), 1u);
    EXPECT_EQ(gemini[0]["name"], "models/b");
}

} // namespace
} // namespace kavrel
