// The Gemini routes' action split and local token count.
#include "proxy/gemini_upstream.h"

#include <gtest/gtest.h>

namespace kavrel::proxy {
namespace {

TEST(GeminiUpstream, ActionSplitAndTokenCount) {
    struct Split {
        const char* action;
        const char* model;
        const char* method;
    };
    // The method follows the last colon: model ids may hold colons of their own.
    const Split splits[] = {
        {"gemini-2.5-pro:countTokens", "gemini-2.5-pro", "countTokens"},
        {"qwen3-coder:480b:streamGenerateContent", "qwen3-coder:480b", "streamGenerateContent"},
        {"gemini-2.5-pro:countTokens:x", "gemini-2.5-pro:countTokens", "x"},
        {":generateContent", "", "generateContent"},
        {"m:", "m", ""},
    };
    for (const auto& s : splits) {
        auto action = split_gemini_action(s.action);
        ASSERT_TRUE(action) << s.action;
        EXPECT_EQ(action->model, s.model) << s.action;
        EXPECT_EQ(action->method, s.method) << s.action;
    }
    EXPECT_FALSE(split_gemini_action("gemini-2.5-pro"));

    struct Case {
        const char* body;
        std::uint64_t tokens;
    };
    const Case cases[] = {
        {R"({"a":"1234567"})", 4},           // 15 characters
        {R"({"a":"12345678"})", 4},          // 16
        {R"({"a":"123456789"})", 5},         // 17
        {"7", 1},                            // 1
        {R"({ "b" : 1,  "a" : [ 1 ] })", 4}, // {"a":[1],"b":1}: 15 once compact and sorted
        {R"({"a":"ééééééé"})", 4},           // a character outside ASCII counts as one
        {R"("")", 1},
    };
    for (const auto& c : cases) {
        auto body = parse_json(c.body);
        ASSERT_TRUE(body) << c.body;
        EXPECT_EQ(count_gemini_tokens(*body), c.tokens) << c.body;
    }
}

} // namespace
} // namespace kavrel::proxy
