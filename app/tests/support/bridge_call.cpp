#include "support/bridge_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/time_scale.h"

namespace kavrel::test {

CommandAnswer call_command(const std::string& name, Json args,
                           const CommandEnvironment& environment, std::chrono::milliseconds limit) {
    // Shared with the responder, which may still answer after the wait gave up.
    struct Waiting {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<CommandAnswer> answer;
    };
    auto waiting = std::make_shared<Waiting>();
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.respond = CommandResponder(name, [waiting](CommandAnswer value) {
        std::lock_guard lock(waiting->mutex);
        waiting->answer = std::move(value);
        waiting->answered.notify_all();
    });
    if (!dispatch_command(call, environment)) {
        return fail("no such command: " + name);
    }
    std::unique_lock lock(waiting->mutex);
    if (!waiting->answered.wait_for(lock, scaled(limit),
                                    [&] { return waiting->answer.has_value(); })) {
        return fail(name + " did not answer");
    }
    return *waiting->answer;
}

} // namespace kavrel::test
