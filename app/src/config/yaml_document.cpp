// YAML reading and writing on libyaml's event API. See yaml_document.h.
#include "config/yaml_document.h"

#include <cstring>
#include <memory>
#include <optional>

#include <yaml.h>

namespace kavrel {
namespace {

constexpr std::size_t MAX_YAML_DEPTH = 127;
constexpr const char* NULL_TAG = "tag:yaml.org,2002:null";
constexpr const char* STR_TAG = "tag:yaml.org,2002:str";

std::string position_text(const yaml_mark_t& mark) {
    return " at line " + std::to_string(mark.line + 1) + " column " +
           std::to_string(mark.column + 1);
}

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

std::string parser_error(const yaml_parser_t& parser) {
    std::string message = parser.problem ? parser.problem : "invalid YAML";
    if (parser.context) {
        message = std::string(parser.context) + ": " + message;
    }
    return message + position_text(parser.problem_mark);
}

// A container being filled while the events arrive.
struct Frame {
    YamlNode node;
    bool have_key = false;
    YamlNode key;
};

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
        if (auto emitted = emit_node(document, 0); !emitted) {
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
    Status emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&m_emitter.emitter, &event)) {
            std::string problem =
                m_emitter.emitter.problem ? m_emitter.emitter.problem : "cannot write YAML";
            return fail("YAML writer failed: " + problem);
        }
        return {};
    }

    Status emit_node(const YamlNode& node, std::size_t depth) {
        if (depth > MAX_YAML_DEPTH) {
            return fail("YAML writer failed: nesting too deep");
        }
        yaml_event_t event;
        int implicit = node.tag.empty() ? 1 : 0;
        switch (node.kind) {
        case YamlKind::alias:
            if (!yaml_alias_event_initialize(&event, chars(node.anchor))) {
                return fail("YAML writer failed: invalid alias");
            }
            return emit(event);
        case YamlKind::scalar:
            if (!yaml_scalar_event_initialize(
                    &event, chars(node.anchor), chars(node.tag),
                    reinterpret_cast<yaml_char_t*>(const_cast<char*>(node.value.data())),
                    static_cast<int>(node.value.size()), implicit, implicit,
                    emitter_scalar_style(node.style))) {
                return fail("YAML writer failed: invalid scalar");
            }
            return emit(event);
        case YamlKind::sequence:
            if (!yaml_sequence_start_event_initialize(
                    &event, chars(node.anchor), chars(node.tag), implicit,
                    node.style == YamlStyle::flow ? YAML_FLOW_SEQUENCE_STYLE
                                                  : YAML_BLOCK_SEQUENCE_STYLE)) {
                return fail("YAML writer failed: invalid sequence");
            }
            if (auto emitted = emit(event); !emitted) {
                return emitted;
            }
            for (const auto& item : node.items) {
                if (auto emitted = emit_node(item, depth + 1); !emitted) {
                    return emitted;
                }
            }
            yaml_sequence_end_event_initialize(&event);
            return emit(event);
        case YamlKind::mapping:
            if (!yaml_mapping_start_event_initialize(
                    &event, chars(node.anchor), chars(node.tag), implicit,
                    node.style == YamlStyle::flow ? YAML_FLOW_MAPPING_STYLE
                                                  : YAML_BLOCK_MAPPING_STYLE)) {
                return fail("YAML writer failed: invalid mapping");
            }
            if (auto emitted = emit(event); !emitted) {
                return emitted;
            }
            for (const auto& [key, value] : node.entries) {
                if (auto emitted = emit_node(key, depth + 1); !emitted) {
                    return emitted;
                }
                if (auto emitted = emit_node(value, depth + 1); !emitted) {
                    return emitted;
                }
            }
            yaml_mapping_end_event_initialize(&event);
            return emit(event);
        }
        return fail("YAML writer failed: unknown node");
    }

    Emitter m_emitter;
    std::string m_out;
};

} // namespace

YamlNode::YamlNode() = default;
YamlNode::~YamlNode() = default;
YamlNode::YamlNode(const YamlNode&) = default;
YamlNode::YamlNode(YamlNode&&) noexcept = default;
YamlNode& YamlNode::operator=(const YamlNode&) = default;
YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

bool YamlNode::is_null() const {
    if (kind != YamlKind::scalar) {
        return false;
    }
    if (!tag.empty()) {
        return tag == NULL_TAG;
    }
    return (style == YamlStyle::plain || style == YamlStyle::any) &&
           (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL");
}

bool YamlNode::is_string() const {
    if (kind != YamlKind::scalar) {
        return false;
    }
    if (!tag.empty()) {
        return tag == STR_TAG || tag == "!";
    }
    if (style != YamlStyle::plain && style != YamlStyle::any) {
        return true;
    }
    if (is_null()) {
        return false;
    }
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
    return const_cast<YamlNode*>(std::as_const(*this).find(key));
}

const YamlNode* YamlNode::find(std::string_view key) const {
    if (kind != YamlKind::mapping) {
        return nullptr;
    }
    for (const auto& [k, v] : entries) {
        if (k.kind == YamlKind::scalar && k.value == key) {
            return &v;
        }
    }
    return nullptr;
}

void YamlNode::set(std::string_view key, YamlNode value) {
    if (YamlNode* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    YamlNode key_node;
    key_node.kind = YamlKind::scalar;
    key_node.value = std::string(key);
    // A key that would read back as another type (a model id "1.5", "true") is quoted.
    key_node.style = YamlStyle::plain;
    if (!key_node.is_string()) {
        key_node.style = YamlStyle::double_quoted;
    }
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
    while (true) {
        Event event;
        if (!yaml_parser_parse(&parser.parser, &event.event)) {
            return fail(parser_error(parser.parser));
        }
        event.live = true;
        const yaml_event_t& e = event.event;
        if (e.type == YAML_STREAM_END_EVENT) {
            break;
        }
        if (e.type == YAML_DOCUMENT_START_EVENT) {
            if (++documents > 1) {
                return fail("a file with several YAML documents is not supported" +
                            position_text(e.start_mark));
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
            complete = std::move(node);
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            if (stack.size() >= MAX_YAML_DEPTH) {
                return fail("nesting too deep" + position_text(e.start_mark));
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
    return std::move(*document);
}

Result<std::string> write_yaml(const YamlNode& document) {
    return Writer().write(document);
}

} // namespace kavrel
