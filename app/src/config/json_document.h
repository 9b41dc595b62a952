// Agent JSON files: the strict reader with the two ways a leading byte-order mark is treated, the
// JSON5 / JSON-with-comments reader, and the pretty writer every rewritten JSON file goes through.
#pragma once

#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel {

// What a strict read does with U+FEFF at the start of the text.
enum class BomPolicy {
    refuse, // the mark is an unexpected character: the text does not parse
    strip,  // every leading mark is removed before parsing
};

// One strict RFC 8259 document. Errors say what and where (" at line L column C") and never
// quote the text.
Result<Json> parse_strict_json(std::string_view text, BomPolicy bom);

// One JSON5 document (a superset of JSON and of JSON with comments): comments, trailing commas,
// single-quoted strings, identifier keys, hexadecimal, signed and dotted numbers, every JSON5
// escape and line continuations. A later duplicate key replaces an earlier one. Values plain
// JSON cannot hold (Infinity, NaN, a lone surrogate) are refused rather than written back as
// something else. Errors have the same form as the strict reader's.
Result<Json> parse_json5(std::string_view text);

// Pretty JSON: two-space indentation, object members in ascending byte order of their names,
// non-ASCII characters as they are, one final line feed. Invalid UTF-8 inside a string is
// replaced by U+FFFD (the readers above never produce it).
std::string write_pretty_json(const Json& value);

} // namespace kavrel
