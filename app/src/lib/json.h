// JSON toolkit: the free-form value type (nlohmann::json, whose objects are sorted maps), a strict
// reader that reports where it stopped without ever quoting the input, and the compact writer of
// the result records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace kavrel {

using Json = nlohmann::json;

// Arrays and objects may nest this deep; one level more is "recursion limit exceeded".
inline constexpr int JSON_MAX_DEPTH = 127;

// A strict RFC 8259 reader over a byte text. Error texts are short descriptions followed by
// " at line {} column {}" (see text_position.h), and never contain the text being read. The
// low-level calls let a decoder walk a document itself.
class JsonReader {
public:
    explicit JsonReader(std::string_view text, int max_depth = JSON_MAX_DEPTH)
        : m_text(text), m_depth_left(max_depth) {}

    // One whole document: a value, optional whitespace, nothing else.
    Result<Json> parse_document();

    // Any value at the current position (whitespace before it skipped).
    Result<Json> parse_value();
    // Like parse_value, with the same errors, but builds nothing.
    Status skip_value();
    // A string at the current position (whitespace before it skipped).
    Result<std::string> parse_string();

    void skip_whitespace();
    // The next byte, or -1 at the end (does not skip whitespace).
    int peek() const;
    void advance() { ++m_pos; }
    std::size_t offset() const { return m_pos; }
    // Fails with "trailing characters" unless only whitespace is left.
    Status expect_end();

    // Depth bookkeeping for callers that walk containers themselves.
    Status enter_container();
    void leave_container() { ++m_depth_left; }

    // `message` + " at line {} column {}" for the current position.
    std::string error_here(std::string_view message) const;
    std::string error_at(std::string_view message, std::size_t offset) const;

private:
    // With `keep` false the value is only checked, with the same errors, and nothing is built.
    Result<Json> value(bool keep);
    Result<Json> parse_number();
    Result<Json> parse_array(bool keep);
    Result<Json> parse_object(bool keep);
    // A string at the current position, appended to `out` unless it is null.
    Status scan_string(std::string* out);
    Status parse_literal(std::string_view word, std::size_t start);

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_depth_left;
};

// Parses one strict JSON document (see JsonReader).
Result<Json> parse_json(std::string_view text);

// How serde-style decoders describe a found value in "invalid type" texts: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// ---------------------------------------------------------------------------------------------
// Compact writer for fixed records: members in the order written, no whitespace.

// A JSON string literal: only the quotation mark, the reverse solidus and U+0000..U+001F are
// escaped (\b \t \n \f \r, others as \u00xx in lower-case hex); everything else is kept as is.
std::string json_quote(std::string_view text);
// Shortest text that reads back to the same double; integral values keep ".0"; not finite: null.
std::string json_number(double value);

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view value);
    JsonWriter& string(const std::string& value) { return string(std::string_view(value)); }
    JsonWriter& string(const char* value) { return string(std::string_view(value)); }
    JsonWriter& string(const std::optional<std::string>& value);
    JsonWriter& boolean(bool value);
    JsonWriter& number(double value);
    JsonWriter& number(const std::optional<double>& value);
    JsonWriter& null();
    // An already-written JSON value.
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void separate();
    std::string m_out;
    bool m_need_comma = false;
};

// A free-form value written compactly (sorted object members), invalid UTF-8 replaced.
std::string dump_compact(const Json& value);
// A free-form value written with two-space indentation and a final line break.
std::string dump_pretty(const Json& value);

} // namespace kavrel
