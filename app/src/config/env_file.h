// Editing Gemini CLI's ".env" the way its reader (the dotenv package) reads it, so that the
// program changes exactly the variables it means to and nothing else.
//
// The reader's rules: a leading byte-order mark is not part of the text, and CRLF or a lone CR is
// a line end. An assignment starts at a line start after optional white space (JavaScript's
// \s, which spans lines), with an optional "export" and white space, the name ([A-Za-z0-9_.-]+),
// then "=" (white space allowed before it) or ":" and one white-space character. Its value is
// either quoted ('...', "..." or `...`, which may span lines, a quote preceded by a backslash not
// ending it, and only white space or a comment allowed after the closing quote) or the rest of
// the line up to a "#". Values are trimmed; a value quoted at both ends loses its quotes, and in a
// double-quoted one \n and \r stand for line breaks. Text that is no assignment is skipped.
//
// The editor keeps the text as entries: one assignment with every line it spans, from its name
// to the end of its value, or one line that holds none. Entries are kept, dropped or replaced
// whole, so a line inside another variable's quoted value is never taken for an assignment. The
// text comes back with "\n" line ends and no byte-order mark. (U+2028 and U+2029, which the reader
// also treats as line ends inside its patterns, are taken as white space only.)
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// The variables the reader takes from the text; a later assignment of a name wins.
std::map<std::string, std::string> read_env_variables(std::string_view text);

// Walks the entries of a text (see next_kept_env_line).
class EnvLineCursor {
public:
    explicit EnvLineCursor(std::string_view text);

    struct Entry {
        std::string_view text;          // its lines joined by "\n", without the last line end
        std::optional<std::string> key; // the assigned name, or none
    };
    const std::vector<Entry>& entries() const { return m_entries; }
    std::size_t next = 0;

private:
    std::string m_text; // the text as the reader sees it
    std::vector<Entry> m_entries;
};

// The next entry whose key is not in `dropped` (unchanged, without its last line end), or none
// at the end.
std::optional<std::string_view> next_kept_env_line(EnvLineCursor& cursor,
                                                   std::span<const std::string_view> dropped);

// One assignment: NAME=value, the value bare when the reader takes it back as written, else in
// the quotes it takes back unchanged ('...', then "..." with \n and \r for line breaks, then
// `...`). No value can add a line or a variable. A value no form carries (it holds all three
// quotes and needs quoting) is written double-quoted and may read back otherwise, even taking
// the lines after it into itself: callers that take arbitrary values check the result with
// read_env_variables.
std::string env_assignment(std::string_view name, std::string_view value);

// Replaces every entry that assigns `name` by env_assignment(name, value), or appends it as the
// last line when none does; when the reader would then take it otherwise (a "NAME:" line before
// it takes the next line as its value), it goes first instead. The entries are joined by "\n"
// and the result ends with one "\n": a blank last line of the text is taken for that final line
// end, so a text ending in blank lines loses one when nothing is appended. Never fails.
std::string upsert_env_var(std::string_view text, std::string_view name, std::string_view value);

} // namespace kavrel
