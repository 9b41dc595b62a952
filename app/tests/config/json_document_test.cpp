// The strict JSON reader's byte-order-mark policies, the JSON5 reader and the pretty writer.
#include "config/json_document.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

struct Json5Case {
    const char* name;
    std::string text;
    const char* expected; // compact JSON of the result
};

TEST(Json5Reader, ReadsTheJson5Grammar) {
    const Json5Case cases[] = {
        {"plain json", R"({"a": [1, 2.5, "x", true, false, null]})",
         R"({"a":[1,2.5,"x",true,false,null]})"},
        {"line and block comments", "// head\n{/* a */\"a\": 1 // tail\n}/* end */", R"({"a":1})"},
        {"comment holding quote and brace", "{\"a\": 1, // } \" '\n\"b\": 2}", R"({"a":1,"b":2})"},
        {"trailing commas", "{a: [1, 2,], b: {c: 3,},}", R"({"a":[1,2],"b":{"c":3}})"},
        {"single quotes", R"({'a': 'it"s', "b": "it's"})", R"({"a":"it\"s","b":"it's"})"},
        {"identifier keys", "{$x: 1, _y2: 2, caf\xc3\xa9: 3}",
         "{\"$x\":1,\"_y2\":2,\"caf\xc3\xa9\":3}"},
        {"escaped identifier", R"({\u0061b: 1})", R"({"ab":1})"},
        {"hexadecimal", "[0x1F, 0XfF, -0x10, +0x0]", "[31,255,-16,0]"},
        {"signs and points", "[+1, -2, .5, 5., -.25, +1e3, 1E-2]",
         "[1,-2,0.5,5.0,-0.25,1000.0,0.01]"},
        {"escapes", R"(["\b\f\n\r\t\v\0", "\x41\u00e9", "\'\"\\\/\q"])",
         R"(["\b\f\n\r\t\u000b\u0000","A)"
         "\xc3\xa9"
         R"(","'\"\\/q"])"},
        {"surrogate pair", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
        {"line continuations",
         "'a\\\nb\\\r\nc\\\rd\\\xe2\x80\xa8"
         "e'",
         R"("abcde")"},
        {"unicode white space", "\xef\xbb\xbf\xc2\xa0{\xe2\x80\xa8\"a\"\xe3\x80\x80:1}",
         R"({"a":1})"},
        {"later duplicate wins", "{a: 1, a: 2}", R"({"a":2})"},
        {"big integers", "[18446744073709551615, -9223372036854775808]",
         "[18446744073709551615,-9223372036854775808]"},
        {"tiny number reads as zero", "1e-400", "0.0"},
        {"negative zero keeps its sign", "[-0, -0x0, -0.0, -1e-400, 0]", "[-0.0,-0.0,-0.0,-0.0,0]"},
        {"letters of any script, marks and digits after the first",
         "{\xe5\x90\x8d\xe5\x89\x8d: 1, e\xcc\x81\xd9\xa3: 2, a\xe2\x80\x8c\xe2\x80\xbf: 3}",
         "{\"a\xe2\x80\x8c\xe2\x80\xbf\":3,\"e\xcc\x81\xd9\xa3\":2,\"\xe5\x90\x8d\xe5\x89\x8d\":"
         "1}"},
        {"scalar document", " 'x' ", R"("x")"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json5(c.text);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(dump_compact(*parsed), c.expected) << c.name;
    }
}

struct Json5Error {
    const char* name;
    std::string text;
    const char* message;
};

