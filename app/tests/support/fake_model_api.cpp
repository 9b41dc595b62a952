// The fake model API. See fake_model_api.h.
#include "support/fake_model_api.h"

#include <memory>
#include <string_view>
#include <utility>

#include "lib/json.h"

namespace kavrel::test {
namespace {

struct Asked {
    std::string model;
    bool stream = false;
};

Asked asked(const FakeRequest& request) {
    Asked out;
    auto body = parse_json(request.body);
    if (body && body->is_object()) {
        if (auto model = body->find("model"); model != body->end() && model->is_string()) {
            out.model = model->get<std::string>();
        }
        if (auto stream = body->find("stream"); stream != body->end() && stream->is_boolean()) {
            out.stream = stream->get<bool>();
        }
    }
    return out;
}

// One server-sent event; `event` empty for a data-only event.
std::string sse(std::string_view event, const Json& data) {
    std::string out;
    if (!event.empty()) {
        out += "event: " + std::string(event) + "\n";
    }
    return out + "data: " + data.dump() + "\n\n";
}

FakeReply event_stream(std::vector<std::string> events) {
    FakeReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    reply.chunks = std::move(events);
    return reply;
}

const Json USAGE_ANTHROPIC = {{"input_tokens", 1}, {"output_tokens", 1}};

FakeReply anthropic_messages(const FakeRequest& request, const std::string& answer) {
    if (request.path.ends_with("/count_tokens")) {
        return FakeReply::json(200, Json{{"input_tokens", 1}}.dump());
    }
    Asked ask = asked(request);
    Json text_block = {{"type", "text"}, {"text", answer}};
    if (!ask.stream) {
        return FakeReply::json(200, Json{{"id", "msg_fake"},
                                         {"type", "message"},
                                         {"role", "assistant"},
                                         {"model", ask.model},
                                         {"content", Json::array({text_block})},
                                         {"stop_reason", "end_turn"},
                                         {"stop_sequence", nullptr},
                                         {"usage", USAGE_ANTHROPIC}}
                                        .dump());
    }
    Json message = {{"id", "msg_fake"},         {"type", "message"},
                    {"role", "assistant"},      {"model", ask.model},
                    {"content", Json::array()}, {"stop_reason", nullptr},
                    {"stop_sequence", nullptr}, {"usage", USAGE_ANTHROPIC}};
    return event_stream({
        sse("message_start", {{"type", "message_start"}, {"message", message}}),
        sse("content_block_start", {{"type", "content_block_start"},
                                    {"index", 0},
                                    {"content_block", {{"type", "text"}, {"text", ""}}}}),
        sse("content_block_delta", {{"type", "content_block_delta"},
                                    {"index", 0},
                                    {"delta", {{"type", "text_delta"}, {"text", answer}}}}),
        sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}),
        sse("message_delta", {{"type", "message_delta"},
                              {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                              {"usage", {{"output_tokens", 1}}}}),
        sse("message_stop", {{"type", "message_stop"}}),
    });
}

FakeReply openai_responses(const FakeRequest& request, const std::string& answer) {
    Asked ask = asked(request);
    Json item_done = {{"id", "msg_fake"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"status", "completed"},
                      {"content", Json::array({{{"type", "output_text"},
                                                {"text", answer},
                                                {"annotations", Json::array()}}})}};
    Json usage = {{"input_tokens", 1},
                  {"input_tokens_details", {{"cached_tokens", 0}}},
                  {"output_tokens", 1},
                  {"output_tokens_details", {{"reasoning_tokens", 0}}},
                  {"total_tokens", 2}};
    auto response = [&](std::string_view status, Json output) {
        return Json{{"id", "resp_fake"}, {"object", "response"}, {"created_at", 0},
                    {"status", status},  {"model", ask.model},   {"output", std::move(output)},
                    {"usage", usage}};
    };
    if (!ask.stream) {
        return FakeReply::json(200, response("completed", Json::array({item_done})).dump());
    }
    Json item_open = item_done;
    item_open["status"] = "in_progress";
    item_open["content"] = Json::array();
    Json part = {{"type", "output_text"}, {"text", ""}, {"annotations", Json::array()}};
    int sequence = 0;
    auto event = [&](std::string_view type, Json fields) {
        fields["type"] = type;
        fields["sequence_number"] = sequence++;
        return sse(type, fields);
    };
    return event_stream({
        event("response.created", {{"response", response("in_progress", Json::array())}}),
        event("response.output_item.added", {{"output_index", 0}, {"item", item_open}}),
        event("response.content_part.added",
              {{"item_id", "msg_fake"}, {"output_index", 0}, {"content_index", 0}, {"part", part}}),
        event("response.output_text.delta", {{"item_id", "msg_fake"},
                                             {"output_index", 0},
                                             {"content_index", 0},
                                             {"delta", answer}}),
        event(
            "response.output_text.done",
            {{"item_id", "msg_fake"}, {"output_index", 0}, {"content_index", 0}, {"text", answer}}),
        event("response.output_item.done", {{"output_index", 0}, {"item", item_done}}),
        event("response.completed",
              {{"response", response("completed", Json::array({item_done}))}}),
    });
}

FakeReply chat_completions(const FakeRequest& request, const std::string& answer) {
    Asked ask = asked(request);
    Json usage = {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
    if (!ask.stream) {
        return FakeReply::json(
            200, Json{{"id", "chatcmpl-fake"},
                      {"object", "chat.completion"},
                      {"created", 0},
                      {"model", ask.model},
                      {"choices",
                       Json::array({{{"index", 0},
                                     {"message", {{"role", "assistant"}, {"content", answer}}},
                                     {"finish_reason", "stop"}}})},
                      {"usage", usage}}
                     .dump());
    }
    auto chunk = [&](Json delta, Json finish) {
        return Json{{"id", "chatcmpl-fake"},
                    {"object", "chat.completion.chunk"},
                    {"created", 0},
                    {"model", ask.model},
                    {"choices", Json::array({{{"index", 0},
                                              {"delta", std::move(delta)},
                                              {"finish_reason", std::move(finish)}}})}};
    };
    Json last = chunk(Json::object(), "stop");
    last["usage"] = usage;
    return event_stream({
        sse("", chunk({{"role", "assistant"}, {"content", answer}}, nullptr)),
        sse("", last),
        "data: [DONE]\n\n",
    });
}

FakeReply model_list(const std::vector<std::string>& models) {
    Json data = Json::array();
    for (const auto& id : models) {
        data.push_back({{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", "kavrelon"}});
    }
    return FakeReply::json(200, Json{{"object", "list"}, {"data", data}}.dump());
}

} // namespace

void serve_model_api(FakeService& service, FakeModelApiOptions options) {
    auto shared = std::make_shared<const FakeModelApiOptions>(std::move(options));
    for (std::string base : {"/api/v1", "/v1"}) {
        service.route_prefix("POST", base + "/messages", [shared](const FakeRequest& request) {
            return anthropic_messages(request, shared->answer);
        });
        service.route_prefix("POST", base + "/responses", [shared](const FakeRequest& request) {
            return openai_responses(request, shared->answer);
        });
        service.route("POST", base + "/chat/completions", [shared](const FakeRequest& request) {
            return chat_completions(request, shared->answer);
        });
        service.route("GET", base + "/models",
                      [shared](const FakeRequest&) { return model_list(shared->models); });
    }
}

} // namespace kavrel::test
