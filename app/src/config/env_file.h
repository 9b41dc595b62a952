// Line editing of a dotenv file (Gemini CLI's ".env"): lines are kept as written, only the lines
// of the variables the program drops or sets change.
//
// A line ends at "\n"; a "\r" directly before it belongs to the line end; the last line may lack
// a line end, and a text ending in a line end has no further empty line. The key of a line:
// leading Unicode white space removed, then one "export " prefix, then the text before the first
// "=" trimmed of white space; a line without "=" has no key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrel {

// The key of one line (without its line end), or none.
std::optional<std::string_view> env_line_key(std::string_view line);

// Walks the lines of a text (see next_kept_env_line).
struct EnvLineCursor {
    std::string_view text;
    std::size_t pos = 0;
};

// The next line whose key is not in `dropped` (unchanged, line end removed), or none at the end.
std::optional<std::string_view> next_kept_env_line(EnvLineCursor& cursor,
                                                   std::span<const std::string_view> dropped);

// One assignment line without its line end: NAME=value. A value that a dotenv reader would not
// take back as written (a line break, a leading quote, "#", white space at either end, a
// backslash) is written double-quoted with its quotes, backslashes and line breaks escaped, so
// no value can add a line or a variable. `name` is a variable name the program chose.
std::string env_assignment(std::string_view name, std::string_view value);

// Replaces every line whose key is `name` by env_assignment(name, value), or appends it as the
// last line when none matched. The result uses "\n" line ends and ends with one. Never fails.
std::string upsert_env_var(std::string_view text, std::string_view name, std::string_view value);

} // namespace kavrel
