// A minimal model API on the fake service, enough for real agents to run one turn against it:
// Anthropic Messages (POST .../messages, and .../messages/count_tokens), OpenAI Responses (POST
// .../responses) and Chat Completions (POST .../chat/completions), each answering one short
// text, as server-sent events when the request asks for a stream; and GET .../models, the model
// list in the OpenAI form. Served under "/api/v1" and "/v1" (Claude Code is given the bare origin).
// The fake service logs every request as usual.
#pragma once

#include <string>
#include <vector>

#include "support/fake_service.h"

namespace kavrel::test {

struct FakeModelApiOptions {
    // The text of every answer.
    std::string answer = "Hello from the fake model.";
    // What GET .../models lists.
    std::vector<std::string> models;
};

// Adds the routes to `service` (scripted routes, so they win over nothing built in).
void serve_model_api(FakeService& service, FakeModelApiOptions options = {});

} // namespace kavrel::test
