// Time limits of the tests that follow KAVREL_TIME_SCALE, which the test command raises on a slow
// or busy machine so that it waits longer instead of failing. Every deadline, client timeout and
// wait of a test's good path goes through scaled(). A limit a test expects to fire stays as it is
// when what it runs against never ends (a stall, a program that sleeps far longer), or is scaled
// together with what it runs against, so that the gap between the two keeps its meaning.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kavrel::test {

// The scale of this test program, fixed at its start (the first call; the test programs' main
// makes it): choose_time_scale of its environment and of the machine's load at that moment.
double time_scale();

// The factor a KAVREL_TIME_SCALE text gives: a number of at least 1, else 1 (unset, empty, not a
// number). A factor below 1 would cut limits that the tests were written for, so it counts as 1.
double parse_time_scale(const char* text);

// The scale a load gives, as the test command takes it: the 1-minute load average (the first
// field of a /proc/loadavg text) per core, rounded up; 1 when it is lower or not a number.
int load_time_scale(std::string_view loadavg, unsigned cores);

// KAVREL_TIME_SCALE's factor (`scale`). When the test command chose it from the load, it says so
// with KAVREL_TIME_SCALE_FROM_LOAD=1 (`from_load`), and a program then takes the larger of it and
// the scale of the load at its start, so that a load that rose since the step began still
// lengthens the waits; a scale the user set is taken as it is.
double choose_time_scale(const char* scale, const char* from_load, std::string_view loadavg,
                         unsigned cores);

// `limit` times the scale.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// A duration as a shell `sleep` argument in seconds ("30", "3.9", "0.25"), for fake programs
// whose sleep stands for a deadline or for "never answers".
std::string sleep_seconds(std::chrono::milliseconds duration);

// Polls `condition` every 5 ms until it holds (true) or `limit` has passed (false); the limit is
// the caller's, scaled by it where it is a good path's wait.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace kavrel::test
