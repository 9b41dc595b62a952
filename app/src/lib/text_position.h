// Where a byte offset falls in a text, told the way an editor shows it, for the readers whose
// errors say " at line L column C".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel {

// Lines and columns count from 1. A line feed ends a line (a carriage return before it is the
// line's last character). Columns count characters, not bytes: each UTF-8 sequence is one, a tab
// is one, and a byte that is not valid UTF-8 is one of its own. A byte-order mark that starts the
// text takes no column, as editors do not show it. An offset inside a character names that
// character; an offset at the end of a line or of the text names the place just after its last
// character, so the end of a text whose last character is a line feed is the start of the line
// after it.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};

// The position of `offset` (clamped to the text's size).
TextPosition text_position(std::string_view text, std::size_t offset);

// " at line L column C" for `offset`, the tail of every positioned parse error.
std::string at_line_column(std::string_view text, std::size_t offset);

} // namespace kavrel
