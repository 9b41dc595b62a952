// The format-preserving TOML editor: only the edited entries change, every other byte stays,
// a second run gives the same bytes, and tables of the wrong kind are refused.
#include "config/toml_document.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// The edits a provider configuration makes: two top-level keys, one provider table replaced
// whole, and numbered profiles removed and written again.
Result<std::string> configure_toml(std::string_view text, const std::vector<std::string>& models) {
    auto doc = TomlDocument::parse(text);
    if (!doc) {
        return fail(doc.error());
    }
    if (auto s = doc->set_value({"model_provider"}, std::string("kavrelon")); !s) {
        return fail(s.error());
    }
    if (auto s = doc->set_value({"model"}, models.front()); !s) {
        return fail(s.error());
    }
    if (auto s = doc->ensure_table({"model_providers"}, "model_providers must be a table"); !s) {
        return fail(s.error());
    }
    if (auto s = doc->set_table({"model_providers", "kavrelon"},
                                {{"name", std::string("Kavrelon")},
                                 {"base_url", std::string("https://kavrelon.example/api/v1")},
                                 {"wire_api", std::string("responses")},
                                 {"requires_openai_auth", true}});
        !s) {
        return fail(s.error());
    }
    if (auto s = doc->ensure_table({"profiles"}, "profiles must be a table"); !s) {
        return fail(s.error());
    }
    for (const auto& key : doc->keys({"profiles"})) {
        if (key.starts_with("kavrelon-")) {
            if (auto s = doc->remove({"profiles", key}); !s) {
                return fail(s.error());
            }
        }
    }
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (auto s =
                doc->set_table({"profiles", "kavrelon-" + std::to_string(i + 1)},
                               {{"model", models[i]}, {"model_provider", std::string("kavrelon")}});
            !s) {
            return fail(s.error());
        }
    }
    return doc->to_text();
}

void expect_stable(const std::string& first, const std::vector<std::string>& models) {
    auto second = configure_toml(first, models);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, first) << "a second run changed the file";
}

