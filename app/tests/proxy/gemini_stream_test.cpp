// Event stream → Gemini frames: cutting events out of arbitrary reads, the frames per event, what
// is held back until the end, and the stream's size caps.
#include "proxy/gemini_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::proxy {
namespace {

std::string text_frame(const std::string& text) {
    return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text +
           R"("}],"role":"model"}}]})" + "\n\n";
}

std::string final_frame(const char* reason = "STOP", int prompt = 0, int completion = 0) {
    return R"(data: {"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":")" +
           std::string(reason) + R"("}],"usageMetadata":{"candidatesTokenCount":)" +
           std::to_string(completion) + R"(,"promptTokenCount":)" + std::to_string(prompt) +
           R"(,"totalTokenCount":)" + std::to_string(prompt + completion) + "}}\n\n";
}

std::string call_frame(const std::string& name, const std::string& args) {
    return R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"args":)" + args +
           R"(,"name":")" + name + R"("}}],"role":"model"},"finishReason":"STOP"}]})" + "\n\n";
}

const std::string EMPTY_TEXT_FRAME =
    "data: "
    R"({"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP"}]})"
    "\n\n";

std::string chunk(const std::string& json) {
    return "data: " + json + "\n\n";
}

std::string content(const std::string& text) {
    return chunk(R"({"choices":[{"index":0,"delta":{"content":")" + text + R"("}}]})");
}

// Runs a whole upstream body, cut into the given reads, through the translator.
struct StreamRun {
    std::vector<std::string> frames;
    bool stopped = false;
    // Sends succeed until this many frames were taken (the client then goes away).
    std::size_t client_takes = SIZE_MAX;

    FrameSender sender() {
        return [this](std::string frame) {
            if (frames.size() >= client_takes) {
                return false;
            }
            frames.push_back(std::move(frame));
            return true;
        };
    }

    std::vector<std::string> body(const std::vector<std::string>& reads,
                                  const char* error = nullptr) {
        StreamTranslationState state;
        auto send = sender();
        for (const auto& read : reads) {
            if (!stream_on_chunk(state, read, send)) {
                stopped = true;
                return frames;
            }
        }
        if (error != nullptr) {
            stream_on_error(error, send);
        } else {
            stream_on_end(state, send);
        }
        return frames;
    }
};

std::vector<std::string> run(const std::vector<std::string>& reads) {
    return StreamRun().body(reads);
}

// Every way of cutting `body` into two reads gives the same frames.
void expect_any_split(const std::string& body, const std::vector<std::string>& expected) {
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        EXPECT_EQ(run({body.substr(0, cut), body.substr(cut)}), expected) << "cut at " << cut;
    }
}

TEST(GeminiStream, TextFramesPerEventThenTheFinalFrame) {
    std::string body = content("Hel") + content("") + ": keep-alive comment\n\n" + content("lo") +
                       "data: [DONE]\n\n";
    expect_any_split(body, {text_frame("Hel"), text_frame("lo"), final_frame()});
}

TEST(GeminiStream, DelimitersAndLineEndings) {
    // CR LF lines and CR LF CR LF delimiters read like LF ones, split anywhere.
    std::string crlf = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"
                       "event: x\r\ndata:{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n\r\n";
    expect_any_split(crlf, {text_frame("a"), text_frame("b"), final_frame()});

    // The earlier delimiter wins when both are in the buffer.
    std::string buffer = "data: 1\n\ndata: 2\r\n\r\nrest";
    EXPECT_EQ(cut_stream_event(buffer), "data: 1\n\n");
    EXPECT_EQ(cut_stream_event(buffer), "data: 2\r\n\r\n");
    EXPECT_EQ(cut_stream_event(buffer), std::nullopt);
    EXPECT_EQ(buffer, "rest");
    std::string crlf_first = "a\r\n\r\nb\n\n";
    EXPECT_EQ(cut_stream_event(crlf_first), "a\r\n\r\n");

    // Several data lines in one event are separate documents; white space around the value
    // (Unicode's too) is dropped; other fields and "data" in another case are ignored.
    std::string multi = "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"
                        "Data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n"
                        " data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n"
                        "data: \xC2\xA0{\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\t \n"
                        "data: not json\n"
                        "data: 42\n\n";
    EXPECT_EQ(run({multi}), (std::vector{text_frame("x"), text_frame("y"), final_frame()}));
}

TEST(GeminiStream, Utf8SplitAcrossReadsAndInvalidBytes) {
    // "é" is C3 A9; every split point, including between its two bytes, gives the same text.
    expect_any_split(content("caf\xC3\xA9"), {text_frame("caf\xC3\xA9"), final_frame()});
    // An invalid byte inside the text becomes U+FFFD instead of losing the event.
    EXPECT_EQ(run({content("a\xFF"
                           "b")}),
              (std::vector{text_frame("a\xEF\xBF\xBD"
                                      "b"),
                           final_frame()}));
}

TEST(GeminiStream, UsageAndFinishReasonAreHeldForTheFinalFrame) {
    auto frames = run({
        chunk(
            R"({"choices":[{"delta":{"content":"hi"},"finish_reason":null}],"usage":{"prompt_tokens":1,"completion_tokens":1}})"),
        chunk(R"({"choices":[{"delta":{},"finish_reason":"length"}],"usage":null})"),
        chunk(
            R"({"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":3,"total_tokens":1}})"),
        chunk(R"({"choices":[{"finish_reason":7}],"usage":"later"})"),
    });
    EXPECT_EQ(frames, (std::vector{text_frame("hi"), final_frame("MAX_TOKENS", 7, 3)}));

    // A later string reason replaces an earlier one, even an empty one.
    frames = run({chunk(R"({"choices":[{"finish_reason":"length"}]})"),
                  chunk(R"({"choices":[{"finish_reason":""}]})")});
    EXPECT_EQ(frames, (std::vector{EMPTY_TEXT_FRAME, final_frame("STOP")}));
}

