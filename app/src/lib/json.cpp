// Strict JSON reading with positions, and the compact record writer.
#include "lib/json.h"

#include "lib/text_position.h"
#include "lib/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kavrel {
namespace {

// Only these four bytes are JSON whitespace; form feed or a non-breaking space is left in place
// and fails as an unexpected character.
bool is_ws(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// Only the message and the position go into the text, so no part of the input is ever quoted back.
std::string JsonReader::error_at(std::string_view message, std::size_t offset) const {
    return std::string(message) + at_line_column(m_text, offset);
}

std::string JsonReader::error_here(std::string_view message) const {
    return error_at(message, m_pos);
}

void JsonReader::skip_whitespace() {
    while (m_pos < m_text.size() && is_ws(static_cast<unsigned char>(m_text[m_pos]))) {
        ++m_pos;
    }
}

// The byte is widened through unsigned char so values 0..255 never collide with the -1 end marker.
int JsonReader::peek() const {
    return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1;
}

Status JsonReader::expect_end() {
    skip_whitespace();
    if (m_pos < m_text.size()) {
        return fail(error_here("trailing characters"));
    }
    return {};
}

// Each container entered uses one unit of the budget that `leave_container` gives back; with the
// default 127, 127 nested arrays read and the 128th fails here.
Status JsonReader::enter_container() {
    if (m_depth_left <= 0) {
        return fail(error_here("recursion limit exceeded"));
    }
    --m_depth_left;
    return {};
}

// `expect_end` answers a Status, so its error is rewrapped to fit the Result this returns.
Result<Json> JsonReader::parse_document() {
    auto value = parse_value();
    if (!value) {
        return value;
    }
    if (auto end = expect_end(); !end) {
        return fail(end.error());
    }
    return value;
}

// On running out of input the position moves to the end, and on a mismatch to the first differing
// byte, so "nul" reports EOF and "nulx" reports "expected ident" at the 'x'.
Status JsonReader::parse_literal(std::string_view word, std::size_t start) {
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (start + k >= m_text.size()) {
            m_pos = m_text.size();
            return fail(error_here("EOF while parsing a value"));
        }
        if (m_text[start + k] != word[k]) {
            m_pos = start + k;
            return fail(error_here("expected ident"));
        }
    }
    m_pos = start + word.size();
    return {};
}

Result<Json> JsonReader::parse_value() {
    return value(true);
}

Status JsonReader::skip_value() {
    auto skipped = value(false);
    if (!skipped) {
        return fail(skipped.error());
    }
    return {};
}

// In skip mode strings come back as an empty Json and containers come back empty, but numbers are
// still converted, so their range errors are the same in both modes.
Result<Json> JsonReader::value(bool keep) {
    skip_whitespace();
    int c = peek();
    switch (c) {
    case -1:
        return fail(error_here("EOF while parsing a value"));
    case 'n':
        if (auto s = parse_literal("null", m_pos); !s) {
            return fail(s.error());
        }
        return Json(nullptr);
    case 't':
        if (auto s = parse_literal("true", m_pos); !s) {
            return fail(s.error());
        }
        return Json(true);
    case 'f':
        if (auto s = parse_literal("false", m_pos); !s) {
            return fail(s.error());
        }
        return Json(false);
    case '"': {
        std::string text;
        if (auto s = scan_string(keep ? &text : nullptr); !s) {
            return fail(s.error());
        }
        return keep ? Json(std::move(text)) : Json();
    }
    case '[':
        return parse_array(keep);
    case '{':
        return parse_object(keep);
    default:
        // Only a minus sign or a digit can begin a number; "+1" or ".5" fail here as "expected
        // value".
        if (c == '-' || (c >= '0' && c <= '9')) {
            return parse_number();
        }
        return fail(error_here("expected value"));
    }
}

Result<std::string> JsonReader::parse_string() {
    std::string out;
    if (auto s = scan_string(&out); !s) {
        return fail(s.error());
    }
    return out;
}

// Also used for object keys and by `parse_string`; with `out` null every check still runs, so
// skipping reports the same errors as reading.
Status JsonReader::scan_string(std::string* out) {
    skip_whitespace();
    if (peek() != '"') {
        return fail(error_here(peek() == -1 ? "EOF while parsing a value" : "expected value"));
    }
    ++m_pos;
    while (true) {
        if (m_pos >= m_text.size()) {
            return fail(error_here("EOF while parsing a string"));
        }
        auto c = static_cast<unsigned char>(m_text[m_pos]);
        if (c == '"') {
            ++m_pos;
            return {};
        }
        // Raw control bytes, including a literal tab or line break, must be escaped to appear in a
        // string.
        if (c < 0x20) {
            return fail(error_here("control character (\\u0000-\\u001F) found while parsing a "
                                   "string"));
        }
        // A multi-byte sequence is checked as a whole by `decode_utf8` (length 0 means invalid)
        // and copied unchanged.
        if (c >= 0x80) {
            std::size_t length = decode_utf8(m_text, m_pos).length;
            if (length == 0) {
                return fail(error_here("invalid unicode code point"));
            }
            if (out != nullptr) {
                out->append(m_text.substr(m_pos, length));
            }
            m_pos += length;
            continue;
        }
        if (c != '\\') {
            if (out != nullptr) {
                out->push_back(static_cast<char>(c));
            }
            ++m_pos;
            continue;
        }
        ++m_pos;
        if (m_pos >= m_text.size()) {
            return fail(error_here("EOF while parsing a string"));
        }
        char e = m_text[m_pos++];
        // Escapes in skip mode are written into a throwaway string, so one code path serves both
        // modes.
        std::string discard;
        std::string& sink = out != nullptr ? *out : discard;
        switch (e) {
        case '"':
            sink.push_back('"');
            break;
        case '\\':
            sink.push_back('\\');
            break;
        case '/':
            sink.push_back('/');
            break;
        case 'b':
            sink.push_back('\b');
            break;
        case 'f':
            sink.push_back('\f');
            break;
        case 'n':
            sink.push_back('\n');
            break;
        case 'r':
            sink.push_back('\r');
            break;
        case 't':
            sink.push_back('\t');
            break;
        case 'u': {
            // Reads exactly four hex digits of either case, advancing past each; "00e9" gives
            // 0xE9, and a non-hex byte fails at that byte.
            auto read_hex = [&]() -> Result<std::uint32_t> {
                std::uint32_t v = 0;
                for (int k = 0; k < 4; ++k) {
                    if (m_pos >= m_text.size()) {
                        return fail(error_here("EOF while parsing a string"));
                    }
                    char h = m_text[m_pos];
                    int digit;
                    if (h >= '0' && h <= '9') {
                        digit = h - '0';
                    } else if (h >= 'a' && h <= 'f') {
                        digit = h - 'a' + 10;
                    } else if (h >= 'A' && h <= 'F') {
                        digit = h - 'A' + 10;
                    } else {
                        return fail(error_here("invalid escape"));
                    }
                    v = v * 16 + static_cast<std::uint32_t>(digit);
                    ++m_pos;
                }
                return v;
            };
            auto first = read_hex();
            if (!first) {
                return fail(first.error());
            }
            std::uint32_t cp = *first;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail(error_here("lone leading surrogate in hex escape"));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' ||
                    m_text[m_pos + 1] != 'u') {
                    return fail(error_here("unexpected end of hex escape"));
                }
                m_pos += 2;
                auto second = read_hex();
                if (!second) {
                    return fail(second.error());
                }
                if (*second < 0xDC00 || *second > 0xDFFF) {
                    return fail(error_here("lone leading surrogate in hex escape"));
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
            }
            append_utf8(sink, cp);
            break;
        }
        default:
            // Steps back so the error points at the unknown escape letter rather than past it.
            --m_pos;
            return fail(error_here("invalid escape"));
        }
    }
}