TEST(TomlEditor, NewFileHoldsOnlyTheOwnedEntries) {
    auto text = configure_toml("", {"gpt-5", "o3"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "model_provider = \"kavrelon\"\n"
                     "model = \"gpt-5\"\n"
                     "\n"
                     "[model_providers.kavrelon]\n"
                     "name = \"Kavrelon\"\n"
                     "base_url = \"https://kavrelon.example/api/v1\"\n"
                     "wire_api = \"responses\"\n"
                     "requires_openai_auth = true\n"
                     "\n"
                     "[profiles.kavrelon-1]\n"
                     "model = \"gpt-5\"\n"
                     "model_provider = \"kavrelon\"\n"
                     "\n"
                     "[profiles.kavrelon-2]\n"
                     "model = \"o3\"\n"
                     "model_provider = \"kavrelon\"\n");
    expect_stable(*text, {"gpt-5", "o3"});
}

TEST(TomlEditor, KeepsEveryUntouchedByteOfARealFile) {
    const std::string original = "# Codex settings (edited by hand)\n"
                                 "model = \"o3\" # the default model\n"
                                 "approval_policy = \"on-request\"\n"
                                 "notes = \"\"\"\n"
                                 "[not a table] # not a comment\n"
                                 "model = \"inside a string\"\n"
                                 "\"\"\"\n"
                                 "paths = [\n"
                                 "  \"[x]\", # a comment with ] and [\n"
                                 "  '#not-a-comment',\n"
                                 "]\n"
                                 "\n"
                                 "# providers\n"
                                 "[model_providers.other]   # implicit parent table\n"
                                 "name = \"Other\"\n"
                                 "\"base url\" = 'https://other.example/v1'\n"
                                 "\n"
                                 "[model_providers.kavrelon]\n"
                                 "name = \"old\"\n"
                                 "extra = 1\n"
                                 "\n"
                                 "[model_providers.kavrelon.headers]\n"
                                 "x = \"y\"\n"
                                 "\n"
                                 "[profiles]\n"
                                 "kavrelon = { model = \"mine\" }\n"
                                 "kavrelon-3.model = \"old\"\n"
                                 "work.model = \"gpt-4.1\"\n"
                                 "\n"
                                 "[profiles.kavrelon-1]\n"
                                 "model = \"old\"\n"
                                 "\n"
                                 "[[mcp_servers]]\n"
                                 "name = \"fs\"\n"
                                 "# trailing comment";
    auto text = configure_toml(original, {"gpt-5"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "# Codex settings (edited by hand)\n"
                     "model = \"gpt-5\" # the default model\n"
                     "approval_policy = \"on-request\"\n"
                     "notes = \"\"\"\n"
                     "[not a table] # not a comment\n"
                     "model = \"inside a string\"\n"
                     "\"\"\"\n"
                     "paths = [\n"
                     "  \"[x]\", # a comment with ] and [\n"
                     "  '#not-a-comment',\n"
                     "]\n"
                     "model_provider = \"kavrelon\"\n"
                     "\n"
                     "# providers\n"
                     "[model_providers.other]   # implicit parent table\n"
                     "name = \"Other\"\n"
                     "\"base url\" = 'https://other.example/v1'\n"
                     "\n"
                     "[model_providers.kavrelon]\n"
                     "name = \"Kavrelon\"\n"
                     "base_url = \"https://kavrelon.example/api/v1\"\n"
                     "wire_api = \"responses\"\n"
                     "requires_openai_auth = true\n"
                     "\n"
                     "[profiles]\n"
                     "kavrelon = { model = \"mine\" }\n"
                     "work.model = \"gpt-4.1\"\n"
                     "\n"
                     "[profiles.kavrelon-1]\n"
                     "model = \"gpt-5\"\n"
                     "model_provider = \"kavrelon\"\n"
                     "\n"
                     "[[mcp_servers]]\n"
                     "name = \"fs\"\n"
                     "# trailing comment");
    expect_stable(*text, {"gpt-5"});
}

TEST(TomlEditor, KeepsCrlfLineEndsAndAddsAFinalLineBreakOnlyWhereItWrites) {
    const std::string original = "# top\r\nmodel = 'a'\r\n\r\n[tools]\r\nweb = true";
    auto text = configure_toml(original, {"m1"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "# top\r\nmodel = \"m1\"\r\nmodel_provider = \"kavrelon\"\r\n\r\n"
                     "[tools]\r\nweb = true\r\n"
                     "\r\n[model_providers.kavrelon]\r\nname = \"Kavrelon\"\r\n"
                     "base_url = \"https://kavrelon.example/api/v1\"\r\n"
                     "wire_api = \"responses\"\r\nrequires_openai_auth = true\r\n"
                     "\r\n[profiles.kavrelon-1]\r\nmodel = \"m1\"\r\n"
                     "model_provider = \"kavrelon\"\r\n");
    expect_stable(*text, {"m1"});
}

TEST(TomlEditor, ReplacesDottedAndInlineFormsOfAnOwnedTable) {
    const std::string original = "model_providers.kavrelon.name = \"dotted\"\n"
                                 "model_providers.other = { name = \"x\" }\n"
                                 "\n"
                                 "[profiles]\n"
                                 "kavrelon-2 = { model = \"old\" }\n";
    auto text = configure_toml(original, {"m"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "model_providers.other = { name = \"x\" }\n"
                     "model_provider = \"kavrelon\"\n"
                     "model = \"m\"\n"
                     "\n"
                     "[profiles]\n"
                     "\n"
                     "[profiles.kavrelon-1]\n"
                     "model = \"m\"\n"
                     "model_provider = \"kavrelon\"\n"
                     "\n"
                     "[model_providers.kavrelon]\n"
                     "name = \"Kavrelon\"\n"
                     "base_url = \"https://kavrelon.example/api/v1\"\n"
                     "wire_api = \"responses\"\n"
                     "requires_openai_auth = true\n");
    expect_stable(*text, {"m"});
}

TEST(TomlEditor, RefusesContainersOfTheWrongKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"model_providers = { other = { name = \"x\" } }\n", "model_providers must be a table"},
        {"model_providers = \"x\"\n", "model_providers must be a table"},
        {"[[model_providers]]\nname = \"x\"\n", "model_providers must be a table"},
        {"profiles = []\n", "profiles must be a table"},
    };
    for (const auto& [text, error] : cases) {
        auto result = configure_toml(text, {"m"});
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), error) << text;
    }
}

