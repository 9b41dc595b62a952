// Gemini request → chat-completions request. Tool calls get ids made here ("call_{name}_{n}",
// numbered per function name across the whole conversation) and tool results are paired with the
// oldest open id of the same name, because Gemini requests carry no usable call ids.
#include "proxy/gemini_request.h"

#include "lib/utf8.h"

#include <cstdint>
#include <locale.h>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <wctype.h>

namespace kavrel::proxy {
namespace {

// The C library's UTF-8 character tables, which carry the Unicode case mappings.
locale_t utf8_ctype() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Unicode lower case of a UTF-8 text; malformed bytes are kept as they are.
std::string to_lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            out.push_back(ascii_lower(static_cast<char>(c)));
            ++pos;
            continue;
        }
        CodePoint cp = decode_utf8(text, pos);
        if (cp.length == 0) {
            out.push_back(text[pos]);
            ++pos;
            continue;
        }
        pos += cp.length;
        if (cp.value == 0x130) {
            // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two characters.
            out += "i\xCC\x87";
            continue;
        }
        locale_t locale = utf8_ctype();
        char32_t lower =
            locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp.value), locale))
                   : cp.value;
        append_utf8(out, lower);
    }
    return out;
}

// Joins the `text` strings of a `parts` array, with no separator.
std::string joined_text(const Json& parts) {
    std::string text;
    if (!parts.is_array()) {
        return text;
    }
    for (const auto& part : parts) {
        if (!part.is_object()) {
            continue;
        }
        auto it = part.find("text");
        if (it != part.end() && it->is_string()) {
            text += it->get_ref<const std::string&>();
        }
    }
    return text;
}

// The member `key` of `object` when `object` is an object holding a non-empty string `name`.
const Json* named_member(const Json& part, const char* key, std::string& name) {
    if (!part.is_object()) {
        return nullptr;
    }
    auto it = part.find(key);
    if (it == part.end() || !it->is_object()) {
        return nullptr;
    }
    auto name_it = it->find("name");
    if (name_it == it->end() || !name_it->is_string() ||
        name_it->get_ref<const std::string&>().empty()) {
        return nullptr;
    }
    name = name_it->get_ref<const std::string&>();
    return &*it;
}

// Compact JSON text of `object[key]`, or "{}" when the member is absent.
std::string compact_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::string("{}") : dump_compact(*it);
}

Json copy_or_null(const Json& declaration, const char* key) {
    if (!declaration.is_object()) {
        return nullptr;
    }
    auto it = declaration.find(key);
    return it == declaration.end() ? Json(nullptr) : *it;
}

// The tool's parameter schema. Current Gemini CLI releases declare it as `parametersJsonSchema`;
// `parameters` wins when both are present.
Json declaration_parameters(const Json& declaration) {
    if (declaration.is_object()) {
        for (const char* key : {"parameters", "parametersJsonSchema"}) {
            auto it = declaration.find(key);
            if (it != declaration.end()) {
                return *it;
            }
        }
    }
    return Json::object();
}

// Tool-call ids, "call_{name}_{n}": numbered per function name across the whole conversation,
// and a result takes the oldest id of its name that no result has taken yet. Ids are opened and
// taken in order, so two counters per name say which ones are open.
struct CallBook {
    struct Counters {
        std::uint64_t opened = 0;
        std::uint64_t taken = 0;
    };
    std::map<std::string, Counters, std::less<>> names;

    static std::string id(std::string_view name, std::uint64_t number) {
        return "call_" + std::string(name) + "_" + std::to_string(number);
    }

    void open_call(const std::string& name) { ++names[name].opened; }

    // How many calls of `name` were opened so far.
    std::uint64_t opened(std::string_view name) const {
        auto it = names.find(name);
        return it == names.end() ? 0 : it->second.opened;
    }

    std::string take_result_id(const std::string& name) {
        auto it = names.find(name);
        if (it == names.end() || it->second.taken == it->second.opened) {
            return id(name, 0);
        }
        return id(name, it->second.taken++);
    }
};

// ---- writing the chat request as text ------------------------------------------------------
// The chat request is written straight into its text, in the exact form the free-form value
// would take (members in ascending byte order, no white space), so a large conversation is
// never held twice: neither its parsed parts nor the request built from them.

// A JSON string literal as the free-form value writes it (invalid UTF-8 replaced).
void append_quoted(std::string& out, std::string_view text) {
    out += dump_compact(Json(std::string(text)));
}

// The value of one member or element: where its text lies within the document.
using Span = std::string_view;

// Walks a document already known to be valid JSON.
class Walker {
public:
    explicit Walker(std::string_view text) : m_text(text), m_reader(text) {}

    // The text of the value at the current position, which is skipped.
    Span take_value() {
        m_reader.skip_whitespace();
        std::size_t start = m_reader.offset();
        (void)m_reader.skip_value();
        return m_text.substr(start, m_reader.offset() - start);
    }

