// YAML documents for the agents that keep their settings in YAML, read and written with libyaml.
// Mappings keep their key order; every scalar keeps its style (plain, quoted, literal, folded),
// tags and anchors stay, so a quoted "123" or 'true' is still a string after a run. Comments
// are not kept. Strings the program adds are written double-quoted and escaped by the writer,
// so they can never change type or add keys; keys it adds are quoted wherever a YAML 1.1 or 1.2
// reader would take them for something other than a string (yes, off, 1:20, 2024-01-01, <<).
//
// Aliases keep the value they had when the file was read, as a reader that resolves them sees
// it: an alias whose anchored node the program replaced or changed is written as a copy of the
// old value, and one that the program edits through (a mapping it must change) becomes such a
// copy first. Every text the writer hands out has been read back and has the meaning of the
// document it was written from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kavrel {

enum class YamlKind { scalar, sequence, mapping, alias };

struct YamlSource;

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
    // Anchored nodes and aliases that were read: the document as read, and the number of the
    // anchor (in reading order) that the node carries or names. Empty and -1 for nodes the
    // program makes.
    std::shared_ptr<const YamlSource> source;
    int definition = -1;

    // What an alias stands for: the node it names, as it was read. Any other node is itself.
    const YamlNode& resolved() const;

    // Kind tests look through an alias to the node it names, and through an explicit tag to the
    // tagged value.
    bool is_mapping() const { return resolved().kind == YamlKind::mapping; }
    bool is_sequence() const { return resolved().kind == YamlKind::sequence; }
    // An untagged plain "", "~", "null", "Null" or "NULL", or a scalar tagged !!null.
    bool is_null() const;
    // A scalar that is a string: quoted or block style, or tagged !!str, or plain and not
    // null, a boolean or a number.
    bool is_string() const;

    // Mapping lookup by a scalar key's text (the first match); null when absent. The answer is
    // never an alias: the const form answers the node an alias names; the other form, meant for
    // editing, first replaces an alias (the mapping itself, or the value found) by a copy of
    // what it names, so an edit changes this entry only.
    YamlNode* find(std::string_view key);
    const YamlNode* find(std::string_view key) const;
    // Sets an entry of this mapping (check is_mapping() first): an existing key keeps its place,
    // a new one is appended. A new key that a YAML reader would not take for a string is
    // double-quoted.
    void set(std::string_view key, YamlNode value);
};

// The document as it was read, which aliases resolve against: its own copy of the tree and the
// anchored nodes in it by number.
struct YamlSource {
    YamlNode root;
    std::vector<const YamlNode*> definitions;
};

// Nodes the program writes.
YamlNode yaml_string(std::string_view text); // double-quoted
YamlNode yaml_bool(bool value);
YamlNode yaml_int(std::int64_t value);
YamlNode yaml_mapping();
YamlNode yaml_sequence();

// Parses one YAML document. A text without any document (empty, only white space or comments)
// is a null scalar; a text with several documents is refused, and so is an alias to an unknown
// anchor or to a node that holds it. Errors say what and where ("... at line L column C") and
// never quote the text. Nesting is limited to 127 levels.
Result<YamlNode> parse_yaml(std::string_view text);

// The first character of the text that YAML 1.1 readers take for a line break and YAML 1.2
// readers for an ordinary character: U+0085, U+2028 or U+2029. libyaml (the reader here) and
// PyYAML read YAML 1.1; an agent that reads YAML 1.2 (MiniMax Code, Oh My Pi) would find other
// values in a file written back from what libyaml read, or a comment turned into a key. Said as
// "U+2028 (line separator) at line L column C" (lines ended by line feeds only, as the agent counts
// them); none when the text has none.
std::optional<std::string> yaml_1_1_only_line_break(std::string_view text);

// Writes a document: two-space indentation, no line folding, non-ASCII as is, final line break.
// Fails when the text would not read back with the document's meaning.
Result<std::string> write_yaml(const YamlNode& document);

// Whether two documents mean the same: the same kinds, tags, keys in the same order, and scalars
// that a YAML reader takes for the same value; aliases compare as the nodes they name.
bool same_yaml_meaning(const YamlNode& a, const YamlNode& b);

} // namespace kavrel