TEST(TomlEditor, SetsAKeyInATableWhereverTheTableLives) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"section", "[models]\nother = 1 # keep\n\n[x]\n",
         "[models]\nother = 1 # keep\ndefault = \"kavrelon\"\n\n[x]\n"},
        {"existing key keeps place and comment", "[models]\ndefault = 'grok' # mine\nz = 2\n",
         "[models]\ndefault = \"kavrelon\" # mine\nz = 2\n"},
        {"dotted at top level", "models.other = 1\nname = \"n\"\n",
         "models.other = 1\nmodels.default = \"kavrelon\"\nname = \"n\"\n"},
        {"implicit through a sub-table", "a = 1\n\n# sub\n[models.x]\ny = 2\n",
         "a = 1\n\n[models]\ndefault = \"kavrelon\"\n# sub\n[models.x]\ny = 2\n"},
        {"absent", "a = 1", "a = 1\n\n[models]\ndefault = \"kavrelon\"\n"},
        {"value replaced by the key's table form", "[models]\ndefault.x = 1\n",
         "[models]\ndefault = \"kavrelon\"\n"},
    };
    for (const auto& c : cases) {
        auto doc = TomlDocument::parse(c.text);
        ASSERT_TRUE(doc) << c.name << ": " << doc.error();
        ASSERT_TRUE(doc->ensure_table({"models"}, "models must be a table")) << c.name;
        ASSERT_TRUE(doc->set_value({"models", "default"}, std::string("kavrelon"))) << c.name;
        auto text = doc->to_text();
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.expected) << c.name;
    }
}

TEST(TomlEditor, WritesHostileTextAsPlainStrings) {
    auto doc = TomlDocument::parse("");
    ASSERT_TRUE(doc);
    const std::string hostile = "x\"\n[evil]\nkey = \"1\\\t\x7f";
    ASSERT_TRUE(doc->ensure_table({"p"}, "p must be a table"));
    ASSERT_TRUE(doc->set_table({"p", hostile}, {{hostile, hostile},
                                                {"list", std::vector<std::string>{hostile}},
                                                {"n", std::int64_t{128000}}}));
    auto text = doc->to_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->find("\n[evil]"), std::string::npos);
    auto reread = TomlDocument::parse(*text);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->keys({"p"}), std::vector<std::string>{hostile});
    EXPECT_EQ(reread->keys({"p", hostile}), (std::vector<std::string>{"list", "n", hostile}));
}

TEST(TomlEditor, ParseErrorsSayWhereButQuoteNothing) {
    auto doc = TomlDocument::parse("api_key = \"sk-123\"\nsecret = sk-live-999\n");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().find("sk-"), std::string::npos) << doc.error();
    EXPECT_NE(doc.error().find(" at line 2 column "), std::string::npos) << doc.error();
    const std::pair<const char*, const char*> cases[] = {
        {"[\"it's secret\"]\n[\"it's secret\"]\n",
         "Error while parsing table header: cannot redefine existing table at line 2 column 1"},
        {"secret = 1\nsecret = 2\n", "Error while parsing key-value pair: cannot redefine existing "
                                     "integer at line 2 column 10"},
        {"x = 1979-13-45\n",
         "Error while parsing date: expected month between 1 and 12 (inclusive), saw something "
         "else at line 1 column 12"},
        {"c = 99999999999999999999\n", "Error while parsing decimal integer at line 1 column 25"},
        {"e = \"\\q\"\n", "Error while parsing string: unknown escape sequence at line 1 column 7"},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = TomlDocument::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error);
    }
}

TEST(TomlEditor, ReadsNonAsciiAfterALineContinuation) {
    // toml++ 3.3.0 misjudges these characters as white space without the workaround.
    auto doc = TomlDocument::parse("a = \"\"\"x \\\n  \xc3\xa9\"\"\"\n");
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(doc->set_value({"b"}, std::int64_t{1}));
    auto text = doc->to_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "a = \"\"\"x \\\n  \xc3\xa9\"\"\"\nb = 1\n");
}

TEST(TomlEditor, RefusesInputsThatBreakTheParsersAssumptions) {
    // Each of these made toml++ 3.3.0 fail an internal check; they must be plain refusals.
    const std::pair<std::string, std::string> cases[] = {
        {"a = 1\r\n[\rD\n", "carriage return without a line feed at line 2 column 2"},
        {"\"\xc3\xa9\" = 1\rx\n", "carriage return without a line feed at line 1 column 8"},
        {"a = 1\n[  `= 1\n", "expected a key in the table header at line 2 column 4"},
        {"[[ .x]]\n", "expected a key in the table header at line 1 column 4"},
        {"paths = [\"x\", }\n", ""},
        // A date padded past the parser's look-ahead with underscores, then a time.
        {"\"\" = 0989" + std::string(116, '_') + "-05-27 07:32:00Z\n",
         "two underscores in a row in a value at line 1 column 6"},
        {"[t]\nx = [1, 0989" + std::string(116, '_') + "-05-27 07:32:00Z]\n",
         "two underscores in a row in a value at line 2 column 9"},
    };
    for (const auto& [text, error] : cases) {
        auto doc = TomlDocument::parse(text);
        ASSERT_FALSE(doc) << text;
        if (!error.empty()) {
            EXPECT_EQ(doc.error(), error);
        }
    }
}

