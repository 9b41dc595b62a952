// Chat-completions answer → Gemini answer. Only the first choice, its message text and tool calls,
// its finish reason and the top-level usage are read; ids, model names and further choices are
// dropped.
#include "proxy/chat_response.h"

#include <cstdint>
#include <limits>
#include <string>

namespace kavrel::proxy {
namespace {

// A token count: a JSON integer that fits a signed 64-bit number, else 0 (fractions, exponents,
// huge values and non-numbers all count as 0).
std::int64_t token_count(const Json& usage, const char* key) {
    // A missing count is 0.
    auto it = usage.find(key);
    if (it == usage.end()) {
        return 0;
    }
    // An unsigned value above the signed maximum, such as 2^63, becomes 0 rather than wrapping to
    // a negative count.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    // Negative integers pass through as they are. Floats such as 12.0 fail both tests and give 0.
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    return 0;
}

// The sum of two counts, held at the ends of the 64-bit range rather than wrapping around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // An overflow needs both operands to have the same sign, so the sign of `a` picks the end. For
    // example, the maximum plus 1 stays at the maximum.
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

} // namespace

// A null or non-object usage gives three zeros. Otherwise the total is the saturated sum, for
// example 10 prompt and 5 completion tokens give 15.
Json usage_to_gemini(const Json* usage) {
    std::int64_t prompt = 0;
    std::int64_t completion = 0;
    if (usage != nullptr && usage->is_object()) {
        prompt = token_count(*usage, "prompt_tokens");
        completion = token_count(*usage, "completion_tokens");
    }
    return {{"promptTokenCount", prompt},
            {"candidatesTokenCount", completion},
            {"totalTokenCount", saturating_add(prompt, completion)}};
}

Json parse_tool_arguments(std::string_view arguments) {
    // Arguments that are not valid JSON become an empty object rather than failing the whole
    // answer. Valid JSON that is not an object, such as "3", is passed on as parsed.
    auto parsed = parse_json(arguments);
    return parsed ? std::move(*parsed) : Json::object();
}

const char* gemini_finish_reason(const std::string* finish_reason) {
    // Only "length" becomes MAX_TOKENS. A missing reason, "tool_calls" or any other value gives
    // STOP.
    return finish_reason != nullptr && *finish_reason == "length" ? "MAX_TOKENS" : "STOP";
}

Json chat_to_gemini_response(const Json& answer) {
    Json parts = Json::array();
    const std::string* finish_reason = nullptr;
    const Json* usage = nullptr;
    if (answer.is_object()) {
        auto choices = answer.find("choices");
        // A missing or empty choices array still yields one candidate, with no parts.
        if (choices != answer.end() && choices->is_array() && !choices->empty()) {
            const Json& choice = choices->front();
            const Json* message = nullptr;
            if (choice.is_object()) {
                auto message_it = choice.find("message");
                if (message_it != choice.end()) {
                    message = &*message_it;
                }
                auto reason = choice.find("finish_reason");
                if (reason != choice.end() && reason->is_string()) {
                    finish_reason = &reason->get_ref<const std::string&>();
                }
            }
            if (message != nullptr && message->is_object()) {
                auto content = message->find("content");
                // Null or empty content adds no text part, as in an answer that only calls tools.
                // Any text part comes before the function calls.
                if (content != message->end() && content->is_string() &&
                    !content->get_ref<const std::string&>().empty()) {
                    parts.push_back({{"text", *content}});
                }
                auto calls = message->find("tool_calls");
                if (calls != message->end() && calls->is_array()) {
                    // Every entry yields a functionCall part, in order. A malformed one gets the
                    // name "" and args {} instead of being dropped.
                    for (const auto& call : *calls) {
                        std::string name;
                        Json args = Json::object();
                        if (call.is_object()) {
                            auto function = call.find("function");
                            if (function != call.end() && function->is_object()) {
                                auto name_it = function->find("name");
                                if (name_it != function->end() && name_it->is_string()) {
                                    name = name_it->get_ref<const std::string&>();
                                }
                                auto arguments = function->find("arguments");
                                if (arguments != function->end() && arguments->is_string()) {
                                    args = parse_tool_arguments(
                                        arguments->get_ref<const std::string&>());
                                }
                            }
                        }
                        parts.push_back({{"functionCall",
                                          {{"name", std::move(name)}, {"args", std::move(args)}}}});
                    }
                }
            }
        }
        // Usage is read even when there are no choices.
        auto usage_it = answer.find("usage");
        if (usage_it != answer.end()) {
            usage = &*usage_it;
        }
    }
    // The answer always holds exactly one candidate, with the role "model".
    Json candidate = {{"content", {{"parts", std::move(parts)}, {"role", "model"}}},
                      {"finishReason", gemini_finish_reason(finish_reason)}};
    return {{"candidates", Json::array({std::move(candidate)})},
            {"usageMetadata", usage_to_gemini(usage)}};
}

} // namespace kavrel::proxy
