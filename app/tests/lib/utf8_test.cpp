// The shared text helpers: UTF-8 validation agrees with decoding, and hex digits both ways.
#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(Utf8, ValidationAndDecodingAgree) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC", true}, // two CJK characters
        {"\xF0\x9F\x98\x80", true},         // outside the BMP
        {"\xE6\x97", false},                // cut sequence
        {"\xED\xA0\x80", false},            // surrogate
        {"\xC0\xAF", false},                // overlong
        {"\xF4\x90\x80\x80", false},        // beyond U+10FFFF
        {"a\x80z", false},                  // lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(to_valid_utf8(c.bytes) == c.bytes, c.valid) << c.bytes;
    }
}

TEST(Hex, DigitsBothWays) {
    EXPECT_EQ(hex_lower(std::string_view("\x00\x7F\xAB\xFF", 4)), "007fabff");
    std::string out;
    append_percent_byte(out, 0x2F);
    append_percent_byte(out, 0xE6);
    EXPECT_EQ(out, "%2F%E6");
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('f'), 15);
    EXPECT_EQ(hex_value('F'), 15);
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_EQ(hex_value('\xFF'), -1);
}

} // namespace
} // namespace kavrel