TEST(TomlEditor, NestingIsBoundedLikeTheParsers) {
    // Arrays and inline tables nest up to 256 values deep; far deeper text is refused, not a crash.
    auto nested = [](std::string_view open, std::string_view close, std::size_t depth) {
        std::string text = "x = ";
        for (std::size_t i = 0; i < depth; ++i) {
            text += open;
        }
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) {
            text += close;
        }
        return text + "\n";
    };
    EXPECT_TRUE(TomlDocument::parse(nested("[", "]", 255)));
    EXPECT_TRUE(TomlDocument::parse(nested("{a=", "}", 255)));
    for (const auto& text :
         {nested("[", "]", 100000), nested("{a=", "}", 100000), nested("[", "]", 256)}) {
        auto doc = TomlDocument::parse(text);
        ASSERT_FALSE(doc);
        EXPECT_TRUE(doc.error().starts_with("Error while parsing value: exceeded maximum nested "
                                            "value depth of 256"))
            << doc.error();
    }
}

TEST(TomlEditor, KeysNestedTooDeepAreRefusedBeforeTheParser) {
    // toml++ builds one table per key part and frees them recursively: these crashed the program.
    auto parts = [](std::string_view part, std::size_t count) {
        std::string key(part);
        for (std::size_t i = 1; i < count; ++i) {
            key += ".";
            key += part;
        }
        return key;
    };
    const std::string huge = parts("a", 100000);
    const std::string t100 = parts("t", 100), k100 = parts("k", 100), i100 = parts("i", 100);
    const std::pair<std::string, std::string> refused[] = {
        {huge + " = 1\n", "keys nested deeper than 256 levels at line 1 column 512"},
        {"x = 1\n[" + huge + "]\n", "keys nested deeper than 256 levels at line 2 column 513"},
        {"[[" + huge + "]]\n", "keys nested deeper than 256 levels at line 1 column 514"},
        {parts("\"a\"", 100000) + " = 1\n",
         "keys nested deeper than 256 levels at line 1 column 1024"},
        {"x = { " + huge + " = 1 }\n", "keys nested deeper than 256 levels at line 1 column 518"},
        // Depth adds up: a header's parts, then a key's, then keys inside inline tables.
        {"[" + t100 + "]\n" + k100 + " = { " + i100 + " = 1 }\n",
         "keys nested deeper than 256 levels at line 2 column 316"},
    };
    for (const auto& [text, error] : refused) {
        auto doc = TomlDocument::parse(text);
        ASSERT_FALSE(doc) << error;
        EXPECT_EQ(doc.error(), error);
    }

    // Dots in strings and comments are no key parts; commas and closed values end a key's count;
    // a key well within the bound is read and edited as usual.
    const std::string accepted[] = {
        "url = \"" + huge + "\"\n",
        "url = \'\'\'" + huge + "\'\'\'\n# " + huge + "\n",
        "xs = [\n" +
            [] {
                std::string floats;
                for (int i = 0; i < 400; ++i) {
                    floats += "  1.5,\n";
                }
                return floats;
            }() +
            "]\n",
        "[" + t100 + "]\n" + k100 + " = 1\n[u]\n" + k100 + "." + k100 + " = 1\n",
    };
    for (const auto& text : accepted) {
        auto doc = TomlDocument::parse(text);
        ASSERT_TRUE(doc) << doc.error();
        ASSERT_TRUE(doc->set_value({"z"}, std::int64_t{1}));
        auto written = doc->to_text();
        ASSERT_TRUE(written) << written.error();
        EXPECT_TRUE(TomlDocument::parse(*written));
    }
}

TEST(TomlEditor, EmptyEnsuredTableIsStillWritten) {
    auto doc = TomlDocument::parse("a = 1\n");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->ensure_table({"providers"}, "providers must be a table"));
    auto text = doc->to_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "a = 1\n\n[providers]\n");
}

} // namespace
} // namespace kavrel
