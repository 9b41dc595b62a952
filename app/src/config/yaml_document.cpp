// YAML reading and writing on libyaml's event API. See yaml_document.h.
#include "config/yaml_document.h"

#include "lib/text_position.h"
#include "lib/utf8.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <yaml.h>

namespace kavrel {
namespace {

constexpr std::size_t MAX_YAML_DEPTH = 127;
// Nodes the writer may write in place of aliases whose anchored node changed: enough for any real
// file, and a bound on a document built to multiply (aliases of aliases).
constexpr std::size_t MAX_COPIED_NODES = 1'000'000;
constexpr const char* NULL_TAG = "tag:yaml.org,2002:null";
constexpr const char* STR_TAG = "tag:yaml.org,2002:str";

std::string text_of(const yaml_char_t* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

YamlStyle scalar_style(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_PLAIN_SCALAR_STYLE:
        return YamlStyle::plain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        return YamlStyle::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        return YamlStyle::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE:
        return YamlStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE:
        return YamlStyle::folded;
    default:
        return YamlStyle::any;
    }
}

yaml_scalar_style_t emitter_scalar_style(YamlStyle style) {
    switch (style) {
    case YamlStyle::plain:
        return YAML_PLAIN_SCALAR_STYLE;
    case YamlStyle::single_quoted:
        return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case YamlStyle::double_quoted:
        return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case YamlStyle::literal:
        return YAML_LITERAL_SCALAR_STYLE;
    case YamlStyle::folded:
        return YAML_FOLDED_SCALAR_STYLE;
    default:
        return YAML_ANY_SCALAR_STYLE;
    }
}

struct Parser {
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t event;
    bool live = false;
    ~Event() {
        if (live) {
            yaml_event_delete(&event);
        }
    }
};

// Where libyaml's marks fall in the text, told by the one rule for lines and columns
// (lib/text_position.h). A mark's index counts characters from after a byte-order mark; libyaml's
// own line and column would also take U+0085, U+2028, U+2029 and a lone carriage return for line
// breaks, which the agents' YAML readers do not.
class MarkPlaces {
public:
    explicit MarkPlaces(std::string_view text) : m_text(text), m_body(text) {
        if (m_body.starts_with("\xEF\xBB\xBF")) {
            m_body.remove_prefix(3);
        }
    }

    // The text after a byte-order mark, which marks count in.
    std::string_view body() const { return m_body; }

    // The byte offset in `body()` of the character a mark's index names.
    std::size_t body_offset(std::size_t index) {
        if (index < m_index) {
            m_index = 0;
            m_offset = 0;
        }
        while (m_index < index && m_offset < m_body.size()) {
            m_offset += std::max<std::size_t>(decode_utf8(m_body, m_offset).length, 1);
            ++m_index;
        }
        return m_offset;
    }

    // " at line L column C" of a mark.
    std::string at(const yaml_mark_t& mark) {
        return at_line_column(m_text, m_text.size() - m_body.size() + body_offset(mark.index));
    }

    // " at line L column C" of a byte offset of the whole text.
    std::string at_byte(std::size_t offset) const { return at_line_column(m_text, offset); }

private:
    std::string_view m_text;
    std::string_view m_body;
    std::size_t m_index = 0;
    std::size_t m_offset = 0;
};

std::string parser_error(const yaml_parser_t& parser, MarkPlaces& places) {
    std::string message = parser.problem ? parser.problem : "invalid YAML";
    if (parser.context) {
        message = std::string(parser.context) + ": " + message;
    }
    // A problem found while reading characters (a control character, invalid UTF-8) has no mark:
    // libyaml keeps its place as a byte offset of the input instead.
    if (parser.error == YAML_READER_ERROR) {
        return message + places.at_byte(parser.problem_offset);
    }
    return message + places.at(parser.problem_mark);
}

// Moves `at` past characters of `set`; answers how many.
std::size_t skip_set(std::string_view text, std::size_t& at, std::string_view set) {
    std::size_t start = at;
    while (at < text.size() && set.find(text[at]) != std::string_view::npos) {
        ++at;
    }
    return at - start;
}

// Node properties as YAML 1.2 readers take them. libyaml ends an anchor or alias name at the first
// character that is not a letter, digit, "-" or "_"; a YAML 1.2 reader (MiniMax Code's, Oh My
// Pi's) takes every character up to a blank or a flow indicator, so to it "&an:chor value" is the
// anchor "an:chor" on "value", and to libyaml the anchor "an" on ":chor value". A document whose
// properties the two read differently is refused: written back, it would mean something else to
// the agent.
class PropertyCheck {
public:
    explicit PropertyCheck(MarkPlaces& places) : m_places(places), m_text(places.body()) {}

