// Lines and columns as an editor shows them: from 1, characters rather than bytes, a tab as one.
#include "lib/text_position.h"

#include <string>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// Checks text_position, which turns a byte offset into a line and a column counted from 1 in
// characters, and at_line_column, which writes that position out for messages; each table row is
// named after the case it pins down.
TEST(TextPosition, CountsLinesAndCharactersFromOne) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"start of an empty text", "", 0, 1, 1},
        {"first character", "abc", 0, 1, 1},
        {"end of the text", "abc", 3, 1, 4},
        {"past the end", "abc", 9, 1, 4},
        {"start of the second line", "ab\ncd", 3, 2, 1},
        {"the line feed itself", "ab\ncd", 2, 1, 3},
        {"a carriage return ends nothing", "ab\r\ncd\rx", 7, 2, 4},
        {"a tab is one character", "\t\tx", 2, 1, 3},
        {"two-byte characters", "\xC3\xA9\xC3\xA9x", 4, 1, 3},
        {"four-byte character", "\xF0\x9F\x98\x80x", 4, 1, 2},
        {"inside a character names it", "a\xE6\x97\xA5", 2, 1, 2},
        {"invalid bytes count one each",
         "\xff\xfe"
         "x",
         2, 1, 3},
        {"a cut sequence counts its bytes",
         "\xE6\x97"
         "x",
         2, 1, 3},
        {"non-ASCII on an earlier line", "\xC3\xA9\n\xC3\xA9x", 5, 2, 2},
        {"a byte-order mark takes no column",
         "\xEF\xBB\xBF"
         "ab",
         4, 1, 2},
        {"inside the byte-order mark",
         "\xEF\xBB\xBF"
         "ab",
         1, 1, 1},
        {"after the last line feed", "a\nb\n", 4, 3, 1},
    };
    for (const auto& c : cases) {
        TextPosition position = text_position(c.text, c.offset);
        EXPECT_EQ(position.line, c.line) << c.name;
        EXPECT_EQ(position.column, c.column) << c.name;
    }
    EXPECT_EQ(at_line_column("{\n\t\"\xC3\xA9\": x", 8), " at line 2 column 6");
}

} // namespace
} // namespace kavrel