TEST(GeminiStream, ToolCallsAreCollectedByIndexAndSentWhole) {
    auto frames = run({
        chunk(
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"second","arguments":"{\"q\":"}}]}}]})"),
        chunk(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"first","arguments":""}}]}}]})"),
        chunk(
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"\"x\"}"}},{"function":{"arguments":"[1"}}]}}]})"),
        chunk(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"","arguments":",2]"}},{"index":3,"function":{"arguments":"{}"}}]}}]})"),
        chunk(
            R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"name":"old","arguments":"nope"}},{"index":2,"function":{"name":"renamed"}}]},"finish_reason":"tool_calls"}]})"),
    });
    // Index 3 never got a name; index 2's arguments do not parse; "tool_calls" is STOP.
    EXPECT_EQ(frames,
              (std::vector{call_frame("first", "[1,2]"), call_frame("second", R"({"q":"x"})"),
                           call_frame("renamed", "{}"), final_frame()}));
}

TEST(GeminiStream, WhatTheEndOfTheBodyAdds) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> frames;
    };
    const std::string plain_answer =
        R"({"choices":[{"message":{"content":"whole"},"finish_reason":"stop"}],"usage":{"prompt_tokens":2,"completion_tokens":1}})";
    const std::string whole_body_frame =
        R"(data: {"candidates":[{"content":{"parts":[{"text":"whole"}],"role":"model"},"finishReason":"STOP"}],)"
        R"("usageMetadata":{"candidatesTokenCount":1,"promptTokenCount":2,"totalTokenCount":3}})"
        "\n\n";
    const Case cases[] = {
        {"empty body", {}, {EMPTY_TEXT_FRAME, final_frame()}},
        {"only comments", {": ping\n\n", ": ping\n\n"}, {EMPTY_TEXT_FRAME, final_frame()}},
        {"only a finish reason",
         {chunk(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")},
         {EMPTY_TEXT_FRAME, final_frame()}},
        {"a last event without a blank line",
         {content("a"), R"(data: {"choices":[{"delta":{"content":"b"}}]})"},
         {text_frame("a"), text_frame("b"), final_frame()}},
        {"a plain JSON answer in pieces",
         {plain_answer.substr(0, 9), plain_answer.substr(9)},
         {whole_body_frame}},
        {"a plain JSON answer after a blank line is read as events",
         {"\n\n" + plain_answer},
         {EMPTY_TEXT_FRAME, final_frame()}},
        {"a body that is neither JSON nor events is one event",
         {R"(data: {"choices":[{"delta":{"content":"x"}}]})"},
         {text_frame("x"), final_frame()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.reads), c.frames) << c.name;
    }
}

TEST(GeminiStream, UpstreamBreakGivesTheErrorFrameLast) {
    StreamRun r;
    auto frames =
        r.body({content("a"), content("b"),
                chunk(R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"f"}}]}}]})")},
               "connection reset");
    EXPECT_EQ(frames,
              (std::vector<std::string>{
                  text_frame("a"), text_frame("b"),
                  "data: {\"error\":{\"message\":\"stream failed: connection reset\"}}\n\n"}));
}

TEST(GeminiStream, ClientGoneStopsTheStream) {
    StreamRun r;
    r.client_takes = 1;
    auto frames = r.body({content("a") + content("b"), content("c")});
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(frames, (std::vector{text_frame("a")}));
}

TEST(GeminiStream, SizeCaps) {
    const std::string big_text(1 << 20, 'x');
    {
        // An event stream whose next event never ends.
        StreamRun r;
        std::vector<std::string> reads = {content("a"),
                                          "data: {\"choices\":[{\"delta\":{\"content\":\""};
        for (std::size_t sent = 0; sent <= MAX_STREAM_EVENT_BYTES; sent += big_text.size()) {
            reads.push_back(big_text);
        }
        auto frames = r.body(reads);
        EXPECT_TRUE(r.stopped);
        ASSERT_EQ(frames.size(), 2U);
        EXPECT_EQ(frames[1], "data: {\"error\":{\"message\":\"stream failed: upstream event larger "
                             "than 4194304 bytes\"}}\n\n");
    }
    {
        // Without any event the body may be a plain answer, held up to its own larger cap.
        StreamRun r;
        std::vector<std::string> reads;
        for (std::size_t sent = 0; sent <= MAX_UNSTREAMED_ANSWER_BYTES; sent += big_text.size()) {
            reads.push_back(big_text);
        }
        auto frames = r.body(reads);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(frames, (std::vector<std::string>{
                              "data: {\"error\":{\"message\":\"stream failed: upstream event "
                              "larger than 33554432 bytes\"}}\n\n"}));
    }
    {
        // Tool-call arguments growing past their cap, one modest event at a time.
        StreamRun r;
        std::string piece =
            chunk(R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":")" +
                  big_text + R"("}}]}}]})");
        std::vector<std::string> reads;
        for (std::size_t sent = 0; sent <= MAX_TOOL_CALL_BYTES; sent += big_text.size()) {
            reads.push_back(piece);
        }
        auto frames = r.body(reads);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(frames, (std::vector<std::string>{
                              "data: {\"error\":{\"message\":\"stream failed: tool calls larger "
                              "than 16777216 bytes\"}}\n\n"}));
    }
}

} // namespace
} // namespace kavrel::proxy
