// The small text helpers every module shares: UTF-8 decoding, validation and repair, Unicode white
// space, hex digits and percent-encoding.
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

// Whether every byte belongs to a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed subpart replaced by U+FFFD (as the Unicode standard
// recommends); valid text is returned unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Unicode's White_Space property (tab to carriage return, space, NEL, no-break space, the
// typographic spaces, line and paragraph separators, ideographic space).
bool is_unicode_space(char32_t code_point);

// The text without Unicode white space at its start, its end, or both. Bytes that are not valid
// UTF-8 count as text.
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

inline constexpr std::string_view HEX_DIGITS_LOWER = "0123456789abcdef";
inline constexpr std::string_view HEX_DIGITS_UPPER = "0123456789ABCDEF";

inline constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The byte with A-Z lowered; every other byte kept (the locale plays no part).
inline constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The text with A-Z lowered; every other byte kept.
inline std::string ascii_lower(std::string text) {
    for (char& c : text) {
        c = ascii_lower(c);
    }
    return text;
}

// Whether two texts are the same but for the case of A-Z (header names, digests, hosts).
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The value of one hex digit (either case), -1 for any other character.
int hex_value(char c);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);

// Appends "%XX" (upper-case digits), the percent-encoded form of one byte.
void append_percent_byte(std::string& out, unsigned char byte);

// The bytes of percent-encoded text: each "%" followed by two hex digits (either case) becomes
// that byte, and a "%" without them stays as written. The result may hold any byte (NUL, "/",
// invalid UTF-8): what to refuse is the caller's rule.
std::string percent_decode(std::string_view text);

// The same for one name or value of application/x-www-form-urlencoded text, where "+" is a space.
std::string form_decode(std::string_view text);

} // namespace kavrel
