// Every reader of configuration documents places its errors by the one rule for lines and columns
// (lib/text_position.h): lines end at line feeds only, columns count characters, a byte-order mark
// takes no column, and the end of a text that ends with a line feed is the start of the next line.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/json_document.h"
#include "config/toml_document.h"
#include "config/yaml_document.h"

namespace kavrel {
namespace {

std::string yaml_error(std::string_view text) {
    auto parsed = parse_yaml(text);
    return parsed ? "(read)" : parsed.error();
}

std::string toml_error(std::string_view text) {
    auto parsed = TomlDocument::parse(text);
    return parsed ? "(read)" : parsed.error();
}

std::string json_error(std::string_view text) {
    auto parsed = parse_strict_json(text, BomPolicy::strip);
    return parsed ? "(read)" : parsed.error();
}

TEST(ErrorPositions, FollowTheOneRule) {
    struct Case {
        const char* name;
        std::function<std::string(std::string_view)> read;
        std::string text;
        std::string error_end;
    };
    const Case cases[] = {
        // Found while libyaml reads characters, where it keeps no line and column.
        {"YAML, a control character in a string", yaml_error,
         "model: m\nname: n\nnote: \"red \x1b[31m text\"\n",
         "control characters are not allowed at line 3 column 12"},
        {"YAML, invalid UTF-8", yaml_error, "a: 1\nb: x\xff\n", " at line 2 column 5"},
        {"YAML, a control character after a byte-order mark", yaml_error,
         "\xEF\xBB\xBF"
         "a: \x01\n",
         " at line 1 column 4"},
        // libyaml's own lines would end at U+0085 and U+2028 as well.
        {"YAML, U+0085 and U+2028 inside a quoted string", yaml_error,
         "a: \"x\xC2\x85y\xE2\x80\xA8z\"\nb: c\nd: [\n", " at line 4 column 1"},
        {"YAML, the end after the last line feed", yaml_error, "a: [1,\n", " at line 2 column 1"},
        {"JSON, the end after the last line feed", json_error, "{\"a\": [1,\n",
         " at line 2 column 1"},
        {"TOML, the end after the last line feed", toml_error, "a = 1\nb = [1,\n",
         " at line 3 column 1"},
        {"TOML, the end after the last line break", toml_error, "a = 1\r\nb = [1,\r\n",
         " at line 3 column 1"},
        {"TOML, the end of a last line without a line feed", toml_error, "a = 1\nb = [1,",
         " at line 2 column 8"},
        {"TOML, an open multi-line string", toml_error, "a = 1\nb = \"\"\"\n\n\n",
         " at line 5 column 1"},
        {"TOML, the end after a byte-order mark and a line feed", toml_error,
         "\xEF\xBB\xBF"
         "a = [\n",
         " at line 2 column 1"},
        {"TOML, the end after a byte-order mark", toml_error,
         "\xEF\xBB\xBF"
         "a = [",
         " at line 1 column 6"},
        {"TOML, an error inside the last line", toml_error, "a = 1\nb = \"\xC3\xA9\" x\n",
         " at line 2 column 9"},
    };
    for (const auto& c : cases) {
        const std::string error = c.read(c.text);
        EXPECT_TRUE(error.ends_with(c.error_end)) << c.name << ": " << error;
    }
}

} // namespace
} // namespace kavrel
