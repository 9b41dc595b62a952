// The shared text helpers: UTF-8 validation agrees with decoding, hex digits both ways, and
// percent-decoding.
#include "lib/utf8.h"

#include <string>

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

// Every byte comes through, whatever it is ("/", NUL, invalid UTF-8): the callers judge them. A
// "%" without two hex digits after it is kept as written.
TEST(PercentDecoding, DecodesValidEscapesAndKeepsTheRest) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string decoded;
        std::string form_decoded;
    };
    const Case cases[] = {
        {"%E6%A8%A1%e5%9e%8b", "\xe6\xa8\xa1\xe5\x9e\x8b", "\xe6\xa8\xa1\xe5\x9e\x8b"},
        {"models%2Fgemini", "models/gemini", "models/gemini"},
        {"a%00b", "a\0b"s, "a\0b"s},
        {"%ff", "\xff", "\xff"},
        {"ab%41", "abA", "abA"},
        {"a%2", "a%2", "a%2"},
        {"100%", "100%", "100%"},
        {"%zz%4", "%zz%4", "%zz%4"},
        {"%%41", "%A", "%A"},
        {"a+b%2B", "a+b+", "a b+"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
        EXPECT_EQ(form_decode(c.text), c.form_decoded) << c.text;
    }
}

} // namespace
} // namespace kavrel
