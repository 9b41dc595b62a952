// YAML documents: key order, scalar styles, tags, anchors and block scalars survive a rewrite;
// added strings cannot change type; several documents are refused.
#include "config/yaml_document.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// The edits a provider configuration makes: a provider entry replaced in a list, three keys set
// in a mapping.
Result<std::string> configure_yaml(std::string_view text, const std::vector<std::string>& models) {
    auto doc = parse_yaml(text);
    if (!doc) {
        return fail(doc.error());
    }
    if (!doc->is_mapping()) {
        return fail("must contain a YAML mapping");
    }
    if (!doc->find("custom_providers")) {
        doc->set("custom_providers", yaml_sequence());
    }
    YamlNode* providers = doc->find("custom_providers");
    if (!providers->is_sequence()) {
        return fail("custom_providers must be a list");
    }
    YamlNode provider = yaml_mapping();
    provider.set("name", yaml_string("kavrelon"));
    provider.set("base_url", yaml_string("https://kavrelon.example/api/v1"));
    YamlNode list = yaml_mapping();
    for (const auto& id : models) {
        YamlNode entry = yaml_mapping();
        entry.set("name", yaml_string(id));
        list.set(id, std::move(entry));
    }
    provider.set("models", std::move(list));
    bool replaced = false;
    for (auto& item : providers->items) {
        const YamlNode* name = item.find("name");
        if (item.is_mapping() && name && name->kind == YamlKind::scalar &&
            name->value == "kavrelon") {
            item = provider;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        providers->items.push_back(provider);
    }
    if (!doc->find("model")) {
        doc->set("model", yaml_mapping());
    }
    YamlNode* model = doc->find("model");
    if (!model->is_mapping()) {
        return fail("model must be a mapping");
    }
    model->set("default", yaml_string(models.front()));
    model->set("provider", yaml_string("kavrelon"));
    return write_yaml(*doc);
}

TEST(YamlDocument, NewDocumentHoldsOnlyTheProgramsEntries) {
    auto empty = parse_yaml("");
    ASSERT_TRUE(empty);
    YamlNode doc = yaml_mapping();
    doc.set("custom_provider", yaml_mapping());
    doc.find("custom_provider")->set("kavrelon", yaml_mapping());
    YamlNode* entry = doc.find("custom_provider")->find("kavrelon");
    entry->set("enabled", yaml_bool(true));
    entry->set("contextWindow", yaml_int(128000));
    YamlNode models = yaml_mapping();
    for (const char* id : {"gpt-5", "1.5", "true", "qwen:7b"}) {
        YamlNode model = yaml_mapping();
        model.set("name", yaml_string(id));
        models.set(id, std::move(model));
    }
    entry->set("models", std::move(models));
    doc.set("defaultModel", yaml_string("gpt-5"));
    auto text = write_yaml(doc);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "custom_provider:\n"
                     "  kavrelon:\n"
                     "    enabled: true\n"
                     "    contextWindow: 128000\n"
                     "    models:\n"
                     "      gpt-5:\n"
                     "        name: \"gpt-5\"\n"
                     "      \"1.5\":\n"
                     "        name: \"1.5\"\n"
                     "      \"true\":\n"
                     "        name: \"true\"\n"
                     "      qwen:7b:\n"
                     "        name: \"qwen:7b\"\n"
                     "defaultModel: \"gpt-5\"\n");
}