    Json parse_value() { return m_reader.parse_value().value_or(Json()); }

    int peek() {
        m_reader.skip_whitespace();
        return m_reader.peek();
    }

    // Calls `member(key)` with the reader at each member's value, which `member` must consume.
    template <typename F> void each_member(F member) {
        m_reader.advance(); // '{'
        if (peek() == '}') {
            m_reader.advance();
            return;
        }
        while (true) {
            std::string key = m_reader.parse_string().value_or(std::string());
            peek();
            m_reader.advance(); // ':'
            member(key);
            if (peek() == ',') {
                m_reader.advance();
                continue;
            }
            m_reader.advance(); // '}'
            return;
        }
    }

    // Calls `element()` with the reader at each element, which `element` must consume.
    template <typename F> void each_element(F element) {
        m_reader.advance(); // '['
        if (peek() == ']') {
            m_reader.advance();
            return;
        }
        while (true) {
            element();
            if (peek() == ',') {
                m_reader.advance();
                continue;
            }
            m_reader.advance(); // ']'
            return;
        }
    }

private:
    std::string_view m_text;
    JsonReader m_reader;
};

// Appends one message object to the messages array's text.
class MessageList {
public:
    explicit MessageList(std::string& out) : m_out(out) { m_out += '['; }
    void close() { m_out += ']'; }

    void text(const char* role, std::string_view content) {
        begin();
        m_out += "{\"content\":";
        append_quoted(m_out, content);
        m_out += ",\"role\":\"";
        m_out += role;
        m_out += "\"}";
    }

    void tool_result(std::string_view call_id, std::string_view content) {
        begin();
        m_out += "{\"content\":";
        append_quoted(m_out, content);
        m_out += ",\"role\":\"tool\",\"tool_call_id\":";
        append_quoted(m_out, call_id);
        m_out += '}';
    }

    // An assistant message whose tool calls the caller writes between `begin_calls` and
    // `end_calls`, each through `call`.
    void begin_calls(std::string_view content) {
        begin();
        m_out += "{\"content\":";
        if (content.empty()) {
            m_out += "null";
        } else {
            append_quoted(m_out, content);
        }
        m_out += ",\"role\":\"assistant\",\"tool_calls\":[";
        m_calls = 0;
    }

    void call(std::string_view id, std::string_view name, std::string_view arguments) {
        if (m_calls++ > 0) {
            m_out += ',';
        }
        m_out += "{\"function\":{\"arguments\":";
        append_quoted(m_out, arguments);
        m_out += ",\"name\":";
        append_quoted(m_out, name);
        m_out += "},\"id\":";
        append_quoted(m_out, id);
        m_out += ",\"type\":\"function\"}";
    }

    void end_calls() { m_out += "]}"; }

private:
    void begin() {
        if (m_count++ > 0) {
            m_out += ',';
        }
    }
    std::string& m_out;
    std::size_t m_count = 0;
    std::size_t m_calls = 0;
};

// Calls `part` with each part of a turn's `parts` text that is a JSON object, one at a time, so
// that only that part is ever held as a tree.
template <typename F> void each_part(Span parts, F part) {
    Walker walker(parts);
    if (parts.empty() || walker.peek() != '[') {
        return;
    }
    walker.each_element([&] {
        Json value = walker.parse_value();
        if (value.is_object()) {
            part(value);
        }
    });
}

// One turn of the conversation: its tool results first, then its own message. The parts are read
// twice when the turn is the model's and calls tools (once to open the calls and join the text
// that comes first in the message, once to write the calls), so that no copy of the calls is
// held.
void translate_turn(Walker& walker, CallBook& book, MessageList& messages) {
    if (walker.peek() != '{') {
        (void)walker.take_value();
        return;
    }
    Span role;
    Span parts;
    walker.each_member([&](const std::string& key) {
        if (key == "role") {
            role = walker.take_value();
        } else if (key == "parts") {
            parts = walker.take_value();
        } else {
            (void)walker.take_value();
        }
    });
    const bool assistant = role == "\"model\"";

    std::string text;
    std::map<std::string, std::uint64_t, std::less<>> calls_in_turn;
    std::vector<std::pair<std::string, std::string>> results; // function name, response text
    each_part(parts, [&](const Json& part) {
        auto text_it = part.find("text");
        if (text_it != part.end() && text_it->is_string()) {
            text += text_it->get_ref<const std::string&>();
        }
        std::string name;
        if (named_member(part, "functionCall", name) != nullptr) {
            book.open_call(name);
            ++calls_in_turn[name];
        }
        if (const Json* result = named_member(part, "functionResponse", name)) {
            results.emplace_back(name, compact_member(*result, "response"));
        }
    });
    for (const auto& [name, response] : results) {
        messages.tool_result(book.take_result_id(name), response);
    }
    if (assistant && !calls_in_turn.empty()) {
        // The numbers this turn's calls were given, from the first of each name on.
        for (auto& [name, count] : calls_in_turn) {
            count = book.opened(name) - count;
        }
        messages.begin_calls(text);
        each_part(parts, [&](const Json& part) {
            std::string name;
            if (const Json* call = named_member(part, "functionCall", name)) {
                auto& number = calls_in_turn.find(name)->second;
                messages.call(CallBook::id(name, number++), name, compact_member(*call, "args"));
            }
        });
        messages.end_calls();
    } else if (!text.empty()) {
        messages.text(assistant ? "assistant" : "user", text);
    }
}

