// Strict JSON with byte-order-mark handling, our own JSON5 reader (which also reads JSON with
// comments), and the pretty writer.
//
// The JSON5 reader is hand-written rather than taken from a library because it must refuse what
// plain JSON cannot hold instead of quietly changing it, and because its errors must never quote
// the file (agent files hold API keys).
#include "config/json_document.h"

#include "lib/text_position.h"
#include "lib/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace kavrel {
namespace {

constexpr std::string_view JSON_BOM = "\xEF\xBB\xBF";

// JSON5 white space: the ECMAScript WhiteSpace and LineTerminator code points.
bool is_json5_space(std::uint32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_line_terminator(std::uint32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029;
}

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

#include "config/json5_identifier_table.inc"

bool in_ranges(std::span<const CodePointRange> ranges, std::uint32_t cp) {
    auto it = std::upper_bound(
        ranges.begin(), ranges.end(), cp,
        [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
    return it != ranges.begin() && cp <= std::prev(it)->last;
}

// Identifier characters as ECMAScript 5.1 has them, which JSON5 readers follow: letters, letter
// numbers, "$" and "_" start one; combining marks, digits, connector punctuation, ZWNJ and ZWJ
// may follow. Symbols and punctuation (a copyright sign, a currency sign) are neither.
bool is_identifier_start(std::uint32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_';
    }
    return in_ranges(IDENTIFIER_START, cp);
}

bool is_identifier_part(std::uint32_t cp) {
    if (cp < 0x80) {
        return is_identifier_start(cp) || (cp >= '0' && cp <= '9');
    }
    return in_ranges(IDENTIFIER_PART, cp);
}

// For a decimal number text that does not fit a double: whether it is too large (rather than
// too small). Compares the decimal exponent of its first significant digit with zero.
bool magnitude_is_large(std::string_view digits) {
    auto e = digits.find_first_of("eE");
    std::string_view mantissa = digits.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view text = digits.substr(e + 1);
        bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            text.remove_prefix(1);
        }
        for (char c : text) {
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        exponent = negative ? -exponent : exponent;
    }
    auto point = mantissa.find('.');
    std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
        if (mantissa[i] >= '1' && mantissa[i] <= '9') {
            long long position = i < int_digits ? static_cast<long long>(int_digits - i - 1)
                                                : -static_cast<long long>(i - int_digits);
            return position + exponent > 0;
        }
    }
    return false;
}

class Json5Reader {
public:
    explicit Json5Reader(std::string_view text) : m_text(text) {}

    Result<Json> parse_document() {
        KAVREL_TRY(skip_space());
        auto value = parse_value();
        if (!value) {
            return value;
        }
        KAVREL_TRY(skip_space());
        if (m_pos < m_text.size()) {
            return fail(error_here("trailing characters"));
        }
        return value;
    }

private:
    int peek() const {
        return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1;
    }

    std::string error_at(std::string_view message, std::size_t offset) const {
        return std::string(message) + at_line_column(m_text, offset);
    }
    std::string error_here(std::string_view message) const { return error_at(message, m_pos); }

