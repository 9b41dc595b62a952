// One command through the command bridge, as the page calls it, with the caller waiting for the
// answer: what the tests of the command bodies and the real agents' trial do for every command.
#pragma once

#include <chrono>
#include <string>

#include "app/commands.h"
#include "lib/json.h"

namespace kavrel::test {

// Dispatches the command with `args` in `environment` and waits up to `limit` (times the time
// scale) for its answer. The answer is "no such command: {name}" for a name the bridge does not
// handle, and "{name} did not answer" when nothing came in time.
CommandAnswer call_command(const std::string& name, Json args = Json::object(),
                           const CommandEnvironment& environment = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace kavrel::test
