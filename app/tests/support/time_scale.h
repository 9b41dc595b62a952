// Time limits of the tests that follow KAVREL_TIME_SCALE, which the test command raises on a slow
// or busy machine so that it waits longer instead of failing. Every deadline, client timeout and
// wait of a test's good path goes through scaled(). A limit a test expects to fire stays as it is
// when what it runs against never ends (a stall, a program that sleeps far longer), or is scaled
// together with what it runs against, so that the gap between the two keeps its meaning.
#pragma once

#include <chrono>
#include <string>

namespace kavrel::test {

// KAVREL_TIME_SCALE as a factor, read once (see parse_time_scale).
double time_scale();
// The factor a KAVREL_TIME_SCALE text gives: a number of at least 1, else 1 (unset, empty, not a
// number). A factor below 1 would cut limits that the tests were written for, so it counts as 1.
double parse_time_scale(const char* text);

// `limit` times the scale.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// A duration as a shell `sleep` argument in seconds ("30", "3.9", "0.25"), for fake programs
// whose sleep stands for a deadline or for "never answers".
std::string sleep_seconds(std::chrono::milliseconds duration);

} // namespace kavrel::test