TEST(YamlDocument, KeepsOrderStylesTagsAnchorsAndBlockScalars) {
    const std::string original = "# Hermes settings\n"
                                 "version: '123'\n"
                                 "debug: \"true\"\n"
                                 "port: 8080\n"
                                 "ratio: !!float 1\n"
                                 "when: !!str 2024-01-01\n"
                                 "custom: !thing {a: 1}\n"
                                 "base: &base\n"
                                 "  timeout: 30\n"
                                 "derived:\n"
                                 "  <<: *base\n"
                                 "  retries: 3\n"
                                 "prompt: |\n"
                                 "  line one\n"
                                 "    indented: not a key\n"
                                 "folded: >-\n"
                                 "  a long\n"
                                 "  text\n"
                                 "list: [a, 'b', \"c\"]\n"
                                 "empty:\n"
                                 "custom_providers:\n"
                                 "  - name: other\n"
                                 "    base_url: https://other.example\n"
                                 "  - name: kavrelon\n"
                                 "    api_key: old\n"
                                 "model:\n"
                                 "  api_key: keep-me\n"
                                 "  default: old\n"
                                 "tail: end\n";
    auto text = configure_yaml(original, {"gpt-5", "o3"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "version: '123'\n"
                     "debug: \"true\"\n"
                     "port: 8080\n"
                     "ratio: !!float 1\n"
                     "when: !!str 2024-01-01\n"
                     "custom: !thing {a: 1}\n"
                     "base: &base\n"
                     "  timeout: 30\n"
                     "derived:\n"
                     "  <<: *base\n"
                     "  retries: 3\n"
                     "prompt: |\n"
                     "  line one\n"
                     "    indented: not a key\n"
                     "folded: >-\n"
                     "  a long text\n"
                     "list: [a, 'b', \"c\"]\n"
                     "empty:\n"
                     "custom_providers:\n"
                     "- name: other\n"
                     "  base_url: https://other.example\n"
                     "- name: \"kavrelon\"\n"
                     "  base_url: \"https://kavrelon.example/api/v1\"\n"
                     "  models:\n"
                     "    gpt-5:\n"
                     "      name: \"gpt-5\"\n"
                     "    o3:\n"
                     "      name: \"o3\"\n"
                     "model:\n"
                     "  api_key: keep-me\n"
                     "  default: \"gpt-5\"\n"
                     "  provider: \"kavrelon\"\n"
                     "tail: end\n");
    auto second = configure_yaml(*text, {"gpt-5", "o3"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *text);

    auto reread = parse_yaml(*text);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->find("version")->is_string());
    EXPECT_TRUE(reread->find("debug")->is_string());
    EXPECT_FALSE(reread->find("port")->is_string());
    EXPECT_TRUE(reread->find("empty")->is_null());
}

TEST(YamlDocument, EmptyCommentOnlyAndNonMappingDocuments) {
    for (const char* text : {"", "   \n\n", "# only a comment\n# another\n", "---\n"}) {
        auto doc = parse_yaml(text);
        ASSERT_TRUE(doc) << text << ": " << doc.error();
        EXPECT_TRUE(doc->is_null()) << text;
        EXPECT_FALSE(doc->is_mapping()) << text;
    }
    auto list = parse_yaml("- a\n- b\n");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->is_sequence());
    auto tagged = parse_yaml("!!map {a: 1}");
    ASSERT_TRUE(tagged);
    EXPECT_TRUE(tagged->is_mapping());
    auto model_text = configure_yaml("model: gpt-4\n", {"m"});
    EXPECT_EQ(model_text.error(), "model must be a mapping");
    auto null_list = configure_yaml("custom_providers:\n", {"m"});
    EXPECT_EQ(null_list.error(), "custom_providers must be a list");
}

