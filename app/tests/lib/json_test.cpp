// The strict reader's positions and texts, and the compact record writer.
#include "lib/json.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(JsonReader, ParsesValuesKeepingIntegerAndFloatApart) {
    auto v = parse_json(R"( {"b": [1, -2, 3.5, 1e2, true, null], "a": "x\u00e9\ud83d\ude00"} )");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*v)["b"][1].is_number_integer());
    EXPECT_TRUE((*v)["b"][2].is_number_float());
    EXPECT_TRUE((*v)["b"][3].is_number_float());
    EXPECT_EQ((*v)["a"], "x\xC3\xA9\xF0\x9F\x98\x80");
    // Objects are sorted maps.
    EXPECT_EQ(dump_compact(*v), R"({"a":"xé😀","b":[1,-2,3.5,100.0,true,null]})");
}

TEST(JsonReader, ErrorsSayWhereAndNeverQuoteTheInput) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"secret\" 1}", "expected `:` at line 1 column 11"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\n  \"a\": tru }", "expected ident at line 2 column 11"},
        {"{\n  \"a\": \"abc", "EOF while parsing a string at line 2 column 12"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                     "column 2"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 1"},
        {"-1e999", "number out of range at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,[2,", "EOF while parsing a value at line 1 column 7"},
        // Columns count characters, a tab as one.
        {"[\"\xC3\xA9\xC3\xA9\", x]", "expected value at line 1 column 8"},
        {"{\n\t\"a\": x}", "expected value at line 2 column 7"},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
        // Skipping a value checks it the same way, without building it.
        JsonReader reader(c.text);
        auto skipped = reader.skip_value();
        auto checked = skipped ? reader.expect_end() : skipped;
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.error(), c.error) << c.text;
    }
}

TEST(JsonReader, NestingLimit) {
    std::string ok(JSON_MAX_DEPTH, '[');
    ok += std::string(JSON_MAX_DEPTH, ']');
    EXPECT_TRUE(parse_json(ok));
    std::string deep(JSON_MAX_DEPTH + 1, '[');
    deep += std::string(JSON_MAX_DEPTH + 1, ']');
    auto v = parse_json(deep);
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().starts_with("recursion limit exceeded at line 1 column ")) << v.error();
    // Depth is checked before anything is built, so a huge nesting fails fast without a crash.
    EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
}

TEST(JsonWriter, EscapesAndNumbersAsTheRecordsNeedThem) {
    struct Case {
        std::string input;
        std::string quoted;
    };
    const Case strings[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\nnext", "\"say \\\"hi\\\"\\nnext\""},
        {"a\\b", "\"a\\\\b\""},
        {std::string("\b\t\f\r\x01\x1f\x7f", 7), "\"\\b\\t\\f\\r\\u0001\\u001f\x7f\""},
        {"中文 日本語 café", "\"中文 日本語 café\""},
        {"</script>", "\"</script>\""},
    };
    for (const auto& c : strings) {
        EXPECT_EQ(json_quote(c.input), c.quoted);
    }
    struct Number {
        double value;
        std::string text;
    };
    const Number numbers[] = {
        {25, "25.0"},
        {12.5, "12.5"},
        {3, "3.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {1e21, "1e+21"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(json_number(n.value), n.text);
    }
}

TEST(JsonValueDescription, MatchesDecoderWording) {
    EXPECT_EQ(describe_json_value(Json(nullptr)), "null");
    EXPECT_EQ(describe_json_value(Json(true)), "boolean `true`");
    EXPECT_EQ(describe_json_value(*parse_json("5")), "integer `5`");
    EXPECT_EQ(describe_json_value(*parse_json("-5")), "integer `-5`");
    EXPECT_EQ(describe_json_value(*parse_json("1.5")), "floating point `1.5`");
    EXPECT_EQ(describe_json_value(Json("a\"b")), "string \"a\\\"b\"");
    EXPECT_EQ(describe_json_value(Json::array()), "sequence");
    EXPECT_EQ(describe_json_value(Json::object()), "map");
}

} // namespace
} // namespace kavrel
