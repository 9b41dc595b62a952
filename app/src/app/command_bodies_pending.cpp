// Bodies of commands whose serving module is not built yet. The bridge answers each listed
// command with "command {} is not available yet" and never runs these definitions; they exist
// so that the program links. Delete a definition and its name here when its module implements
// the body (see command_bodies.h).
#include "app/command_bodies.h"

#include <algorithm>
#include <array>

namespace kavrel {
namespace {

constexpr std::array<std::string_view, 1> PENDING = {
    "install_agent",
};

} // namespace

bool command_body_pending(std::string_view command) {
    return std::find(PENDING.begin(), PENDING.end(), command) != PENDING.end();
}

std::string command_not_available_text(std::string_view command) {
    return "command " + std::string(command) + " is not available yet";
}

Result<ActionResult> install_agent(const std::string&) {
    return fail(command_not_available_text("install_agent"));
}

} // namespace kavrel