    // Checks the properties written where an event starts against what libyaml read: its anchor
    // (or, for an alias, the name it names) and its tag. The second property is the node's only
    // when it is of the other kind and the node has one: on the next line, "&k" in
    // "c: &b\n  &k key: v" is the anchor of the mapping's first key.
    Status check(const yaml_mark_t& start, const std::string& anchor, const std::string& tag,
                 bool alias) {
        std::size_t at = m_places.body_offset(start.index);
        char first = 0;
        for (int property = 0; property < 2 && at < m_text.size(); ++property) {
            char c = m_text[at];
            if (property == 1 &&
                (first == '!' ? c != '&' || anchor.empty() : c != '!' || tag.empty())) {
                break;
            }
            first = c;
            if (c == '&' || c == '*') {
                std::size_t end = token_end(at + 1, false);
                if (m_text.substr(at + 1, end - at - 1) != anchor || (c == '*') != alias) {
                    return fail("an anchor or alias name with characters other than letters, "
                                "digits, \"-\" and \"_\" is not supported" +
                                m_places.at(start));
                }
                at = end;
            } else if (c == '!' && !alias) {
                std::size_t end = token_end(at + 1, m_text.substr(at, 2) == "!<");
                auto written = tag_of(m_text.substr(at, end - at));
                if (written && *written != tag) {
                    return fail("a tag that YAML 1.2 readers read otherwise is not supported" +
                                m_places.at(start));
                }
                if (!writes_back(tag)) {
                    return fail("a tag with \",\", \"[\" or \"]\" is not supported" +
                                m_places.at(start));
                }
                at = end;
            } else {
                break;
            }
            at = next_property(at);
        }
        return {};
    }

private:
    // Where the next property may start after one that ends at `at`: the two may be apart by
    // blanks, line breaks and comments ("&a # note\n  !t value" is one node's anchor and tag).
    std::size_t next_property(std::size_t at) const {
        // A "#" starts a comment only after a blank.
        while (skip_set(m_text, at, " \t\r\n") > 0 && at < m_text.size() && m_text[at] == '#') {
            at = std::min(m_text.find('\n', at), m_text.size());
        }
        return at;
    }

    // Where a property starting at `at` ends: at a blank or line break, and for names and tags
    // (not a verbatim tag, which ends at its ">") at a flow indicator.
    std::size_t token_end(std::size_t at, bool verbatim) const {
        if (verbatim) {
            auto close = m_text.find('>', at);
            return close == std::string_view::npos ? m_text.size() : close + 1;
        }
        while (at < m_text.size() &&
               std::string_view(" \t\r\n,[]{}").find(m_text[at]) == std::string_view::npos) {
            ++at;
        }
        return at;
    }

    // Whether libyaml writes `tag` so that it reads back. A tag under the "!" or "!!" handle is
    // written short, with "," "[" and "]" as they are ("!!a%2Cb" read becomes "!!a,b"), and the
    // reader ends a short tag there; other tags are written whole ("!<...>") and read back.
    static bool writes_back(std::string_view tag) {
        std::string_view rest;
        if (tag.starts_with("tag:yaml.org,2002:")) {
            rest = tag.substr(18);
        } else if (tag.starts_with("!")) {
            rest = tag.substr(1);
        } else {
            return true;
        }
        return rest.find_first_of(",[]") == std::string_view::npos;
    }

    // The tag a written property stands for, as libyaml resolves it without %TAG directives;
    // none for a named handle ("!e!x"), which a directive defines.
    static std::optional<std::string> tag_of(std::string_view written) {
        std::string_view suffix;
        std::string prefix;
        if (written.starts_with("!<")) {
            if (!written.ends_with(">")) {
                return std::nullopt;
            }
            suffix = written.substr(2, written.size() - 3);
        } else if (written.starts_with("!!")) {
            prefix = "tag:yaml.org,2002:";
            suffix = written.substr(2);
        } else {
            if (written.find('!', 1) != std::string_view::npos) {
                return std::nullopt;
            }
            prefix = "!";
            suffix = written.substr(1);
        }
        prefix += percent_decode(suffix);
        return prefix;
    }

