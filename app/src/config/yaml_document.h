// YAML documents for the agents that keep their settings in YAML, read and written with libyaml.
// Mappings keep their key order; every scalar keeps its style (plain, quoted, literal, folded),
// tags and anchors stay, so a quoted "123" or 'true' is still a string after a run. Comments
// are not kept. Strings the program adds are written double-quoted and escaped by the writer,
// so they can never change type or add keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kavrel {

enum class YamlKind { scalar, sequence, mapping, alias };

enum class YamlStyle {
    any,           // collections: block; scalars: let the writer choose (plain where it can)
    plain,         // scalars
    single_quoted, // scalars
    double_quoted, // scalars
    literal,       // scalars: |
    folded,        // scalars: >
    flow,          // collections: [a, b] / {a: b}
};

struct YamlNode {
    // Defined in the .cpp: the members hold YamlNode itself, which is complete only there.
    YamlNode();
    ~YamlNode();
    YamlNode(const YamlNode&);
    YamlNode(YamlNode&&) noexcept;
    YamlNode& operator=(const YamlNode&);
    YamlNode& operator=(YamlNode&&) noexcept;

    YamlKind kind = YamlKind::scalar;
    YamlStyle style = YamlStyle::any;
    std::string tag;    // explicit tag as resolved by the reader ("tag:yaml.org,2002:str"), or ""
    std::string anchor; // &anchor, or ""; for an alias the anchor it names
    std::string value;  // scalars
    std::vector<YamlNode> items;                        // sequences
    std::vector<std::pair<YamlNode, YamlNode>> entries; // mappings, in order

    // Kind tests look through an explicit tag to the tagged value.
    bool is_mapping() const { return kind == YamlKind::mapping; }
    bool is_sequence() const { return kind == YamlKind::sequence; }
    // An untagged plain "", "~", "null", "Null" or "NULL", or a scalar tagged !!null.
    bool is_null() const;
    // A scalar that is a string: quoted or block style, or tagged !!str, or plain and not
    // null, a boolean or a number.
    bool is_string() const;

    // Mapping lookup by a scalar key's text (the first match); null when absent.
    YamlNode* find(std::string_view key);
    const YamlNode* find(std::string_view key) const;
    // Sets an entry of this mapping (check is_mapping() first): an existing key keeps its place,
    // a new one is appended.
    void set(std::string_view key, YamlNode value);
};

// Nodes the program writes.
YamlNode yaml_string(std::string_view text); // double-quoted
YamlNode yaml_bool(bool value);
YamlNode yaml_int(std::int64_t value);
YamlNode yaml_mapping();
YamlNode yaml_sequence();

// Parses one YAML document. A text without any document (empty, only white space or comments)
// is a null scalar; a text with several documents is refused. Errors say what and where
// ("... at line L column C") and never quote the text. Nesting is limited to 127 levels.
Result<YamlNode> parse_yaml(std::string_view text);

// Writes a document: two-space indentation, no line folding, non-ASCII as is, final line break.
Result<std::string> write_yaml(const YamlNode& document);

} // namespace kavrel
