// Small UTF-8 helpers shared by the readers and translators.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel {

// Appends the UTF-8 form of one code point (the caller has checked it is a scalar value).
void append_utf8(std::string& out, char32_t code_point);

// One code point decoded from UTF-8; `length` 0 when the bytes there are not valid UTF-8
// (overlong forms, surrogates and truncated sequences included).
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};
CodePoint decode_utf8(std::string_view text, std::size_t at);

// Unicode's White_Space property (tab to carriage return, space, NEL, no-break space, the
// typographic spaces, line and paragraph separators, ideographic space).
bool is_unicode_space(char32_t code_point);

// The text without Unicode white space at its start, its end, or both. Bytes that are not valid
// UTF-8 count as text.
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

} // namespace kavrel