    MarkPlaces& m_places;
    std::string_view m_text;
};

// A container being filled while the events arrive.
struct Frame {
    YamlNode node;
    bool have_key = false;
    YamlNode key;
};

// An integer or float of YAML 1.1 or 1.2 (and a little more): 0b, 0o and 0x forms, decimal digits
// with underscores, base-60 parts (1:20), a fraction and an exponent.
bool is_number_text(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) {
        text.remove_prefix(1);
    }
    std::size_t at = 2;
    if (text.starts_with("0b") || text.starts_with("0B")) {
        return text.size() > 2 && skip_set(text, at, "01_") == text.size() - 2;
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return text.size() > 2 && skip_set(text, at, "0123456789abcdefABCDEF_") == text.size() - 2;
    }
    if (text.starts_with("0o") || text.starts_with("0O")) {
        return text.size() > 2 && skip_set(text, at, "01234567_") == text.size() - 2;
    }
    at = 0;
    bool whole = !text.empty() && is_ascii_digit(text[0]) && skip_set(text, at, "0123456789_") > 0;
    bool base60 = false;
    while (whole && at < text.size() && text[at] == ':') {
        ++at;
        std::size_t digits = skip_set(text, at, "0123456789");
        if (digits < 1 || digits > 2) {
            return false;
        }
        base60 = true;
    }
    bool fraction = false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = skip_set(text, at, "0123456789_") > 0;
    }
    if (!whole && !fraction) {
        return false;
    }
    if (!base60 && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (skip_set(text, at, "0123456789") == 0) {
            return false;
        }
    }
    return at == text.size();
}

// A YAML 1.1 timestamp: a date, optionally followed by a time and a zone.
bool is_timestamp_text(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t count = skip_set(text, at, "0123456789");
        return count >= least && count <= most;
    };
    auto expect = [&](char c) { return at < text.size() && text[at++] == c; };
    if (!(digits(4, 4) && expect('-') && digits(1, 2) && expect('-') && digits(1, 2))) {
        return false;
    }
    if (at == text.size()) {
        return true;
    }
    if (text[at] == 'T' || text[at] == 't') {
        ++at;
    } else if (skip_set(text, at, " \t") == 0) {
        return false;
    }
    if (!(digits(1, 2) && expect(':') && digits(2, 2) && expect(':') && digits(2, 2))) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        skip_set(text, at, "0123456789");
    }
    skip_set(text, at, " \t");
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
        if (!digits(1, 2)) {
            return false;
        }
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!digits(2, 2)) {
                return false;
            }
        }
    }
    return at == text.size();
}

// Whether a plain scalar with this text is a string for every YAML reader the agents use: the
// YAML 1.2 core schema and YAML 1.1 (PyYAML and the like), where yes/no/on/off and y/n in any
// case, base-60 numbers (1:20), timestamps, "=" and "<<" mean something else.
bool plain_reads_as_string(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::string lower = ascii_lower(std::string(text));
    for (const char* word : {"~", "null", "y", "n", "yes", "no", "on", "off", "true", "false", "=",
                             "<<", ".inf", "+.inf", "-.inf", ".nan"}) {
        if (lower == word) {
            return false;
        }
    }
    return !is_number_text(text) && !is_timestamp_text(text);
}

// Whether a flow collection holds (at any depth, through aliases too) a plain number or
// timestamp that libyaml would quote there: it writes no ":" or flow indicator plain inside a
// flow collection, so a base-60 number (0:15) or a time would turn into a string.
bool holds_typed_plain_unfit_for_flow(const YamlNode& node, std::set<const YamlNode*>& seen) {
    const YamlNode& n = node.resolved();
    if (&n != &node && !seen.insert(&n).second) {
        return false;
    }
    if (n.kind == YamlKind::scalar) {
        return n.tag.empty() && (n.style == YamlStyle::plain || n.style == YamlStyle::any) &&
               !n.value.empty() && !plain_reads_as_string(n.value) &&
               n.value.find_first_of(":,?[]{}#") != std::string::npos;
    }
    for (const auto& item : n.items) {
        if (holds_typed_plain_unfit_for_flow(item, seen)) {
            return true;
        }
    }
    for (const auto& [key, value] : n.entries) {
        if (holds_typed_plain_unfit_for_flow(key, seen) ||
            holds_typed_plain_unfit_for_flow(value, seen)) {
            return true;
        }
    }
    return false;
}

// What a reader makes of a scalar: its tag (explicit, or "?" for a plain scalar the schema
// resolves, "!" for a string) and its text, which does not matter for a null.
struct ScalarMeaning {
    std::string tag;
    std::string text;
    bool operator==(const ScalarMeaning&) const = default;
};

ScalarMeaning scalar_meaning(const YamlNode& node) {
    if (!node.tag.empty()) {
        return {node.tag, node.value};
    }
    if (node.style != YamlStyle::plain && node.style != YamlStyle::any) {
        return {"!", node.value};
    }
    if (node.is_null()) {
        return {NULL_TAG, ""};
    }
    return {plain_reads_as_string(node.value) ? "!" : "?", node.value};
}

