// The start-up reads: each one is the command itself, sent through the command handler with a
// responder that keeps its answer for the page's first call.
#include "app/startup_reads.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrel {

namespace {

using Clock = std::chrono::steady_clock;

struct Read {
    std::string command;
    std::mutex mutex;
    std::optional<CommandAnswer> answer;
    std::optional<CommandResponder> waiting; // the page's call, while the answer is still out
    bool claimed = false;
};

} // namespace

struct StartupReads {
    Clock::time_point started;
    Clock::duration fresh_for{};
    std::vector<std::shared_ptr<Read>> reads;
};

namespace {
const std::vector<std::shared_ptr<Read>> NO_READS;
} // namespace

std::shared_ptr<StartupReads> start_startup_reads(const CommandHandler& dispatch,
                                                  Clock::duration fresh_for) {
    auto state = std::make_shared<StartupReads>();
    state->started = Clock::now();
    state->fresh_for = fresh_for;
    for (std::string_view command : STARTUP_READ_COMMANDS) {
        auto read = std::make_shared<Read>();
        read->command = std::string(command);
        CommandCall call{
            .name = read->command,
            .respond = CommandResponder(read->command,
                                        [read](CommandAnswer answer) {
                                            std::optional<CommandResponder> page;
                                            {
                                                std::lock_guard lock(read->mutex);
                                                if (read->waiting) {
                                                    page = std::move(read->waiting);
                                                    read->waiting.reset();
                                                } else {
                                                    read->answer = answer;
                                                }
                                            }
                                            if (page) {
                                                (*page)(std::move(answer));
                                            }
                                        }),
        };
        if (dispatch && dispatch(call)) {
            state->reads.push_back(std::move(read));
        }
    }
    return state;
}

CommandHandler with_startup_reads(std::shared_ptr<StartupReads> reads, CommandHandler dispatch) {
    return [reads = std::move(reads), dispatch = std::move(dispatch)](CommandCall& call) {
        // The commands read at start take no arguments: the page's call asks what was read.
        bool fresh = reads && Clock::now() - reads->started <= reads->fresh_for;
        for (const std::shared_ptr<Read>& read : reads ? reads->reads : NO_READS) {
            if (!fresh || read->command != call.name) {
                continue;
            }
            std::optional<CommandAnswer> answer;
            {
                std::lock_guard lock(read->mutex);
                if (read->claimed) {
                    break;
                }
                read->claimed = true;
                if (read->answer) {
                    answer = std::move(read->answer);
                } else {
                    read->waiting = call.respond;
                }
            }
            if (answer) {
                call.respond(std::move(*answer));
            }
            return true;
        }
        return dispatch && dispatch(call);
    };
}

} // namespace kavrel