// The chat tool definitions for the Gemini `tools` member; empty when it declares none.
Json tool_definitions(const Json& tools) {
    Json definitions = Json::array();
    if (!tools.is_array()) {
        return definitions;
    }
    for (const auto& tool : tools) {
        if (!tool.is_object()) {
            continue;
        }
        auto declarations = tool.find("functionDeclarations");
        if (declarations == tool.end() || !declarations->is_array()) {
            continue;
        }
        for (const auto& declaration : *declarations) {
            Json parameters = declaration_parameters(declaration);
            lowercase_schema_types(parameters);
            definitions.push_back({{"type", "function"},
                                   {"function",
                                    {{"name", copy_or_null(declaration, "name")},
                                     {"description", copy_or_null(declaration, "description")},
                                     {"parameters", std::move(parameters)}}}});
        }
    }
    return definitions;
}

} // namespace

Result<std::string> gemini_to_chat_body(std::string_view request_json, std::string_view model,
                                        std::optional<bool> stream) {
    // The whole body is checked first, with the reader's own errors, before anything is written.
    {
        JsonReader check(request_json);
        auto valid = check.skip_value();
        if (valid) {
            valid = check.expect_end();
        }
        if (!valid) {
            return fail(valid.error());
        }
    }
    // The members this translation reads, each as the text of its last occurrence.
    Span system;
    Span contents;
    Json config = Json::object();
    Json tools;
    Walker walker(request_json);
    if (walker.peek() == '{') {
        walker.each_member([&](const std::string& key) {
            if (key == "systemInstruction") {
                system = walker.take_value();
            } else if (key == "contents") {
                contents = walker.take_value();
            } else if (key == "generationConfig") {
                config = walker.parse_value();
            } else if (key == "tools") {
                tools = walker.parse_value();
            } else {
                (void)walker.take_value();
            }
        });
    }

    // Members in ascending order of their names, as the free-form value writes them.
    std::string out = "{";
    // Room for what a body usually becomes (a tool call's text about triples): the text then
    // never moves while it grows, and room that is never written costs no memory.
    out.reserve(request_json.size() * 4 + 4096);
    auto member = [&](const char* name) {
        if (out.size() > 1) {
            out += ',';
        }
        out += '"';
        out += name;
        out += "\":";
    };
    auto setting = [&](const char* gemini_name) -> const Json* {
        if (!config.is_object()) {
            return nullptr;
        }
        auto it = config.find(gemini_name);
        return it == config.end() ? nullptr : &*it;
    };
    if (const Json* value = setting("maxOutputTokens")) {
        member("max_tokens");
        out += dump_compact(*value);
    }

    member("messages");
    MessageList messages(out);
    if (!system.empty()) {
        Json instruction = Walker(system).parse_value();
        if (instruction.is_object()) {
            auto parts = instruction.find("parts");
            if (parts != instruction.end()) {
                std::string text = joined_text(*parts);
                if (!text.empty()) {
                    messages.text("system", text);
                }
            }
        }
    }
    Walker turns(contents);
    if (!contents.empty() && turns.peek() == '[') {
        CallBook book;
        turns.each_element([&] { translate_turn(turns, book, messages); });
    }
    messages.close();

    member("model");
    append_quoted(out, model);
    if (const Json* value = setting("stopSequences")) {
        member("stop");
        out += dump_compact(*value);
    }
    if (stream) {
        member("stream");
        out += *stream ? "true" : "false";
    }
    if (const Json* value = setting("temperature")) {
        member("temperature");
        out += dump_compact(*value);
    }
    if (Json definitions = tool_definitions(tools); !definitions.empty()) {
        member("tools");
        out += dump_compact(definitions);
    }
    if (const Json* value = setting("topP")) {
        member("top_p");
        out += dump_compact(*value);
    }
    out += '}';
    return out;
}

Json gemini_to_chat_request(const Json& request, std::string_view model) {
    auto text = gemini_to_chat_body(dump_compact(request), model, std::nullopt);
    return text ? parse_json(*text).value_or(Json::object()) : Json::object();
}

void lowercase_schema_types(Json& value) {
    if (value.is_array()) {
        for (auto& element : value) {
            lowercase_schema_types(element);
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    auto type = value.find("type");
    if (type != value.end() && type->is_string()) {
        *type = to_lower_unicode(type->get_ref<const std::string&>());
    }
    for (auto& member : value) {
        lowercase_schema_types(member);
    }
}

} // namespace kavrel::proxy