// The anchored node an alias names in its document as read; null for any other node.
const YamlNode* alias_target(const YamlNode& node) {
    if (node.kind != YamlKind::alias || !node.source || node.definition < 0 ||
        static_cast<std::size_t>(node.definition) >= node.source->definitions.size()) {
        return nullptr;
    }
    return node.source->definitions[static_cast<std::size_t>(node.definition)];
}

// Whether a node still is what it was read as (aliases compared by the anchor they name).
bool same_as_read(const YamlNode& a, const YamlNode& b) {
    if (a.kind != b.kind || a.tag != b.tag) {
        return false;
    }
    switch (a.kind) {
    case YamlKind::alias:
        return a.definition == b.definition && a.source.get() == b.source.get();
    case YamlKind::scalar:
        return scalar_meaning(a) == scalar_meaning(b);
    case YamlKind::sequence:
        if (a.items.size() != b.items.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.items.size(); ++i) {
            if (!same_as_read(a.items[i], b.items[i])) {
                return false;
            }
        }
        return true;
    case YamlKind::mapping:
        if (a.entries.size() != b.entries.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            if (!same_as_read(a.entries[i].first, b.entries[i].first) ||
                !same_as_read(a.entries[i].second, b.entries[i].second)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// Whether an anchored node is still what it was read as.
bool unchanged_since_read(const YamlNode& node) {
    if (!node.source || node.definition < 0 ||
        static_cast<std::size_t>(node.definition) >= node.source->definitions.size()) {
        return false;
    }
    const YamlNode* read = node.source->definitions[static_cast<std::size_t>(node.definition)];
    return read != nullptr && (read == &node || same_as_read(node, *read));
}

// Compares what two documents mean, aliases resolved, walking both in document order. Where the
// first document's anchored node stands against an anchored node of the second, an alias to the
// one later matches an alias to the other (the anchored nodes were compared there), so aliases of
// aliases are never expanded. Other aliases are compared as the nodes they name; a pair of those
// found equal is not compared again.
class MeaningComparer {
public:
    bool same(const YamlNode& a, const YamlNode& b) {
        if (a.kind == YamlKind::alias && b.kind == YamlKind::alias) {
            auto written = m_anchored.find({a.source.get(), a.definition});
            if (written != m_anchored.end()) {
                return written->second.definition == b.definition && written->second.unchanged;
            }
        }
        const YamlNode* ta = alias_target(a);
        const YamlNode* tb = alias_target(b);
        if ((a.kind == YamlKind::alias && !ta) || (b.kind == YamlKind::alias && !tb)) {
            return false;
        }
        if (ta || tb) {
            const YamlNode& ra = ta ? *ta : a;
            const YamlNode& rb = tb ? *tb : b;
            if (m_equal.contains({&ra, &rb})) {
                return true;
            }
            if (!same_resolved(ra, rb)) {
                return false;
            }
            m_equal.insert({&ra, &rb});
            return true;
        }
        return same_resolved(a, b);
    }

private:
    struct Anchored {
        int definition = -1; // in the second document
        bool unchanged = false;
    };

    bool same_resolved(const YamlNode& a, const YamlNode& b) {
        if (a.kind != b.kind) {
            return false;
        }
        if (!a.anchor.empty() && a.definition >= 0 && !b.anchor.empty() && b.definition >= 0) {
            m_anchored[{a.source.get(), a.definition}] = {b.definition, unchanged_since_read(a)};
        }
        if (a.kind == YamlKind::scalar) {
            return scalar_meaning(a) == scalar_meaning(b);
        }
        if (a.tag != b.tag) {
            return false;
        }
        if (a.items.size() != b.items.size() || a.entries.size() != b.entries.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.items.size(); ++i) {
            if (!same(a.items[i], b.items[i])) {
                return false;
            }
        }
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            if (!same(a.entries[i].first, b.entries[i].first) ||
                !same(a.entries[i].second, b.entries[i].second)) {
                return false;
            }
        }
        return true;
    }

    std::map<std::pair<const YamlSource*, int>, Anchored> m_anchored;
    std::set<std::pair<const YamlNode*, const YamlNode*>> m_equal;
};

// Gives every anchored node and alias of a tree the document's source (`owning` for the live
// tree; the source's own copy points back at it without owning it).
void attach_source(YamlNode& node, const std::shared_ptr<const YamlSource>& source) {
    if (node.definition >= 0) {
        node.source = source;
    }
    for (auto& item : node.items) {
        attach_source(item, source);
    }
    for (auto& [key, value] : node.entries) {
        attach_source(key, source);
        attach_source(value, source);
    }
}

void collect_definitions(const YamlNode& node, std::vector<const YamlNode*>& definitions) {
    if (node.kind != YamlKind::alias && node.definition >= 0) {
        definitions[static_cast<std::size_t>(node.definition)] = &node;
    }
    for (const auto& item : node.items) {
        collect_definitions(item, definitions);
    }
    for (const auto& [key, value] : node.entries) {
        collect_definitions(key, definitions);
        collect_definitions(value, definitions);
    }
}

// A copy of what an alias names, to be edited on its own: anchors dropped (the original keeps
// them), aliases inside still naming the document as read.
YamlNode detached_copy(const YamlNode& alias) {
    YamlNode copy = *alias_target(alias);
    auto detach = [&alias](auto& self, YamlNode& node) -> void {
        if (node.kind == YamlKind::alias) {
            node.source = alias.source;
        } else {
            node.anchor.clear();
            node.definition = -1;
            node.source.reset();
        }
        for (auto& item : node.items) {
            self(self, item);
        }
        for (auto& [key, value] : node.entries) {
            self(self, key);
            self(self, value);
        }
    };
    detach(detach, copy);
    return copy;
}

struct Emitter {
    yaml_emitter_t emitter;
    Emitter() { yaml_emitter_initialize(&emitter); }
    ~Emitter() { yaml_emitter_delete(&emitter); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;
};

int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

yaml_char_t* chars(const std::string& text) {
    return text.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

class Writer {
public:
    Result<std::string> write(const YamlNode& document) {
        yaml_emitter_set_output(&m_emitter.emitter, append_output, &m_out);
        yaml_emitter_set_unicode(&m_emitter.emitter, 1);
        yaml_emitter_set_indent(&m_emitter.emitter, 2);
        yaml_emitter_set_width(&m_emitter.emitter, -1);
        yaml_emitter_set_break(&m_emitter.emitter, YAML_LN_BREAK);
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        if (auto emitted = emit(event); !emitted) {
            return fail(emitted.error());
        }
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        if (auto emitted = emit(event); !emitted) {
            return fail(emitted.error());
        }
        if (auto emitted = emit_node(document, 0, false, false); !emitted) {
            return fail(emitted.error());
        }
        yaml_document_end_event_initialize(&event, 1);
        if (auto emitted = emit(event); !emitted) {
            return fail(emitted.error());
        }
        yaml_stream_end_event_initialize(&event);
        if (auto emitted = emit(event); !emitted) {
            return fail(emitted.error());
        }
        return std::move(m_out);
    }

private:
    // The anchor a name stands for at this point of the output.
    struct Defined {
        const YamlSource* source = nullptr;
        int definition = -1;
        bool as_read = false; // the node written there is still what was read
    };

    Status emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&m_emitter.emitter, &event)) {
            std::string problem =
                m_emitter.emitter.problem ? m_emitter.emitter.problem : "cannot write YAML";
            return fail("YAML writer failed: " + problem);
        }
        return {};
    }

    // `copy`: the node is written in place of an alias, without its anchors.
    Status emit_node(const YamlNode& node, std::size_t depth, bool copy, bool is_key) {
        if (depth > MAX_YAML_DEPTH) {
            return fail("YAML writer failed: nesting too deep");
        }
        if (copy && ++m_copied > MAX_COPIED_NODES) {
            return fail("YAML writer failed: too many aliases to copy");
        }
        if (node.kind == YamlKind::alias) {
            return emit_alias(node, depth, is_key);
        }
        std::string anchor = copy ? std::string() : node.anchor;
        if (!anchor.empty()) {
            // Registered before the children, as readers do: an alias inside names this node.
            m_defined[anchor] = {node.source.get(), node.definition, unchanged_since_read(node)};
        }
        yaml_event_t event;
        int implicit = node.tag.empty() ? 1 : 0;
        switch (node.kind) {
        case YamlKind::scalar: {
            // An empty plain scalar is a null; where the writer cannot leave it empty (inside
            // flow collections, as a key) it would quote it into an empty string.
            bool null_text = implicit && node.value.empty() &&
                             (node.style == YamlStyle::plain || node.style == YamlStyle::any) &&
                             (m_flow_depth > 0 || is_key);
            std::string_view value = null_text ? std::string_view("~") : node.value;
            if (!yaml_scalar_event_initialize(
                    &event, chars(anchor), chars(node.tag),
                    reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
                    static_cast<int>(value.size()), implicit, implicit,
                    emitter_scalar_style(node.style))) {
                return fail("YAML writer failed: invalid scalar");
            }
            return emit(event);
        }
        case YamlKind::sequence: {
            bool flow = writes_as_flow(node);
            if (!yaml_sequence_start_event_initialize(
                    &event, chars(anchor), chars(node.tag), implicit,
                    flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE)) {
                return fail("YAML writer failed: invalid sequence");
            }
            if (auto emitted = emit(event); !emitted) {
                return emitted;
            }
            m_flow_depth += flow ? 1 : 0;
            for (const auto& item : node.items) {
                if (auto emitted = emit_node(item, depth + 1, copy, false); !emitted) {
                    return emitted;
                }
            }
            m_flow_depth -= flow ? 1 : 0;
            yaml_sequence_end_event_initialize(&event);
            return emit(event);
        }
        case YamlKind::mapping: {
            bool flow = writes_as_flow(node);
            if (!yaml_mapping_start_event_initialize(
                    &event, chars(anchor), chars(node.tag), implicit,
                    flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE)) {
                return fail("YAML writer failed: invalid mapping");
            }
            if (auto emitted = emit(event); !emitted) {
                return emitted;
            }
            m_flow_depth += flow ? 1 : 0;
            for (const auto& [key, value] : node.entries) {
                if (auto emitted = emit_node(key, depth + 1, copy, true); !emitted) {
                    return emitted;
                }
                if (auto emitted = emit_node(value, depth + 1, copy, false); !emitted) {
                    return emitted;
                }
            }
            m_flow_depth -= flow ? 1 : 0;
            yaml_mapping_end_event_initialize(&event);
            return emit(event);
        }
        case YamlKind::alias:
            break;
        }
        return fail("YAML writer failed: unknown node");
    }

    // Flow collections stay flow, unless one outside any other holds a value that would change
    // type there: that one is written in block style.
    bool writes_as_flow(const YamlNode& node) const {
        if (node.style != YamlStyle::flow) {
            return false;
        }
        std::set<const YamlNode*> seen;
        return m_flow_depth > 0 || !holds_typed_plain_unfit_for_flow(node, seen);
    }

    // An alias stays an alias while its name, at this point of the output, still stands for the
    // node it named when read, unchanged; otherwise that node as read is written in its place.
    Status emit_alias(const YamlNode& node, std::size_t depth, bool is_key) {
        const YamlNode* target = alias_target(node);
        if (target == nullptr) {
            return fail("YAML writer failed: alias to an unknown anchor");
        }
        auto defined = m_defined.find(node.anchor);
        if (defined != m_defined.end() && defined->second.source == node.source.get() &&
            defined->second.definition == node.definition && defined->second.as_read) {
            yaml_event_t event;
            if (!yaml_alias_event_initialize(&event, chars(node.anchor))) {
                return fail("YAML writer failed: invalid alias");
            }
            return emit(event);
        }
        return emit_node(*target, depth, true, is_key);
    }

    Emitter m_emitter;
    std::string m_out;
    std::map<std::string, Defined> m_defined;
    std::size_t m_flow_depth = 0;
    std::size_t m_copied = 0;
};

} // namespace

YamlNode::YamlNode() = default;
YamlNode::~YamlNode() = default;
YamlNode::YamlNode(const YamlNode&) = default;
YamlNode::YamlNode(YamlNode&&) noexcept = default;
YamlNode& YamlNode::operator=(const YamlNode&) = default;
YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

const YamlNode& YamlNode::resolved() const {
    const YamlNode* target = alias_target(*this);
    return target ? *target : *this;
}

bool YamlNode::is_null() const {
    const YamlNode& node = resolved();
    if (node.kind != YamlKind::scalar) {
        return false;
    }
    if (!node.tag.empty()) {
        return node.tag == NULL_TAG;
    }
    const std::string& value = node.value;
    return (node.style == YamlStyle::plain || node.style == YamlStyle::any) &&
           (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL");
}

bool YamlNode::is_string() const {
    const YamlNode& node = resolved();
    if (node.kind != YamlKind::scalar) {
        return false;
    }
    if (!node.tag.empty()) {
        return node.tag == STR_TAG || node.tag == "!";
    }
    if (node.style != YamlStyle::plain && node.style != YamlStyle::any) {
        return true;
    }
    if (node.is_null()) {
        return false;
    }
    const std::string& value = node.value;
    static const char* const words[] = {"true", "True", "TRUE", "false", "False", "FALSE",
                                        ".inf", ".Inf", ".INF", ".nan",  ".NaN",  ".NAN"};
    for (const char* word : words) {
        if (value == word) {
            return false;
        }
    }
    std::string_view number = value;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        number.remove_prefix(1);
    }
    if (number == ".inf" || number == ".Inf" || number == ".INF") {
        return false;
    }
    // A plain scalar made of digits, with at most a point, an exponent or a 0x / 0o prefix, is
    // a number.
    bool digits = !number.empty();
    for (char c : number) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' ||
              c == '_' || c == 'x' || c == 'o' || (c >= 'a' && c <= 'f') ||
              (c >= 'A' && c <= 'F'))) {
            digits = false;
        }
    }
    bool starts_numeric = !number.empty() && ((number[0] >= '0' && number[0] <= '9') ||
                                              (number[0] == '.' && number.size() > 1));
    return !(digits && starts_numeric);
}

