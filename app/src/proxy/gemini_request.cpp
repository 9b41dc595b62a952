// Gemini request → chat-completions request. Tool calls get ids made here ("call_{name}_{n}",
// numbered per function name across the whole conversation) and tool results are paired with the
// oldest open id of the same name, because Gemini requests carry no usable call ids.
#include "proxy/gemini_request.h"

#include "lib/utf8.h"

#include <cstdint>
#include <deque>
#include <locale.h>
#include <map>
#include <optional>
#include <string>
#include <wctype.h>

namespace kavrel::proxy {
namespace {

// Decodes one UTF-8 sequence at `pos`; nullopt (and length 1) for a malformed byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t pos, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        need = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + need >= text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    length = need + 1;
    return cp;
}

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
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A'))
                                               : static_cast<char>(c));
            ++pos;
            continue;
        }
        std::size_t length = 1;
        auto cp = decode_utf8(text, pos, length);
        if (!cp) {
            out.push_back(text[pos]);
            ++pos;
            continue;
        }
        pos += length;
        if (*cp == 0x130) {
            // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two characters.
            out += "i\xCC\x87";
            continue;
        }
        locale_t locale = utf8_ctype();
        char32_t lower =
            locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(*cp), locale)) : *cp;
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

struct CallBook {
    std::map<std::string, std::uint64_t> call_counters;
    std::map<std::string, std::deque<std::string>> open_call_ids;

    std::string open_call(const std::string& name) {
        std::uint64_t& next = call_counters[name];
        std::string id = "call_" + name + "_" + std::to_string(next);
        ++next;
        open_call_ids[name].push_back(id);
        return id;
    }

    std::string take_result_id(const std::string& name) {
        auto it = open_call_ids.find(name);
        if (it == open_call_ids.end() || it->second.empty()) {
            return "call_" + name + "_0";
        }
        std::string id = std::move(it->second.front());
        it->second.pop_front();
        return id;
    }
};

void translate_turn(const Json& content, CallBook& book, Json& messages) {
    if (!content.is_object()) {
        return;
    }
    auto role_it = content.find("role");
    bool assistant = role_it != content.end() && role_it->is_string() &&
                     role_it->get_ref<const std::string&>() == "model";
    static const Json no_parts = Json::array();
    auto parts_it = content.find("parts");
    const Json& parts = parts_it != content.end() && parts_it->is_array() ? *parts_it : no_parts;
    std::string text = joined_text(parts);

    Json tool_calls = Json::array();
    std::string name;
    for (const auto& part : parts) {
        const Json* call = named_member(part, "functionCall", name);
        if (call == nullptr) {
            continue;
        }
        std::string id = book.open_call(name);
        tool_calls.push_back(
            {{"id", std::move(id)},
             {"type", "function"},
             {"function", {{"name", name}, {"arguments", compact_member(*call, "args")}}}});
    }
    for (const auto& part : parts) {
        const Json* result = named_member(part, "functionResponse", name);
        if (result == nullptr) {
            continue;
        }
        messages.push_back({{"role", "tool"},
                            {"tool_call_id", book.take_result_id(name)},
                            {"content", compact_member(*result, "response")}});
    }
    if (assistant && !tool_calls.empty()) {
        messages.push_back({{"role", "assistant"},
                            {"content", text.empty() ? Json(nullptr) : Json(text)},
                            {"tool_calls", std::move(tool_calls)}});
    } else if (!text.empty()) {
        messages.push_back({{"role", assistant ? "assistant" : "user"}, {"content", text}});
    }
}

} // namespace

Json gemini_to_chat_request(const Json& request, std::string_view model) {
    Json messages = Json::array();
    CallBook book;
    Json result = Json::object();
    if (request.is_object()) {
        auto system = request.find("systemInstruction");
        if (system != request.end() && system->is_object()) {
            auto parts = system->find("parts");
            if (parts != system->end()) {
                std::string text = joined_text(*parts);
                if (!text.empty()) {
                    messages.push_back({{"role", "system"}, {"content", std::move(text)}});
                }
            }
        }
        auto contents = request.find("contents");
        if (contents != request.end() && contents->is_array()) {
            for (const auto& content : *contents) {
                translate_turn(content, book, messages);
            }
        }
    }
    result["model"] = std::string(model);
    result["messages"] = std::move(messages);
    if (!request.is_object()) {
        return result;
    }

    auto config = request.find("generationConfig");
    if (config != request.end() && config->is_object()) {
        static const std::pair<const char*, const char*> settings[] = {
            {"temperature", "temperature"},
            {"maxOutputTokens", "max_tokens"},
            {"topP", "top_p"},
            {"stopSequences", "stop"},
        };
        for (const auto& [gemini_name, chat_name] : settings) {
            auto it = config->find(gemini_name);
            if (it != config->end()) {
                result[chat_name] = *it;
            }
        }
    }

    auto tools = request.find("tools");
    if (tools != request.end() && tools->is_array()) {
        Json definitions = Json::array();
        for (const auto& tool : *tools) {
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
        if (!definitions.empty()) {
            result["tools"] = std::move(definitions);
        }
    }
    return result;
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