    // White space and comments.
    Status skip_space() {
        while (m_pos < m_text.size()) {
            int c = peek();
            if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                m_pos += 2;
                while (m_pos < m_text.size()) {
                    CodePoint cp = decode_utf8(m_text, m_pos);
                    if (cp.length == 0) {
                        return fail(error_here("invalid UTF-8"));
                    }
                    if (is_line_terminator(cp.value)) {
                        break;
                    }
                    m_pos += cp.length;
                }
                continue;
            }
            if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '*') {
                std::size_t start = m_pos;
                m_pos += 2;
                auto end = m_text.find("*/", m_pos);
                if (end == std::string_view::npos) {
                    return fail(error_at("EOF while parsing a comment", start));
                }
                for (std::size_t i = m_pos; i < end;) {
                    CodePoint cp = decode_utf8(m_text, i);
                    if (cp.length == 0) {
                        return fail(error_at("invalid UTF-8", i));
                    }
                    i += cp.length;
                }
                m_pos = end + 2;
                continue;
            }
            CodePoint cp = decode_utf8(m_text, m_pos);
            if (cp.length == 0) {
                return fail(error_here("invalid UTF-8"));
            }
            if (!is_json5_space(cp.value)) {
                break;
            }
            m_pos += cp.length;
        }
        return {};
    }

    Result<Json> parse_value() {
        int c = peek();
        if (c == -1) {
            return fail(error_here("EOF while parsing a value"));
        }
        if (c == '{') {
            return parse_object();
        }
        if (c == '[') {
            return parse_array();
        }
        if (c == '"' || c == '\'') {
            auto text = parse_string();
            if (!text) {
                return fail(text.error());
            }
            return Json(std::move(*text));
        }
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || c == 'I' || c == 'N') {
            return parse_number();
        }
        for (auto [word, value] : {std::pair<std::string_view, Json>{"null", nullptr},
                                   {"true", true},
                                   {"false", false}}) {
            if (m_text.substr(m_pos, word.size()) == word && !identifier_continues(word.size())) {
                m_pos += word.size();
                return value;
            }
        }
        return fail(error_here("expected value"));
    }

    // Whether an identifier character follows `length` bytes from here.
    bool identifier_continues(std::size_t length) const {
        std::size_t at = m_pos + length;
        if (at >= m_text.size()) {
            return false;
        }
        CodePoint cp = decode_utf8(m_text, at);
        return cp.length != 0 && (is_identifier_part(cp.value) || cp.value == '\\');
    }

    Status enter() {
        if (++m_depth > JSON_MAX_DEPTH) {
            return fail(error_here("recursion limit exceeded"));
        }
        return {};
    }

    Result<Json> parse_array() {
        KAVREL_TRY(enter());
        ++m_pos; // '['
        Json array = Json::array();
        while (true) {
            KAVREL_TRY(skip_space());
            if (peek() == ']') {
                ++m_pos;
                break;
            }
            auto element = parse_value();
            if (!element) {
                return element;
            }
            array.push_back(std::move(*element));
            KAVREL_TRY(skip_space());
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                break;
            }
            return fail(
                error_here(peek() == -1 ? "EOF while parsing a list" : "expected `,` or `]`"));
        }
        --m_depth;
        return array;
    }

    Result<Json> parse_object() {
        KAVREL_TRY(enter());
        ++m_pos; // '{'
        Json object = Json::object();
        while (true) {
            KAVREL_TRY(skip_space());
            if (peek() == '}') {
                ++m_pos;
                break;
            }
            if (peek() == -1) {
                return fail(error_here("EOF while parsing an object"));
            }
            Result<std::string> key =
                (peek() == '"' || peek() == '\'') ? parse_string() : parse_identifier();
            if (!key) {
                return fail(key.error());
            }
            KAVREL_TRY(skip_space());
            if (peek() != ':') {
                return fail(
                    error_here(peek() == -1 ? "EOF while parsing an object" : "expected `:`"));
            }
            ++m_pos;
            KAVREL_TRY(skip_space());
            auto value = parse_value();
            if (!value) {
                return value;
            }
            object[*key] = std::move(*value);
            KAVREL_TRY(skip_space());
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                break;
            }
            return fail(
                error_here(peek() == -1 ? "EOF while parsing an object" : "expected `,` or `}`"));
        }
        --m_depth;
        return object;
    }

    // Four hexadecimal digits after "\u" (m_pos on the first digit).
    Result<std::uint32_t> parse_hex4() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            int digit = hex_value(peek());
            if (digit < 0) {
                return fail(
                    error_here(peek() == -1 ? "EOF while parsing a string" : "invalid hex escape"));
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++m_pos;
        }
        return value;
    }

    // A "\u" escape with m_pos after the 'u'; joins a surrogate pair, refuses a lone surrogate.
    Result<std::uint32_t> parse_unicode_escape(std::size_t escape_start) {
        auto unit = parse_hex4();
        if (!unit) {
            return unit;
        }
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            return fail(error_at("lone surrogate in hex escape", escape_start));
        }
        if (*unit < 0xD800 || *unit > 0xDBFF) {
            return *unit;
        }
        if (m_text.substr(m_pos, 2) != "\\u") {
            return fail(error_at("lone surrogate in hex escape", escape_start));
        }
        m_pos += 2;
        auto low = parse_hex4();
        if (!low) {
            return low;
        }
        if (*low < 0xDC00 || *low > 0xDFFF) {
            return fail(error_at("lone surrogate in hex escape", escape_start));
        }
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }

    Result<std::string> parse_string() {
        char quote = m_text[m_pos];
        ++m_pos;
        std::string out;
        while (true) {
            if (m_pos >= m_text.size()) {
                return fail(error_here("EOF while parsing a string"));
            }
            char c = m_text[m_pos];
            if (c == quote) {
                ++m_pos;
                return out;
            }
            if (c == '\\') {
                std::size_t escape_start = m_pos;
                ++m_pos;
                auto escaped = parse_escape(out, escape_start);
                if (!escaped) {
                    return fail(escaped.error());
                }
                continue;
            }
            CodePoint cp = decode_utf8(m_text, m_pos);
            if (cp.length == 0) {
                return fail(error_here("invalid UTF-8"));
            }
            if (cp.value == '\n' || cp.value == '\r') {
                return fail(error_here("line break inside a string"));
            }
            out.append(m_text.substr(m_pos, cp.length));
            m_pos += cp.length;
        }
    }

    // One escape after the backslash.
    Status parse_escape(std::string& out, std::size_t escape_start) {
        if (m_pos >= m_text.size()) {
            return fail(error_here("EOF while parsing a string"));
        }
        char c = m_text[m_pos];
        switch (c) {
        case 'b':
            out.push_back('\b');
            ++m_pos;
            return {};
        case 'f':
            out.push_back('\f');
            ++m_pos;
            return {};
        case 'n':
            out.push_back('\n');
            ++m_pos;
            return {};
        case 'r':
            out.push_back('\r');
            ++m_pos;
            return {};
        case 't':
            out.push_back('\t');
            ++m_pos;
            return {};
        case 'v':
            out.push_back('\v');
            ++m_pos;
            return {};
        case '0':
            if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] >= '0' && m_text[m_pos + 1] <= '9') {
                return fail(error_here("invalid escape"));
            }
            out.push_back('\0');
            ++m_pos;
            return {};
        case 'x': {
            ++m_pos;
            int high = hex_value(peek());
            int low = m_pos + 1 < m_text.size()
                          ? hex_value(static_cast<unsigned char>(m_text[m_pos + 1]))
                          : -1;
            if (high < 0 || low < 0) {
                return fail(error_here("invalid hex escape"));
            }
            m_pos += 2;
            append_utf8(out, static_cast<std::uint32_t>(high * 16 + low));
            return {};
        }
        case 'u': {
            ++m_pos;
            auto cp = parse_unicode_escape(escape_start);
            if (!cp) {
                return fail(cp.error());
            }
            append_utf8(out, *cp);
            return {};
        }
        case '\r':
            // A line continuation: the escaped line break is dropped (CR LF counts as one).
            ++m_pos;
            if (peek() == '\n') {
                ++m_pos;
            }
            return {};
        case '\n':
            ++m_pos;
            return {};
        default:
            break;
        }
        if (c >= '1' && c <= '9') {
            return fail(error_here("invalid escape"));
        }
        CodePoint cp = decode_utf8(m_text, m_pos);
        if (cp.length == 0) {
            return fail(error_here("invalid UTF-8"));
        }
        m_pos += cp.length;
        if (cp.value == 0x2028 || cp.value == 0x2029) {
            return {}; // line continuation
        }
        // Any other character escapes to itself (\' \" \\ \/ and the rest).
        append_utf8(out, cp.value);
        return {};
    }

    Result<std::string> parse_identifier() {
        std::string out;
        bool first = true;
        while (m_pos < m_text.size()) {
            std::uint32_t value;
            std::size_t start = m_pos;
            if (m_text[m_pos] == '\\') {
                if (m_text.substr(m_pos, 2) != "\\u") {
                    return fail(error_here("invalid identifier escape"));
                }
                m_pos += 2;
                auto cp = parse_unicode_escape(start);
                if (!cp) {
                    return fail(cp.error());
                }
                value = *cp;
                if (!(first ? is_identifier_start(value) : is_identifier_part(value))) {
                    return fail(error_at("invalid identifier escape", start));
                }
            } else {
                CodePoint cp = decode_utf8(m_text, m_pos);
                if (cp.length == 0) {
                    return fail(error_here("invalid UTF-8"));
                }
                value = cp.value;
                if (!(first ? is_identifier_start(value) : is_identifier_part(value))) {
                    break;
                }
                m_pos += cp.length;
            }
            append_utf8(out, value);
            first = false;
        }
        if (first) {
            return fail(error_here("expected a key"));
        }
        return out;
    }

    Result<Json> parse_number() {
        std::size_t start = m_pos;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++m_pos;
        }
        for (std::string_view word : {"Infinity", "NaN"}) {
            if (m_text.substr(m_pos, word.size()) == word && !identifier_continues(word.size())) {
                return fail(error_at("Infinity and NaN cannot be represented in JSON", start));
            }
        }
        if (peek() == '0' && m_pos + 1 < m_text.size() &&
            (m_text[m_pos + 1] == 'x' || m_text[m_pos + 1] == 'X')) {
            m_pos += 2;
            return parse_hex_number(start, negative);
        }
        std::size_t digits_start = m_pos;
        std::size_t int_digits = 0;
        while (peek() >= '0' && peek() <= '9') {
            ++m_pos;
            ++int_digits;
        }
        if (int_digits > 1 && m_text[digits_start] == '0') {
            return fail(error_at("invalid number", start));
        }
        bool integral = true;
        std::size_t frac_digits = 0;
        if (peek() == '.') {
            integral = false;
            ++m_pos;
            while (peek() >= '0' && peek() <= '9') {
                ++m_pos;
                ++frac_digits;
            }
        }
        if (int_digits == 0 && frac_digits == 0) {
            return fail(error_here(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_pos;
            if (peek() == '+' || peek() == '-') {
                ++m_pos;
            }
            std::size_t exp_digits = 0;
            while (peek() >= '0' && peek() <= '9') {
                ++m_pos;
                ++exp_digits;
            }
            if (exp_digits == 0) {
                return fail(
                    error_here(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
            }
        }
        if (identifier_continues(0)) {
            return fail(error_here("invalid number"));
        }
        std::string_view digits = m_text.substr(digits_start, m_pos - digits_start);
        if (integral) {
            std::uint64_t magnitude = 0;
            auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            if (ec == std::errc() && end == digits.data() + digits.size()) {
                if (!negative) {
                    return Json(magnitude);
                }
                if (magnitude == 0) {
                    return Json(-0.0); // an integer zero has no sign to keep
                }
                if (magnitude <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    return Json(static_cast<std::int64_t>(0 - magnitude));
                }
            }
            // Too large for 64 bits: kept as a floating-point number, as JSON readers do.
        }
        double value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc::result_out_of_range) {
            if (magnitude_is_large(digits)) {
                return fail(error_at("number out of range", start));
            }
            value = 0; // too small for a double: JavaScript reads it as zero too
        } else if (ec != std::errc() || end != digits.data() + digits.size() ||
                   !std::isfinite(value)) {
            return fail(error_at("number out of range", start));
        }
        return Json(negative ? -value : value);
    }

    Result<Json> parse_hex_number(std::size_t start, bool negative) {
        std::size_t digits_start = m_pos;
        double approximate = 0;
        std::uint64_t value = 0;
        bool overflow = false;
        while (hex_value(peek()) >= 0) {
            int digit = hex_value(peek());
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
                overflow = true;
            }
            value = (value << 4) | static_cast<std::uint64_t>(digit);
            approximate = approximate * 16 + digit;
            ++m_pos;
        }
        if (m_pos == digits_start || identifier_continues(0)) {
            return fail(error_here(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
        }
        if (overflow) {
            if (!std::isfinite(approximate)) {
                return fail(error_at("number out of range", start));
            }
            return Json(negative ? -approximate : approximate);
        }
        if (!negative) {
            return Json(value);
        }
        if (value == 0) {
            return Json(-0.0);
        }
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            return Json(static_cast<std::int64_t>(0 - value));
        }
        return Json(-approximate);
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_depth = 0;
};

} // namespace

Result<Json> parse_strict_json(std::string_view text, BomPolicy bom) {
    if (bom == BomPolicy::strip) {
        while (text.starts_with(JSON_BOM)) {
            text.remove_prefix(JSON_BOM.size());
        }
    }
    return parse_json(text);
}

Result<Json> parse_json5(std::string_view text) {
    return Json5Reader(text).parse_document();
}

std::string write_pretty_json(const Json& value) {
    return dump_pretty(value);
}

} // namespace kavrel
