// The small text helpers every module shares: UTF-8, hex digits and percent-encoding.
#include "lib/utf8.h"

namespace kavrel {

// The byte count follows the code point's range: 1 below 0x80, 2 below 0x800, 3 below 0x10000,
// else 4. For U+00E9: 0xE9 >> 6 = 3 gives 0xC3, and 0xE9 & 0x3F = 0x29 gives 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// One sequence at `i`: its code point and length when valid (length 0 otherwise), and the length
// of its maximal well-formed prefix (at least 1), which to_valid_utf8 replaces as one unit.
struct Scan {
    CodePoint code_point;
    // Starts at 1 so that an invalid lead byte (the bare `return {}`) is replaced on its own.
    std::size_t prefix = 1;
};

// Requires i < text.size(); only continuation bytes are checked against the end.
Scan scan_utf8(std::string_view text, std::size_t i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        return {{b0, 1}, 1};
    }
    std::size_t length;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall through to
    // invalid.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        // After 0xE0 the second byte must be at least 0xA0, which refuses overlong three-byte
        // forms. After 0xED it must be at most 0x9F, which refuses the surrogates U+D800 to
        // U+DFFF.
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        // After 0xF0 the second byte must be at least 0x90 (no overlong forms). After 0xF4 it must
        // be at most 0x8F, which keeps values at or below U+10FFFF. Leads from 0xF5 up are
        // invalid.
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A truncated sequence: the prefix is the lead plus the continuations that were valid so
        // far. For "\xE2\x82" at the end, the prefix is 2.
        if (i + k >= text.size()) {
            return {{}, k};
        }
        auto b = static_cast<unsigned char>(text[i + k]);
        // Only the second byte has a narrowed range; every later one must be 0x80 to 0xBF.
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            return {{}, k};
        }
        value = (value << 6) | (b & 0x3F);
    }
    // For "\xE2\x82\xAC": value starts at 2, then (2 << 6) | 2 = 130, then (130 << 6) | 0x2C =
    // 0x20AC.
    return {{value, length}, length};
}

} // namespace

CodePoint decode_utf8(std::string_view text, std::size_t i) {
    return scan_utf8(text, i).code_point;
}

// Stops at the first invalid sequence; empty text is valid.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = decode_utf8(text, i).length;
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Each ill-formed prefix becomes one U+FFFD, and scanning resumes after it. For "\xE2\x82A" the
// two bytes give one replacement, then "A" is copied.
std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Scan scan = scan_utf8(bytes, i);
        if (scan.code_point.length != 0) {
            out.append(bytes.substr(i, scan.code_point.length));
        } else {
            out.append(replacement);
        }
        i += scan.prefix;
    }
    return out;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// An invalid byte ends the trimming, just as a character that is not white space does.
std::string_view trim_unicode_space_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        CodePoint cp = decode_utf8(text, i);
        if (cp.length == 0 || !is_unicode_space(cp.value)) {
            break;
        }
        i += cp.length;
    }
    return text.substr(i);
}

std::string_view trim_unicode_space_end(std::string_view text) {
    // Walk forward, remembering where the last code point that is not white space ended.
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        CodePoint cp = decode_utf8(text, i);
        // An invalid byte is kept as text, so `end` moves past it and the walk steps one byte.
        if (cp.length == 0) {
            end = ++i;
            continue;
        }
        i += cp.length;
        if (!is_unicode_space(cp.value)) {
            end = i;
        }
    }
    return text.substr(0, end);
}

// Trimming the start first means the forward walk of the end trim scans less.
std::string_view trim_unicode_space(std::string_view text) {
    return trim_unicode_space_end(trim_unicode_space_start(text));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One byte gives two digits, high nibble first: "\x1F" gives "1f".
std::string hex_lower(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(HEX_DIGITS_LOWER[c >> 4]);
        out.push_back(HEX_DIGITS_LOWER[c & 15]);
    }
    return out;
}

void append_percent_byte(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(HEX_DIGITS_UPPER[byte >> 4]);
    out.push_back(HEX_DIGITS_UPPER[byte & 15]);
}

namespace {

// Decoded bytes are never read again, so "%%41" gives "%A". An escape with a non-hex digit, as in
// "%zz", is copied as written.
std::string decode_escapes(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        int high = -1;
        int low = -1;
        // The escape needs two more bytes: "%41" at the end of the text still decodes, and a
        // trailing "%4" stays.
        if (c == '%' && i + 2 < text.size()) {
            high = hex_value(text[i + 1]);
            low = hex_value(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            // "+" becomes a space only in form mode. An escaped "%2B" gives "+", because it took
            // the decoding branch.
            out.push_back(c == '+' && plus_is_space ? ' ' : c);
        }
    }
    return out;
}

} // namespace

std::string percent_decode(std::string_view text) {
    return decode_escapes(text, false);
}

std::string form_decode(std::string_view text) {
    return decode_escapes(text, true);
}

} // namespace kavrel
