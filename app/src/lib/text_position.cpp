// Lines and columns of a byte offset, one rule for every reader that reports them.
#include "lib/text_position.h"

#include <algorithm>

#include "lib/utf8.h"

namespace kavrel {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

} // namespace

// The line comes from counting line feeds before the clamped offset; the column then walks
// characters from the line's start, one per decoded sequence, and stops at the offset.
TextPosition text_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::string_view before = text.substr(0, offset);
    TextPosition position;
    std::size_t line_start = 0;
    if (auto last_break = before.rfind('\n'); last_break != std::string_view::npos) {
        position.line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        line_start = last_break + 1;
    } else if (text.starts_with(BYTE_ORDER_MARK)) {
        // Only the first line can hold the mark; the min keeps an offset inside the mark at column
        // 1.
        line_start = std::min(BYTE_ORDER_MARK.size(), offset);
    }
    for (std::size_t at = line_start; at < offset;) {
        // An invalid byte decodes to length 0; it counts as one column, and the 1 keeps the loop
        // moving.
        std::size_t length = std::max<std::size_t>(decode_utf8(text, at).length, 1);
        if (at + length > offset) {
            break; // the offset stands inside this character
        }
        ++position.column;
        at += length;
    }
    return position;
}

std::string at_line_column(std::string_view text, std::size_t offset) {
    TextPosition position = text_position(text, offset);
    return " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

} // namespace kavrel