// Follows the JSON number grammar: an optional minus, no leading zeros ("01" fails at the '1'),
// and at least one digit after '.', after 'e' and after its sign; only then is the lexeme
// converted.
Result<Json> JsonReader::parse_number() {
    std::size_t start = m_pos;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++m_pos;
    }
    auto digit_here = [&] { return peek() >= '0' && peek() <= '9'; };
    if (!digit_here()) {
        return fail(error_here(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
    }
    if (peek() == '0') {
        ++m_pos;
        if (digit_here()) {
            return fail(error_here("invalid number"));
        }
    } else {
        while (digit_here()) {
            ++m_pos;
        }
    }
    bool is_float = false;
    if (peek() == '.') {
        is_float = true;
        ++m_pos;
        if (!digit_here()) {
            return fail(error_here(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
        }
        while (digit_here()) {
            ++m_pos;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++m_pos;
        if (peek() == '+' || peek() == '-') {
            ++m_pos;
        }
        if (!digit_here()) {
            return fail(error_here(peek() == -1 ? "EOF while parsing a value" : "invalid number"));
        }
        while (digit_here()) {
            ++m_pos;
        }
    }
    std::string_view lexeme = m_text.substr(start, m_pos - start);
    const char* first = lexeme.data();
    const char* last = lexeme.data() + lexeme.size();
    // Non-negative integers become unsigned 64-bit and negative ones signed 64-bit; on overflow,
    // such as 18446744073709551616, `from_chars` fails and the lexeme falls through to the double
    // conversion.
    if (!is_float) {
        if (negative) {
            std::int64_t v = 0;
            auto [ptr, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && ptr == last) {
                // -0 is kept as the floating-point -0.0: an integer zero has no sign.
                return v == 0 ? Json(-0.0) : Json(v);
            }
        } else {
            std::uint64_t v = 0;
            auto [ptr, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && ptr == last) {
                return Json(v);
            }
        }
        // Integers beyond 64 bits are read as doubles.
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // Range errors are reported at the number's first byte. Example: "1e-400" becomes 0.0
    // ("-1e-400" becomes -0.0), while "1e400" fails.
    if (ec == std::errc::result_out_of_range) {
        // Tiny values (negative exponent) round to zero; huge ones cannot be held.
        auto exponent = lexeme.find_first_of("eE");
        if (exponent != std::string_view::npos && exponent + 1 < lexeme.size() &&
            lexeme[exponent + 1] == '-') {
            return Json(negative ? -0.0 : 0.0);
        }
        return fail(error_at("number out of range", start));
    }
    // The grammar above has already been checked, so this catches only a lexeme that `from_chars`
    // reads differently.
    if (ec != std::errc() || ptr != last) {
        return fail(error_at("invalid number", start));
    }
    return Json(v);
}

Result<Json> JsonReader::parse_array(bool keep) {
    if (auto s = enter_container(); !s) {
        return fail(s.error());
    }
    // `value` dispatched here on seeing '[', so the bracket is known to be present.
    ++m_pos; // '['
    Json array = Json::array();
    skip_whitespace();
    // An empty array is closed at once; without this, "[]" would reach `value` and fail on ']' as
    // "expected value".
    if (peek() == ']') {
        ++m_pos;
        leave_container();
        return array;
    }
    while (true) {
        auto element = value(keep);
        if (!element) {
            return element;
        }
        if (keep) {
            array.push_back(std::move(*element));
        }
        skip_whitespace();
        int c = peek();
        // A comma must be followed by another element; "[1,]" fails as a trailing comma at the
        // ']'.
        if (c == ',') {
            ++m_pos;
            skip_whitespace();
            if (peek() == ']') {
                return fail(error_here("trailing comma"));
            }
            continue;
        }
        if (c == ']') {
            ++m_pos;
            leave_container();
            return array;
        }
        // Running out of input is named separately from a wrong byte after an element.
        return fail(error_here(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`"));
    }
}

Result<Json> JsonReader::parse_object(bool keep) {
    if (auto s = enter_container(); !s) {
        return fail(s.error());
    }
    ++m_pos; // '{'
    Json object = Json::object();
    skip_whitespace();
    if (peek() == '}') {
        ++m_pos;
        leave_container();
        return object;
    }
    while (true) {
        skip_whitespace();
        int c = peek();
        if (c == -1) {
            return fail(error_here("EOF while parsing an object"));
        }
        if (c != '"') {
            return fail(error_here("key must be a string"));
        }
        std::string key;
        // Keys are scanned even in skip mode, so a bad escape in a key fails the same way.
        if (auto scanned = scan_string(keep ? &key : nullptr); !scanned) {
            return fail(scanned.error());
        }
        skip_whitespace();
        if (peek() != ':') {
            return fail(error_here(peek() == -1 ? "EOF while parsing an object" : "expected `:`"));
        }
        ++m_pos;
        auto member = value(keep);
        if (!member) {
            return member;
        }
        if (keep) {
            // A repeated key replaces the earlier value, and since objects are sorted maps, the
            // member order of the input is not kept.
            object[std::move(key)] = std::move(*member);
        }
        skip_whitespace();
        c = peek();
        if (c == ',') {
            ++m_pos;
            skip_whitespace();
            if (peek() == '}') {
                return fail(error_here("trailing comma"));
            }
            continue;
        }
        if (c == '}') {
            ++m_pos;
            leave_container();
            return object;
        }
        return fail(error_here(c == -1 ? "EOF while parsing an object" : "expected `,` or `}`"));
    }
}

Result<Json> parse_json(std::string_view text) {
    return JsonReader(text).parse_document();
}

// Signed and unsigned integers share one wording; the default branch covers the remaining value
// types.
std::string describe_json_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + json_number(value.get<double>()) + "`";
    case Json::value_t::string:
        return "string " + json_quote(value.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.push_back(HEX_DIGITS_LOWER[c >> 4]);
                out.push_back(HEX_DIGITS_LOWER[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return out;
}

// `to_chars` without a format gives the shortest text that reads back to the same double. Example:
// 3.0 prints "3" and becomes "3.0", while 1e+20 already has an 'e' and is left alone.
std::string json_number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// `m_need_comma` is true only after a finished value, so a value following `key` gets no comma and
// a following sibling does.
void JsonWriter::separate() {
    if (m_need_comma) {
        m_out.push_back(',');
    }
}

// Clearing the flag keeps a comma from coming before the first member; the matching end call sets
// it again for whatever follows the container.
JsonWriter& JsonWriter::begin_object() {
    separate();
    m_out.push_back('{');
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    m_out.push_back('}');
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    m_out.push_back('[');
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    m_out.push_back(']');
    m_need_comma = true;
    return *this;
}

// Example: begin_object, key("a"), number(1), key("b") writes {"a":1.0,"b": with the comma coming
// from the second `key`.
JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    m_out.append(json_quote(name));
    m_out.push_back(':');
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    separate();
    m_out.append(json_quote(value));
    m_need_comma = true;
    return *this;
}

// An empty optional writes a JSON null instead of a string.
JsonWriter& JsonWriter::string(const std::optional<std::string>& value) {
    return value ? string(std::string_view(*value)) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    m_out.append(value ? "true" : "false");
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    separate();
    m_out.append(json_number(value));
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::number(const std::optional<double>& value) {
    return value ? number(*value) : null();
}

JsonWriter& JsonWriter::null() {
    separate();
    m_out.append("null");
    m_need_comma = true;
    return *this;
}

// The text is appended as is, so it must already be one complete JSON value for the output to stay
// well formed.
JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    m_out.append(json);
    m_need_comma = true;
    return *this;
}

// An indent of -1 means no whitespace at all, and `false` keeps non-ASCII text unescaped; invalid
// UTF-8 is replaced rather than raising an exception.
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Unlike `dump_compact`, this adds a final line break after the two-space indented text.
std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace kavrel