YamlNode* YamlNode::find(std::string_view key) {
    if (kind == YamlKind::alias && alias_target(*this)) {
        *this = detached_copy(*this);
    }
    if (kind != YamlKind::mapping) {
        return nullptr;
    }
    for (auto& [k, v] : entries) {
        const YamlNode& name = k.resolved();
        if (name.kind == YamlKind::scalar && name.value == key) {
            if (v.kind == YamlKind::alias && alias_target(v)) {
                v = detached_copy(v);
            }
            return &v;
        }
    }
    return nullptr;
}

const YamlNode* YamlNode::find(std::string_view key) const {
    const YamlNode& self = resolved();
    if (self.kind != YamlKind::mapping) {
        return nullptr;
    }
    for (const auto& [k, v] : self.entries) {
        const YamlNode& name = k.resolved();
        if (name.kind == YamlKind::scalar && name.value == key) {
            return &v.resolved();
        }
    }
    return nullptr;
}

void YamlNode::set(std::string_view key, YamlNode value) {
    for (auto& [k, v] : entries) {
        const YamlNode& name = k.resolved();
        if (name.kind == YamlKind::scalar && name.value == key) {
            v = std::move(value);
            return;
        }
    }
    YamlNode key_node;
    key_node.kind = YamlKind::scalar;
    key_node.value = std::string(key);
    // A key that would read back as another type (a model id "1.5", "true", "on") is quoted.
    key_node.style = plain_reads_as_string(key) ? YamlStyle::plain : YamlStyle::double_quoted;
    entries.emplace_back(std::move(key_node), std::move(value));
}