TEST(YamlDocument, RefusesSeveralDocumentsAndBadSyntaxWithoutQuotingIt) {
    auto several = parse_yaml("a: 1\n---\nb: 2\n");
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error(), "a file with several YAML documents is not supported at line 2 "
                               "column 1");
    auto bad = parse_yaml("api_key: sk-secret\n  bad: [sk-other\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find("sk-"), std::string::npos) << bad.error();
    EXPECT_NE(bad.error().find(" at line "), std::string::npos) << bad.error();
    auto deep = parse_yaml(std::string(200, '[') + std::string(200, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nesting too deep at line 1 column 128");
}

TEST(YamlDocument, PropertiesAYaml12ReaderTakesOtherwiseAreRefused) {
    // libyaml ends an anchor name at ":" and reads "&an:chor value" as the anchor "an" on
    // ":chor value"; a YAML 1.2 reader takes the anchor "an:chor" on "value". Written back as
    // "&an :chor value", the agent would see another value.
    const std::string anchor = "an anchor or alias name with characters other than letters, "
                               "digits, \"-\" and \"_\" is not supported ";
    // libyaml writes these tags back with a bare "," "[" or "]", where its reader ends the tag.
    const std::string tag = "a tag with \",\", \"[\" or \"]\" is not supported ";
    const std::pair<std::string, std::string> refused[] = {
        {"note: &an:chor value\n", anchor + "at line 1 column 7"},
        {"a: 1\nx: &a?b v\n", anchor + "at line 2 column 4"},
        {"\xEF\xBB\xBF\u00e9\u00e9: x\nlist:\n  - &a:x v\n", anchor + "at line 3 column 5"},
        {"x: !!a%2cb v\n", tag + "at line 1 column 4"},
        {"!a%5Bb\n", tag + "at line 1 column 1"},
        {"x: [1, !a%5d v]\n", tag + "at line 1 column 8"},
        {"x: !<!a,b> v\n", tag + "at line 1 column 4"},
        {"x: !<tag:yaml.org,2002:a,b> v\n", tag + "at line 1 column 4"},
        // The second property of a node on a line of its own, after a comment too.
        {"c: &b\n  !x%2c: v\n", tag + "at line 1 column 4"},
        {"c: !t # note\n\n  &a:b v\n", anchor + "at line 1 column 4"},
    };
    for (const auto& [text, error] : refused) {
        auto doc = parse_yaml(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error(), error) << text;
    }

    // Names both read alike, and tags with ":" or escapes (which libyaml writes as read), keep
    // their bytes through an edit.
    const std::string kept[] = {
        "a: &anchor-1_x value\nb: *anchor-1_x\n",
        "x: [&a x, *a]\n",
        "x: !a:b value\n",
        "x: !!str:x value\n",
        "x: !<tag:a:b> v\n",
        "\u00e9\u00e9: &e v\ny: *e\n",
        "x: &a !local:t v\ny: &b !!str w\n",
        "x: !<tag:a,b> v\n",
        "x: !!a%5Cb v\n",
        "c: &b\n  &k key: v\n  !t k2: *k\n",
        "c: !t\n  !u key: v\n",
    };
    for (const auto& text : kept) {
        auto written = configure_yaml(text, {"m"});
        ASSERT_TRUE(written) << text << ": " << written.error();
        EXPECT_TRUE(written->starts_with(text)) << *written;
    }
    // A node's anchor and tag apart, with a comment between (written on one line, as comments
    // are not kept).
    auto apart = configure_yaml("x: &a # note\n  !local v\ny: *a\n", {"m"});
    ASSERT_TRUE(apart) << apart.error();
    EXPECT_TRUE(apart->starts_with("x: &a !local v\ny: *a\n")) << *apart;
}

TEST(YamlDocument, AliasesKeepTheValueTheyHadWhenRead) {
    // The replaced provider carried the anchor that another key's alias names.
    const std::string original = "custom_providers:\n"
                                 "  - &kp {name: kavrelon, base_url: https://old.example}\n"
                                 "  - &other {name: other}\n"
                                 "fallback_provider: *kp\n"
                                 "backup_provider: *other\n"
                                 "defaults: &d {default: old, provider: mine}\n"
                                 "model: *d\n"
                                 "also: *d\n";
    auto text = configure_yaml(original, {"m"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "custom_providers:\n"
                     "- name: \"kavrelon\"\n"
                     "  base_url: \"https://kavrelon.example/api/v1\"\n"
                     "  models:\n"
                     "    m:\n"
                     "      name: \"m\"\n"
                     "- &other {name: other}\n"
                     "fallback_provider: {name: kavrelon, base_url: 'https://old.example'}\n"
                     "backup_provider: *other\n"
                     "defaults: &d {default: old, provider: mine}\n"
                     "model: {default: \"m\", provider: \"kavrelon\"}\n"
                     "also: *d\n");
    auto reread = parse_yaml(*text);
    ASSERT_TRUE(reread) << reread.error();
    ASSERT_TRUE(reread->find("fallback_provider")->is_mapping());
    EXPECT_EQ(reread->find("fallback_provider")->find("base_url")->value, "https://old.example");
    EXPECT_EQ(reread->find("also")->find("default")->value, "old");
    auto second = configure_yaml(*text, {"m"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *text);

    // Readers refuse an alias without its anchor, and one inside the node it names.
    EXPECT_EQ(parse_yaml("a: *nowhere\n").error(), "alias to an unknown anchor at line 1 column 4");
    EXPECT_EQ(parse_yaml("a: &x [1, *x]\n").error(),
              "alias inside the node it names at line 1 column 11");
}

TEST(YamlDocument, NullsStayNullsWhereTheyCannotBeLeftEmpty) {
    auto doc = parse_yaml("a: {b: , c: ~}\n? \n: key\nlist: [x, {e: }]\nblock:\n");
    ASSERT_TRUE(doc) << doc.error();
    auto text = write_yaml(*doc);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "a: {b: ~, c: ~}\n~: key\nlist: [x, {e: ~}]\nblock:\n");
    auto reread = parse_yaml(*text);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->find("a")->find("b")->is_null());
    EXPECT_TRUE(reread->entries[1].first.is_null());
}

TEST(YamlDocument, FlowCollectionsThatWouldQuoteANumberOrTimeAreWrittenAsBlocks) {
    // libyaml writes no ":" plain inside a flow collection, and quoted, a YAML 1.1 reader would
    // take 0:15 (base 60) and the time for strings.
    auto doc = parse_yaml("limits: {timeout: 0:15, at: 2001-12-14t21:59:43.10-05:00, n: 1}\n"
                          "kept: {url: http://x, n: [1, 2]}\n");
    ASSERT_TRUE(doc) << doc.error();
    auto text = write_yaml(*doc);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "limits:\n"
                     "  timeout: 0:15\n"
                     "  at: 2001-12-14t21:59:43.10-05:00\n"
                     "  n: 1\n"
                     "kept: {url: 'http://x', n: [1, 2]}\n");
}

TEST(YamlDocument, TimesWithATabAreRefusedAsTheWriterWouldQuoteThem) {
    // A YAML 1.1 reader takes a tab between date and time, or before the zone; libyaml writes no
    // tab plain, and quoted the time would be a string.
    for (const char* text : {"at: 2001-12-14\t10:11:12\n", "at: 2001-12-14 10:11:12\tZ\n"}) {
        auto doc = parse_yaml(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error(),
                  "a date and time with a tab in it is not supported at line 1 column 5");
    }
    auto string = configure_yaml("note: a\tb\n", {"m"});
    ASSERT_TRUE(string) << string.error();
    EXPECT_TRUE(string->starts_with("note: \"a\\tb\"\n")) << *string;
}

TEST(YamlDocument, AddedKeysThatAYaml11ReaderTakesForAnotherTypeAreQuoted) {
    YamlNode doc = yaml_mapping();
    const char* typed[] = {"yes",  "No",   "ON",    "off",  "Y",          "n",
                           "true", "Null", "~",     "1:20", "2024-01-01", "0x1F",
                           "+1",   ".5",   "-.inf", ".NaN", "=",          "<<"};
    for (const char* key : typed) {
        doc.set(key, yaml_bool(true));
    }
    for (const char* key : {"gpt-5", "o3", "qwen:7b", "yesterday", "only"}) {
        doc.set(key, yaml_bool(true));
    }
    auto text = write_yaml(doc);
    ASSERT_TRUE(text) << text.error();
    std::string expected;
    for (const char* key : typed) {
        expected += std::string("\"") + key + "\": true\n";
    }
    expected += "gpt-5: true\no3: true\nqwen:7b: true\nyesterday: true\nonly: true\n";
    EXPECT_EQ(*text, expected);
}

TEST(YamlDocument, TextThatWouldNotReadBackIsNotHandedOut) {
    // 128 nested mappings: one level deeper than the reader takes.
    YamlNode doc = yaml_mapping();
    YamlNode* inner = &doc;
    for (int depth = 1; depth < 128; ++depth) {
        inner->set("a", yaml_mapping());
        inner = inner->find("a");
    }
    auto text = write_yaml(doc);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "the edited YAML document did not read back as intended");
}

TEST(YamlDocument, HostileStringsStayStrings) {
    const std::string hostile = "x\"\n  evil: true\n- item\n# c\n'\\";
    YamlNode doc = yaml_mapping();
    doc.set(hostile, yaml_string(hostile));
    doc.set("plain", yaml_string("123"));
    auto text = write_yaml(doc);
    ASSERT_TRUE(text) << text.error();
    auto reread = parse_yaml(*text);
    ASSERT_TRUE(reread) << reread.error();
    ASSERT_EQ(reread->entries.size(), 2u);
    ASSERT_TRUE(reread->find(hostile));
    EXPECT_EQ(reread->find(hostile)->value, hostile);
    EXPECT_TRUE(reread->find("plain")->is_string());
}

} // namespace
} // namespace kavrel
