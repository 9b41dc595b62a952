// Chat-completions answer → Gemini answer, and the usage counts.
#include "proxy/chat_response.h"

#include <gtest/gtest.h>

namespace kavrel::proxy {
namespace {

std::string translate_answer(std::string_view answer_json) {
    auto answer = parse_json(answer_json);
    EXPECT_TRUE(answer) << answer.error();
    return dump_compact(chat_to_gemini_response(answer.value_or(Json())));
}

constexpr const char* ZERO_USAGE =
    R"("usageMetadata":{"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0})";

TEST(ChatResponse, AnswerTable) {
    struct Case {
        const char* name;
        std::string answer;
        std::string gemini;
    };
    const std::string empty_candidate =
        R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"STOP"}],)" +
        std::string(ZERO_USAGE) + "}";
    const Case cases[] = {
        {"text with usage",
         R"({"id":"x","choices":[{"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],
             "usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":99}})",
         R"({"candidates":[{"content":{"parts":[{"text":"Hello"}],"role":"model"},"finishReason":"STOP"}],)"
         R"("usageMetadata":{"candidatesTokenCount":5,"promptTokenCount":10,"totalTokenCount":15}})"},
        {"tool calls with null content; tool_calls finish is STOP",
         R"({"choices":[{"message":{"content":null,"tool_calls":[
             {"id":"a","type":"function","function":{"name":"f","arguments":"{\"z\":1,\"a\":2}"}},
             {"function":{"name":"g","arguments":"[1,2]"}}]},"finish_reason":"tool_calls"}]})",
         R"({"candidates":[{"content":{"parts":[{"functionCall":{"args":{"a":2,"z":1},"name":"f"}},)"
         R"({"functionCall":{"args":[1,2],"name":"g"}}],"role":"model"},"finishReason":"STOP"}],)" +
             std::string(ZERO_USAGE) + "}"},
        {"unparsable, empty, missing and non-string arguments give an empty object; odd calls",
         R"({"choices":[{"message":{"content":"","tool_calls":[
             {"function":{"name":"a","arguments":"{\"x\":1} trailing"}},{"function":{"name":"b","arguments":""}},
             {"function":{"name":"c"}},{"function":{"name":"d","arguments":{"x":1}}},
             {"function":{"name":5,"arguments":"null"}},{"type":"function"},"junk"]},"finish_reason":"length"}]})",
         R"({"candidates":[{"content":{"parts":[{"functionCall":{"args":{},"name":"a"}},)"
         R"({"functionCall":{"args":{},"name":"b"}},{"functionCall":{"args":{},"name":"c"}},)"
         R"({"functionCall":{"args":{},"name":"d"}},{"functionCall":{"args":null,"name":""}},)"
         R"({"functionCall":{"args":{},"name":""}},{"functionCall":{"args":{},"name":""}}],"role":"model"},)"
         R"("finishReason":"MAX_TOKENS"}],)" +
             std::string(ZERO_USAGE) + "}"},
        {"content pieces array gives no text; only the first choice counts",
         R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]},"finish_reason":7},
                        {"message":{"content":"second"},"finish_reason":"length"}]})",
         empty_candidate},
        {"empty choices", R"({"choices":[]})", empty_candidate},
        {"no choices", R"({"usage":null})", empty_candidate},
        {"choice without message", R"({"choices":[{"finish_reason":null}]})", empty_candidate},
        {"not an object", R"("text")", empty_candidate},
        {"usage inside the message plays no part",
         R"({"choices":[{"message":{"content":"x","usage":{"prompt_tokens":3}}}]})",
         R"({"candidates":[{"content":{"parts":[{"text":"x"}],"role":"model"},"finishReason":"STOP"}],)" +
             std::string(ZERO_USAGE) + "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate_answer(c.answer), c.gemini) << c.name;
    }
}

TEST(ChatResponse, UsageEdgeValues) {
    struct Case {
        const char* usage;
        long long prompt;
        long long completion;
        long long total;
    };
    const Case cases[] = {
        {R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":50})", 1, 2, 3},
        {R"({"prompt_tokens":12.0,"completion_tokens":1e1})", 0, 0, 0},
        {R"({"prompt_tokens":10,"completion_tokens":-4})", 10, -4, 6},
        {R"({"prompt_tokens":9223372036854775807,"completion_tokens":0})", 9223372036854775807LL, 0,
         9223372036854775807LL},
        {R"({"prompt_tokens":9223372036854775808,"completion_tokens":18446744073709551616})", 0, 0,
         0},
        {R"({"prompt_tokens":"10","completion_tokens":null})", 0, 0, 0},
        // The total is held at the top of the range instead of wrapping to a negative count.
        {R"({"prompt_tokens":9223372036854775807,"completion_tokens":5})", 9223372036854775807LL, 5,
         9223372036854775807LL},
        {"[1,2]", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto usage = parse_json(c.usage);
        ASSERT_TRUE(usage) << c.usage;
        Json gemini = usage_to_gemini(&*usage);
        EXPECT_EQ(gemini["promptTokenCount"].get<long long>(), c.prompt) << c.usage;
        EXPECT_EQ(gemini["candidatesTokenCount"].get<long long>(), c.completion) << c.usage;
        EXPECT_EQ(gemini["totalTokenCount"].get<long long>(), c.total) << c.usage;
    }
    EXPECT_EQ(dump_compact(usage_to_gemini(nullptr)),
              R"({"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0})");
}

} // namespace
} // namespace kavrel::proxy