YamlNode yaml_string(std::string_view text) {
    YamlNode node;
    node.kind = YamlKind::scalar;
    node.style = YamlStyle::double_quoted;
    node.value = std::string(text);
    return node;
}

YamlNode yaml_bool(bool value) {
    YamlNode node;
    node.kind = YamlKind::scalar;
    node.style = YamlStyle::plain;
    node.value = value ? "true" : "false";
    return node;
}

YamlNode yaml_int(std::int64_t value) {
    YamlNode node;
    node.kind = YamlKind::scalar;
    node.style = YamlStyle::plain;
    node.value = std::to_string(value);
    return node;
}

YamlNode yaml_mapping() {
    YamlNode node;
    node.kind = YamlKind::mapping;
    return node;
}

YamlNode yaml_sequence() {
    YamlNode node;
    node.kind = YamlKind::sequence;
    return node;
}

Result<YamlNode> parse_yaml(std::string_view text) {
    Parser parser;
    yaml_parser_set_input_string(&parser.parser,
                                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::vector<Frame> stack;
    std::optional<YamlNode> document;
    int documents = 0;
    MarkPlaces places(text);
    PropertyCheck properties(places);
    // Anchors in reading order: each name stands for its latest definition from where it is
    // defined on (a collection's from its start, as readers have it).
    std::map<std::string, int> anchors;
    int definitions = 0;
    auto define = [&](YamlNode& node) {
        if (!node.anchor.empty()) {
            node.definition = definitions++;
            anchors[node.anchor] = node.definition;
        }
    };
    while (true) {
        Event event;
        if (!yaml_parser_parse(&parser.parser, &event.event)) {
            return fail(parser_error(parser.parser, places));
        }
        event.live = true;
        const yaml_event_t& e = event.event;
        if (e.type == YAML_STREAM_END_EVENT) {
            break;
        }
        if (e.type == YAML_DOCUMENT_START_EVENT) {
            if (++documents > 1) {
                return fail("a file with several YAML documents is not supported" +
                            places.at(e.start_mark));
            }
            continue;
        }
        if (e.type == YAML_STREAM_START_EVENT || e.type == YAML_DOCUMENT_END_EVENT) {
            continue;
        }
        std::optional<YamlNode> complete;
        switch (e.type) {
        case YAML_ALIAS_EVENT: {
            YamlNode node;
            node.kind = YamlKind::alias;
            node.anchor = text_of(e.data.alias.anchor);
            KAVREL_TRY(properties.check(e.start_mark, node.anchor, "", true));
            auto named = anchors.find(node.anchor);
            if (named == anchors.end()) {
                return fail("alias to an unknown anchor" + places.at(e.start_mark));
            }
            node.definition = named->second;
            for (const auto& open : stack) {
                if (open.node.definition == node.definition) {
                    return fail("alias inside the node it names" + places.at(e.start_mark));
                }
            }
            complete = std::move(node);
            break;
        }
        case YAML_SCALAR_EVENT: {
            YamlNode node;
            node.kind = YamlKind::scalar;
            node.anchor = text_of(e.data.scalar.anchor);
            node.tag = text_of(e.data.scalar.tag);
            node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                              e.data.scalar.length);
            node.style = scalar_style(e.data.scalar.style);
            // libyaml writes no tab in a plain scalar: it would quote this time into a string.
            if (node.tag.empty() && node.style == YamlStyle::plain &&
                node.value.find('\t') != std::string::npos && !plain_reads_as_string(node.value)) {
                return fail("a date and time with a tab in it is not supported" +
                            places.at(e.start_mark));
            }
            if (!node.anchor.empty() || !node.tag.empty()) {
                KAVREL_TRY(properties.check(e.start_mark, node.anchor, node.tag, false));
            }
            define(node);
            complete = std::move(node);
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            if (stack.size() >= MAX_YAML_DEPTH) {
                return fail("nesting too deep" + places.at(e.start_mark));
            }
            Frame frame;
            bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
            frame.node.kind = sequence ? YamlKind::sequence : YamlKind::mapping;
            frame.node.anchor =
                text_of(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
            frame.node.tag =
                text_of(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
            bool flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                 : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
            frame.node.style = flow ? YamlStyle::flow : YamlStyle::any;
            if (!frame.node.anchor.empty() || !frame.node.tag.empty()) {
                KAVREL_TRY(
                    properties.check(e.start_mark, frame.node.anchor, frame.node.tag, false));
            }
            define(frame.node);
            stack.push_back(std::move(frame));
            continue;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            complete = std::move(stack.back().node);
            stack.pop_back();
            break;
        default:
            continue;
        }
        if (stack.empty()) {
            document = std::move(*complete);
            continue;
        }
        Frame& top = stack.back();
        if (top.node.kind == YamlKind::sequence) {
            top.node.items.push_back(std::move(*complete));
        } else if (!top.have_key) {
            top.key = std::move(*complete);
            top.have_key = true;
        } else {
            top.node.entries.emplace_back(std::move(top.key), std::move(*complete));
            top.have_key = false;
        }
    }
    if (!document) {
        YamlNode null;
        null.kind = YamlKind::scalar;
        null.style = YamlStyle::plain;
        return null;
    }
    if (definitions > 0) {
        // The document as read, for aliases to resolve against: its own copy points at itself
        // without owning itself; the tree handed out owns it.
        auto source = std::make_shared<YamlSource>();
        source->root = *document;
        source->definitions.resize(static_cast<std::size_t>(definitions), nullptr);
        collect_definitions(source->root, source->definitions);
        std::shared_ptr<const YamlSource> shared = source;
        attach_source(source->root, std::shared_ptr<const YamlSource>(
                                        std::shared_ptr<const YamlSource>(), source.get()));
        attach_source(*document, shared);
    }
    return std::move(*document);
}

std::optional<std::string> yaml_1_1_only_line_break(std::string_view text) {
    struct Break {
        std::string_view bytes;
        const char* name;
    };
    constexpr Break BREAKS[] = {{"\xC2\x85", "U+0085 (next line)"},
                                {"\xE2\x80\xA8", "U+2028 (line separator)"},
                                {"\xE2\x80\xA9", "U+2029 (paragraph separator)"}};
    std::optional<std::size_t> first;
    const char* name = nullptr;
    for (const auto& candidate : BREAKS) {
        auto at = text.find(candidate.bytes);
        if (at != std::string_view::npos && (!first || at < *first)) {
            first = at;
            name = candidate.name;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return std::string(name) + at_line_column(text, *first);
}

Result<std::string> write_yaml(const YamlNode& document) {
    auto text = Writer().write(document);
    if (!text) {
        return text;
    }
    auto reread = parse_yaml(*text);
    if (!reread || !same_yaml_meaning(document, *reread)) {
        return fail("the edited YAML document did not read back as intended");
    }
    return text;
}

bool same_yaml_meaning(const YamlNode& a, const YamlNode& b) {
    return MeaningComparer().same(a, b);
}

} // namespace kavrel
