// Fuzzes the event-stream translation with arbitrary upstream bodies cut into arbitrary reads.
// Beyond not crashing: every frame is "data: " + one JSON document + a blank line, and how the
// body is cut into reads never changes the frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "proxy/gemini_stream.h"

namespace proxy = kavrel::proxy;

namespace {

std::vector<std::string> translate(std::string_view body, std::size_t read_size) {
    std::vector<std::string> frames;
    proxy::FrameSender send = [&frames](std::string frame) {
        frames.push_back(std::move(frame));
        return true;
    };
    proxy::StreamTranslationState state;
    for (std::size_t at = 0; at < body.size(); at += read_size) {
        if (!proxy::stream_on_chunk(state, body.substr(at, read_size), send)) {
            return frames;
        }
    }
    proxy::stream_on_end(state, send);
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the size of the reads.
    std::size_t read_size = data[0] % 16 + 1;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    auto whole = translate(body, body.size() + 1);
    auto pieces = translate(body, read_size);
    if (whole != pieces || whole.empty()) {
        std::abort();
    }
    for (const auto& frame : whole) {
        if (!frame.starts_with("data: ") || !frame.ends_with("\n\n") ||
            !kavrel::parse_json(std::string_view(frame).substr(6, frame.size() - 8))) {
            std::abort();
        }
    }
    return 0;
}