TEST(Json5Reader, RefusesWhatJsonCannotHoldAndBadSyntax) {
    const Json5Error cases[] = {
        {"Infinity", "{a: Infinity}",
         "Infinity and NaN cannot be represented in JSON at line 1 column 5"},
        {"negative Infinity", "[-Infinity]",
         "Infinity and NaN cannot be represented in JSON at line 1 column 2"},
        {"NaN", "NaN", "Infinity and NaN cannot be represented in JSON at line 1 column 1"},
        {"lone high surrogate", R"("\ud800x")", "lone surrogate in hex escape at line 1 column 2"},
        {"lone low surrogate", R"("\udc00")", "lone surrogate in hex escape at line 1 column 2"},
        {"overflow", "1e400", "number out of range at line 1 column 1"},
        {"leading zero", "012", "invalid number at line 1 column 1"},
        {"octal escape", R"("\01")", "invalid escape at line 1 column 3"},
        {"digit escape", R"("\7")", "invalid escape at line 1 column 3"},
        {"raw line break in string", "'a\nb'", "line break inside a string at line 1 column 3"},
        {"unterminated comment", "{} /* x", "EOF while parsing a comment at line 1 column 4"},
        {"missing comma", "{a: 1 b: 2}", "expected `,` or `}` at line 1 column 7"},
        {"double comma", "[1,,2]", "expected value at line 1 column 4"},
        {"empty", "  ", "EOF while parsing a value at line 1 column 3"},
        {"trailing text", "{} x", "trailing characters at line 1 column 4"},
        {"bare word", "{a: yes}", "expected value at line 1 column 5"},
        {"number then letters", "[12ab]", "invalid number at line 1 column 4"},
        {"bad hex escape", R"('\xZ1')", "invalid hex escape at line 1 column 4"},
        {"invalid utf-8", "'\xff'", "invalid UTF-8 at line 1 column 2"},
        {"key starting with digit", "{1a: 2}", "expected a key at line 1 column 2"},
        {"symbol as a key", "{\xc2\xa9: 1}", "expected a key at line 1 column 2"},
        {"symbol inside a key", "{a\xe2\x82\xac: 1}", "expected `:` at line 1 column 3"},
        {"mark as the first character",
         "{\xcc\x81"
         "a: 1}",
         "expected a key at line 1 column 2"},
        {"unterminated", "{a: [1, 2", "EOF while parsing a list at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json5(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.message) << c.name;
    }
}

TEST(Json5Reader, ErrorsNeverQuoteTheText) {
    auto parsed = parse_json5("{\n  apiKey: 'sk-secret-value', bad: sk_live_123\n}");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "expected value at line 2 column 35");
    EXPECT_EQ(parsed.error().find("sk"), std::string::npos);
}

TEST(Json5Reader, NestingIsLimited) {
    EXPECT_TRUE(parse_json5(std::string(127, '[') + std::string(127, ']')));
    auto deep = parse_json5(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(StrictJson, ByteOrderMarkIsRefusedOrStripped) {
    const std::string bom = "\xef\xbb\xbf";
    EXPECT_FALSE(parse_strict_json(bom + "{}", BomPolicy::refuse));
    auto stripped = parse_strict_json(bom + bom + R"({"a":1})", BomPolicy::strip);
    ASSERT_TRUE(stripped) << stripped.error();
    EXPECT_EQ((*stripped)["a"], 1);
    // JSON5 and comments are not strict JSON.
    EXPECT_FALSE(parse_strict_json("{a: 1}", BomPolicy::strip));
    EXPECT_FALSE(parse_strict_json("{\"a\": 1,}", BomPolicy::strip));
}

TEST(StrictJson, NegativeZeroKeepsItsSign) {
    auto parsed = parse_strict_json("[-0, -0.0, 0, -0e5]", BomPolicy::refuse);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(dump_compact(*parsed), "[-0.0,-0.0,0,-0.0]");
}

TEST(PrettyWriter, SortsIndentsAndEndsWithALineFeed) {
    auto parsed = parse_json5("{z: 1, a: {y: [], x: {}}, 'é': 'ü', M: [1, 'two']}");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(write_pretty_json(*parsed), "{\n"
                                          "  \"M\": [\n"
                                          "    1,\n"
                                          "    \"two\"\n"
                                          "  ],\n"
                                          "  \"a\": {\n"
                                          "    \"x\": {},\n"
                                          "    \"y\": []\n"
                                          "  },\n"
                                          "  \"z\": 1,\n"
                                          "  \"é\": \"ü\"\n"
                                          "}\n");
}

} // namespace
} // namespace kavrel
