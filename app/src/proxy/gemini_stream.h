// Streamed chat-completions answers (server-sent events) turned into Gemini stream frames
// ("data: {json}\n\n"). Text is passed on per upstream event as soon as the event is complete;
// tool calls, usage and the finish reason are collected and sent when the upstream body ends.
//
// The translator is driven by three calls (a chunk arrived, the body ended, the body failed) and
// hands its frames to a sender (the reply to the client); a sender that answers false means the
// client has gone, and the stream ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kavrel::proxy {

// Size caps that keep one stream's memory bounded whatever the upstream sends.
// Bytes of one event not yet delimited (once the answer is known to be an event stream).
inline constexpr std::size_t MAX_STREAM_EVENT_BYTES = std::size_t{4} << 20;
// Bytes of an answer that has shown no event delimiter yet (it may be a plain JSON answer).
inline constexpr std::size_t MAX_UNSTREAMED_ANSWER_BYTES = std::size_t{32} << 20;
// Names and argument texts of all tool calls of one answer together.
inline constexpr std::size_t MAX_TOOL_CALL_BYTES = std::size_t{16} << 20;

struct ToolCallEntry {
    std::string name;
    std::string arguments;
};

// Tool-call fragments collected by index; iterated in ascending index.
struct ToolCallAccumulator {
    std::map<std::uint64_t, ToolCallEntry> entries;
    // Bytes held in names and arguments, checked against MAX_TOOL_CALL_BYTES.
    std::size_t bytes = 0;
};

struct StreamTranslationState {
    std::string buffer;
    std::optional<Json> last_usage;
    std::optional<std::string> last_finish_reason;
    ToolCallAccumulator calls;
    bool saw_event = false;
    bool emitted = false;
    // Bytes at the start of `buffer` known to hold no delimiter start (so a long event is not
    // searched again from its beginning for every chunk).
    std::size_t scanned = 0;
};

// Sends one frame; false when the receiving side has gone.
using FrameSender = std::function<bool(std::string frame)>;

// "data: " + compact JSON + "\n\n".
std::string stream_frame(const Json& value);
// The error frame for a failed upstream body: "stream failed: {}".
std::string stream_error_frame(std::string_view error);

// Cuts the first complete event (through its LF LF or CR LF CR LF delimiter, whichever comes
// first) from the front of `buffer`; nullopt when no complete event is there yet.
std::optional<std::string> cut_stream_event(std::string& buffer, std::size_t* scanned = nullptr);

// Text frames for one event, in order; updates the collected tool calls, usage and finish reason.
std::vector<std::string> translate_stream_event(std::string_view event, ToolCallAccumulator& calls,
                                                std::optional<Json>& last_usage,
                                                std::optional<std::string>& last_finish_reason);

// A piece of the upstream body arrived: cuts and translates every complete event and sends its
// frames. False when the stream is over (the client went away, or a size cap was passed and the
// error frame was sent).
bool stream_on_chunk(StreamTranslationState& state, std::string_view chunk,
                     const FrameSender& send);
// The upstream body ended: the rest of the buffer, the tool calls and the final frame.
void stream_on_end(StreamTranslationState& state, const FrameSender& send);
// The upstream body failed: the error frame, and nothing after it.
void stream_on_error(std::string_view error, const FrameSender& send);

} // namespace kavrel::proxy
