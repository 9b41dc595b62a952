// The responder of one command call: first answer wins, a dropped call still gets an answer.
#include "app/command_call.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

namespace kavrel {

struct CommandResponder::State {
    std::string command;
    std::function<void(CommandAnswer)> deliver;
    std::atomic<bool> answered{false};

    void deliver_once(CommandAnswer answer) {
        if (answered.exchange(true)) {
            return;
        }
        try {
            deliver(std::move(answer));
        } catch (const std::exception& e) {
            // The shell's transport failed; the call cannot be answered any more.
            std::fprintf(stderr, "[commands] answer of %s failed: %s\n", command.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "[commands] answer of %s failed\n", command.c_str());
        }
    }

    ~State() {
        if (!answered.load() && deliver) {
            deliver_once(fail("command " + command + " ended without an answer"));
        }
    }
};

CommandResponder::CommandResponder(std::string command, std::function<void(CommandAnswer)> deliver)
    : m_state(std::make_shared<State>()) {
    m_state->command = std::move(command);
    m_state->deliver = std::move(deliver);
}

void CommandResponder::operator()(CommandAnswer answer) const {
    if (m_state) {
        m_state->deliver_once(std::move(answer));
    }
}

bool CommandResponder::answered() const {
    return m_state && m_state->answered.load();
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

} // namespace kavrel
