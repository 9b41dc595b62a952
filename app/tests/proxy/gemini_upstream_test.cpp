// The Gemini routes' action split and local token count.
#include "proxy/gemini_upstream.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "lib/json.h"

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
        EXPECT_EQ(count_gemini_tokens(c.body), c.tokens) << c.body;
    }
}

// The count reads the text without building the value, yet must come to what writing the parsed
// value compactly gives: repeated names (the last one stays), escapes written another way,
// numbers in other spellings, bytes that are not UTF-8, nesting.
TEST(GeminiTokens, CountFromTheTextMatchesTheWrittenValue) {
    const char* bodies[] = {
        R"({"a":1,"a":"a much longer value","b":2})",
        R"({"a":"a much longer value","a":1})",
        R"({"x":{"k":[1,2],"k":{}},"x":[{"k":1,"k":22}]})",
        R"(["\u0041\/\u00e9", "tab\there", "\ud83d\ude00", "\u0001"])",
        R"([1.0, 1e2, -0, 0.5e-3, 12345678901234567890, 123456789012345678901234, -1E+2])",
        R"([true, false, null, [], {}, [[]], {"":{}}])",
        "{\"bad\":\"\xff\xfe\"}",
        "  \n\t[ 1 , 2 ]  \n",
        R"({"contents":[{"role":"user","parts":[{"text":"hello"}]}]})",
    };
    for (const char* body : bodies) {
        auto parsed = parse_json(body);
        if (!parsed) {
            // The reader refuses it: so must the count, with the same text.
            EXPECT_EQ(count_gemini_tokens(body), std::unexpected(parsed.error())) << body;
            continue;
        }
        std::uint64_t characters = 0;
        for (char c : dump_compact(*parsed)) {
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }
        EXPECT_EQ(count_gemini_tokens(body), std::max<std::uint64_t>(1, (characters + 3) / 4))
            << body;
    }
}

TEST(GeminiTokens, BodiesThatAreNotOneDocumentGiveTheReadersText) {
    for (const char* body : {"", "{", R"({"a":1,})", "[1] [2]", R"({"a" 1})", "[1,,2]", "nul"}) {
        auto parsed = parse_json(body);
        ASSERT_FALSE(parsed) << body;
        EXPECT_EQ(count_gemini_tokens(body), std::unexpected(parsed.error())) << body;
    }
    std::string deep(JSON_MAX_DEPTH + 1, '[');
    deep += std::string(JSON_MAX_DEPTH + 1, ']');
    EXPECT_EQ(count_gemini_tokens(deep), std::unexpected(parse_json(deep).error()));
}

} // namespace
} // namespace kavrel::proxy
