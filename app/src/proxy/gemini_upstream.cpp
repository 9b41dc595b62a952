// The Gemini routes' action names, token count and chat request body.
#include "proxy/gemini_upstream.h"

#include <map>
#include <optional>

#include "proxy/gemini_request.h"

namespace kavrel::proxy {

std::optional<GeminiAction> split_gemini_action(std::string_view action) {
    // Model ids may hold colons themselves ("qwen3-coder:480b"); method names never do.
    std::size_t colon = action.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return GeminiAction{std::string(action.substr(0, colon)),
                        std::string(action.substr(colon + 1))};
}

namespace {

std::uint64_t characters(std::string_view text) {
    std::uint64_t count = 0;
    for (char c : text) {
        // Every byte but a UTF-8 continuation byte starts a character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The characters of the value at the reader's position once written compactly. The document has
// been read through once already, so it is known to be valid and within the nesting limit.
Result<std::uint64_t> compact_characters(JsonReader& reader) {
    reader.skip_whitespace();
    const int open = reader.peek();
    if (open != '{' && open != '[') {
        // A scalar: written exactly as the parsed value would be.
        auto value = reader.parse_value();
        if (!value) {
            return fail(value.error());
        }
        return characters(dump_compact(*value));
    }
    reader.advance();
    const char close = open == '{' ? '}' : ']';
    // An object's members by name, each with its written size: a repeated name keeps its last
    // value, as the parsed value does.
    std::map<std::string, std::uint64_t> members;
    std::uint64_t items = 0;
    std::uint64_t total = 2;
    reader.skip_whitespace();
    if (reader.peek() == close) {
        reader.advance();
        return total;
    }
    for (;;) {
        std::optional<std::string> name;
        if (open == '{') {
            auto key = reader.parse_string();
            if (!key) {
                return fail(key.error());
            }
            name = std::move(*key);
            reader.skip_whitespace();
            reader.advance(); // the colon
        }
        auto size = compact_characters(reader);
        if (!size) {
            return size;
        }
        if (name) {
            members[std::move(*name)] = *size;
        } else {
            total += *size;
            ++items;
        }
        reader.skip_whitespace();
        const int next = reader.peek();
        reader.advance();
        if (next != ',') {
            break;
        }
    }
    for (const auto& [name, size] : members) {
        // "name":value
        total += characters(dump_compact(Json(name))) + 1 + size;
        ++items;
    }
    return total + (items - 1); // the commas
}

} // namespace

Result<std::uint64_t> count_gemini_tokens(std::string_view body) {
    // First the whole check, with the reader's own error texts; then the count.
    JsonReader check(body);
    if (auto valid = check.skip_value(); !valid) {
        return fail(valid.error());
    }
    if (auto end = check.expect_end(); !end) {
        return fail(end.error());
    }
    JsonReader reader(body);
    auto count = compact_characters(reader);
    if (!count) {
        return count;
    }
    std::uint64_t tokens = (*count + 3) / 4;
    return tokens == 0 ? 1 : tokens;
}

Result<std::string> chat_request_body(std::string_view gemini_request, std::string_view model,
                                      bool stream) {
    return gemini_to_chat_body(gemini_request, model, stream);
}

} // namespace kavrel::proxy
