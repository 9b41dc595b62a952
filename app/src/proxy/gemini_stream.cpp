// Chat-completions event stream → Gemini stream frames. See gemini_stream.h for the shape of the
// conversation; the Gemini route handler drives it from the upstream transfer.
#include "proxy/gemini_stream.h"

#include <utility>

#include "lib/utf8.h"
#include "platform/platform.h"
#include "proxy/chat_response.h"

namespace kavrel::proxy {
namespace {

// Per-entry bookkeeping counted against MAX_TOOL_CALL_BYTES, so that a flood of empty fragments
// with fresh indexes is bounded too.
constexpr std::size_t TOOL_CALL_ENTRY_COST = 64;

// Length of the Unicode white-space character at the start (or, with `at_end`, the end) of
// `text`, or 0 when there is none.
std::size_t white_space_length(std::string_view text, bool at_end) {
    static constexpr std::string_view spaces[] = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (std::string_view space : spaces) {
        if (at_end ? text.ends_with(space) : text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::string_view trim_unicode(std::string_view text) {
    while (std::size_t n = white_space_length(text, false)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = white_space_length(text, true)) {
        text.remove_suffix(n);
    }
    return text;
}

Json candidate_frame(Json parts, const char* finish_reason) {
    Json candidate = {{"content", {{"parts", std::move(parts)}, {"role", "model"}}}};
    if (finish_reason != nullptr) {
        candidate["finishReason"] = finish_reason;
    }
    return {{"candidates", Json::array({std::move(candidate)})}};
}

std::string text_frame(const std::string& text) {
    return stream_frame(candidate_frame(Json::array({{{"text", text}}}), nullptr));
}

// A JSON integer of 0 or more; anything else is index 0.
std::uint64_t tool_call_index(const Json& fragment) {
    if (!fragment.is_object()) {
        return 0;
    }
    auto it = fragment.find("index");
    if (it != fragment.end() && it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    return 0;
}

void collect_tool_call(const Json& fragment, ToolCallAccumulator& calls) {
    auto [it, added] = calls.entries.try_emplace(tool_call_index(fragment));
    ToolCallEntry& entry = it->second;
    if (added) {
        calls.bytes += TOOL_CALL_ENTRY_COST;
    }
    if (!fragment.is_object()) {
        return;
    }
    auto function = fragment.find("function");
    if (function == fragment.end() || !function->is_object()) {
        return;
    }
    auto name = function->find("name");
    if (name != function->end() && name->is_string() &&
        !name->get_ref<const std::string&>().empty()) {
        calls.bytes -= entry.name.size();
        entry.name = name->get_ref<const std::string&>();
        calls.bytes += entry.name.size();
    }
    auto arguments = function->find("arguments");
    if (arguments != function->end() && arguments->is_string()) {
        const auto& piece = arguments->get_ref<const std::string&>();
        entry.arguments += piece;
        calls.bytes += piece.size();
    }
}

void translate_chunk(const Json& chunk, std::vector<std::string>& frames,
                     ToolCallAccumulator& calls, std::optional<Json>& last_usage,
                     std::optional<std::string>& last_finish_reason) {
    if (!chunk.is_object()) {
        return;
    }
    auto usage = chunk.find("usage");
    if (usage != chunk.end() && usage->is_object()) {
        last_usage = *usage;
    }
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) {
        return;
    }
    const Json& choice = choices->front();
    if (!choice.is_object()) {
        return;
    }
    auto delta = choice.find("delta");
    if (delta != choice.end() && delta->is_object()) {
        auto content = delta->find("content");
        if (content != delta->end() && content->is_string() &&
            !content->get_ref<const std::string&>().empty()) {
            frames.push_back(text_frame(content->get_ref<const std::string&>()));
        }
        auto tool_calls = delta->find("tool_calls");
        if (tool_calls != delta->end() && tool_calls->is_array()) {
            for (const auto& fragment : *tool_calls) {
                collect_tool_call(fragment, calls);
            }
        }
    }
    auto reason = choice.find("finish_reason");
    if (reason != choice.end() && reason->is_string()) {
        last_finish_reason = reason->get_ref<const std::string&>();
    }
}

bool send_all(std::vector<std::string>& frames, const FrameSender& send) {
    for (auto& frame : frames) {
        if (!send(std::move(frame))) {
            return false;
        }
    }
    return true;
}

// Translates one event and sends its frames; false when the stream is over.
bool handle_event(StreamTranslationState& state, std::string_view event, const FrameSender& send) {
    auto frames =
        translate_stream_event(event, state.calls, state.last_usage, state.last_finish_reason);
    if (!frames.empty()) {
        state.emitted = true;
    }
    if (!send_all(frames, send)) {
        return false;
    }
    if (state.calls.bytes > MAX_TOOL_CALL_BYTES) {
        send(stream_error_frame("tool calls larger than " + std::to_string(MAX_TOOL_CALL_BYTES) +
                                " bytes"));
        return false;
    }
    return true;
}

} // namespace

std::string stream_frame(const Json& value) {
    std::string frame = "data: ";
    frame += dump_compact(value);
    frame += "\n\n";
    return frame;
}

std::string stream_error_frame(std::string_view error) {
    return stream_frame({{"error", {{"message", "stream failed: " + std::string(error)}}}});
}

std::optional<std::string> cut_stream_event(std::string& buffer, std::size_t* scanned) {
    if (buffer.size() < 2) {
        return std::nullopt;
    }
    std::size_t from = scanned != nullptr ? std::min(*scanned, buffer.size()) : 0;
    std::size_t lf = buffer.find("\n\n", from);
    std::size_t crlf = buffer.size() >= 4 ? buffer.find("\r\n\r\n", from) : std::string::npos;
    std::size_t end = std::string::npos;
    if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) {
        end = lf + 2;
    } else if (crlf != std::string::npos) {
        end = crlf + 4;
    }
    if (end == std::string::npos) {
        if (scanned != nullptr) {
            // A delimiter may start in the last three bytes and end in the next chunk.
            *scanned = buffer.size() > 3 ? buffer.size() - 3 : 0;
        }
        return std::nullopt;
    }
    std::string event = buffer.substr(0, end);
    buffer.erase(0, end);
    if (scanned != nullptr) {
        *scanned = 0;
    }
    return event;
}

std::vector<std::string> translate_stream_event(std::string_view event, ToolCallAccumulator& calls,
                                                std::optional<Json>& last_usage,
                                                std::optional<std::string>& last_finish_reason) {
    std::vector<std::string> frames;
    std::string text = to_valid_utf8(event);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (newline != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.starts_with("data:")) {
            continue;
        }
        std::string_view value = trim_unicode(line.substr(5));
        if (value.empty() || value == "[DONE]") {
            continue;
        }
        auto chunk = parse_json(value);
        if (!chunk) {
            continue;
        }
        translate_chunk(*chunk, frames, calls, last_usage, last_finish_reason);
    }
    return frames;
}

bool stream_on_chunk(StreamTranslationState& state, std::string_view chunk,
                     const FrameSender& send) {
    state.buffer.append(chunk);
    while (auto event = cut_stream_event(state.buffer, &state.scanned)) {
        state.saw_event = true;
        if (!handle_event(state, *event, send)) {
            return false;
        }
    }
    std::size_t limit = state.saw_event ? MAX_STREAM_EVENT_BYTES : MAX_UNSTREAMED_ANSWER_BYTES;
    if (state.buffer.size() > limit) {
        send(stream_error_frame("upstream event larger than " + std::to_string(limit) + " bytes"));
        return false;
    }
    return true;
}

void stream_on_end(StreamTranslationState& state, const FrameSender& send) {
    if (!state.buffer.empty()) {
        if (!state.saw_event) {
            // No event delimiter at all: the service may have answered without streaming.
            if (auto answer = parse_json(state.buffer)) {
                send(stream_frame(chat_to_gemini_response(*answer)));
                return;
            }
        }
        std::string last = std::move(state.buffer);
        state.buffer.clear();
        if (!handle_event(state, last, send)) {
            return;
        }
    }
    for (const auto& [index, call] : state.calls.entries) {
        (void)index;
        if (call.name.empty()) {
            continue;
        }
        Json part = {{"functionCall",
                      {{"args", parse_tool_arguments(call.arguments)}, {"name", call.name}}}};
        state.emitted = true;
        if (!send(stream_frame(candidate_frame(Json::array({std::move(part)}), "STOP")))) {
            return;
        }
    }
    const std::string* reason = state.last_finish_reason ? &*state.last_finish_reason : nullptr;
    Json final_frame = candidate_frame(Json::array(), gemini_finish_reason(reason));
    final_frame["usageMetadata"] = usage_to_gemini(state.last_usage ? &*state.last_usage : nullptr);
    if (!state.emitted &&
        !send(stream_frame(candidate_frame(Json::array({{{"text", ""}}}), "STOP")))) {
        return;
    }
    send(stream_frame(final_frame));
}

void stream_on_error(std::string_view error, const FrameSender& send) {
    send(stream_error_frame(error));
}

} // namespace kavrel::proxy
