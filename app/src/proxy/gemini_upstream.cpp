// The Gemini routes' exchange with the service, and the stream task of streamGenerateContent.
#include "proxy/gemini_upstream.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "lib/runtime.h"
#include "proxy/gemini_request.h"
#include "proxy/gemini_stream.h"

namespace kavrel::proxy {
namespace {

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// The stream task's word to the waiting handler: the head's status, or why none came.
struct HeadSignal {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<int>> head;

    void announce(Result<int> outcome) {
        {
            std::lock_guard lock(mutex);
            if (head) {
                return;
            }
            head = std::move(outcome);
        }
        changed.notify_all();
    }

    Result<int> wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return head.has_value(); });
        return *head;
    }
};

// Reads one streamed chat answer and sends its Gemini frames into the channel. It is the only
// holder of the upstream request, which ends with it.
void gemini_stream_task(const HttpRequest& request, const std::shared_ptr<FrameChannel>& channel,
                        HeadSignal& signal) {
    StreamTranslationState state;
    FrameSender send = [&channel](std::string frame) { return channel->send(std::move(frame)); };
    int status = 0;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        status = head.status;
        if (is_success(status)) {
            signal.announce(status);
        }
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        // Any other status's body is read to its end and dropped.
        return !is_success(status) || stream_on_chunk(state, piece, send);
    };
    // The receiver closes when the client has gone, before or after the head.
    handlers.should_abort = [&] { return channel->receiver_closed(); };

    auto end = http_stream(request, handlers);
    if (!end) {
        signal.announce(fail(end.error()));
    } else if (!end->head_received) {
        signal.announce(fail(end->error.value_or("no answer")));
    } else if (!is_success(status)) {
        signal.announce(status);
    } else if (!end->aborted) {
        if (end->error) {
            stream_on_error(*end->error, send);
        } else {
            stream_on_end(state, send);
        }
    }
    channel->close_sender();
}

} // namespace

std::optional<GeminiAction> split_gemini_action(std::string_view action) {
    // Model ids may hold colons themselves ("qwen3-coder:480b"); method names never do.
    std::size_t colon = action.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return GeminiAction{std::string(action.substr(0, colon)),
                        std::string(action.substr(colon + 1))};
}

std::uint64_t count_gemini_tokens(const Json& body) {
    std::string text = dump_compact(body);
    std::uint64_t characters = 0;
    for (char c : text) {
        // Every byte but a UTF-8 continuation byte starts a character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++characters;
        }
    }
    std::uint64_t tokens = (characters + 3) / 4;
    return tokens == 0 ? 1 : tokens;
}

Result<std::string> chat_request_body(std::string_view gemini_request, std::string_view model,
                                      bool stream) {
    return gemini_to_chat_body(gemini_request, model, stream);
}

Result<UpstreamAnswer> fetch_upstream_answer(const HttpRequest& request) {
    UpstreamAnswer answer;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        answer.status = head.status;
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (!is_success(answer.status)) {
            return true;
        }
        if (answer.body.size() + piece.size() > MAX_UPSTREAM_ANSWER_BYTES) {
            answer.body_error = "upstream answer larger than " +
                                std::to_string(MAX_UPSTREAM_ANSWER_BYTES) + " bytes";
            return false;
        }
        answer.body.append(piece);
        return true;
    };
    auto end = http_stream(request, handlers);
    if (!end) {
        return fail(end.error());
    }
    if (!end->head_received) {
        return fail(end->error.value_or("no answer"));
    }
    if (end->error && !answer.body_error && is_success(answer.status)) {
        answer.body_error = *end->error;
    }
    return answer;
}

Result<UpstreamStream> start_gemini_stream(HttpRequest request) {
    auto channel = std::make_shared<FrameChannel>(STREAM_CHANNEL_CAPACITY);
    auto signal = std::make_shared<HeadSignal>();
    // A thread of its own rather than a pool worker: the task blocks in the upstream read and in
    // the channel for as long as the answer lasts, and the pools must not run dry.
    runtime::spawn_thread([request = std::move(request), channel, signal] {
        gemini_stream_task(request, channel, *signal);
    });
    auto head = signal->wait();
    if (!head) {
        return fail(head.error());
    }
    UpstreamStream stream;
    stream.status = *head;
    if (is_success(*head)) {
        stream.frames = channel;
    } else {
        channel->close_receiver();
    }
    return stream;
}

} // namespace kavrel::proxy
