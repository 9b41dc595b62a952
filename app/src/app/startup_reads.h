// Start-up reads: the page's first two calls at every start are `session_info` (whether the
// stored sign-in still holds, a request to the service) and `update_status` (the version
// manifest, another request), and until they have answered the page shows only its waiting
// screens. They are sent as soon as the program starts, while WebKit's processes start and the
// page loads, and the page's first call of each takes that answer instead of asking again: at
// once when the request has finished, else as soon as it does. Every later call, and a first call
// that comes too late to count as part of the start, runs the command anew.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "app/command_call.h"

namespace kavrel {

// The commands read at start.
inline constexpr std::string_view STARTUP_READ_COMMANDS[] = {"session_info", "update_status"};

// How long after the start a read's answer may still serve the page's first call.
inline constexpr std::chrono::seconds STARTUP_READ_FRESH_FOR{30};

struct StartupReads;

// Sends the start-up reads through `dispatch` (the program's command handler) now.
std::shared_ptr<StartupReads>
start_startup_reads(const CommandHandler& dispatch,
                    std::chrono::steady_clock::duration fresh_for = STARTUP_READ_FRESH_FOR);

// The command handler with the reads: the page's first call of a command read at start takes
// its answer; everything else goes to `dispatch`.
CommandHandler with_startup_reads(std::shared_ptr<StartupReads> reads, CommandHandler dispatch);

} // namespace kavrel
