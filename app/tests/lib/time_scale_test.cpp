// The tests' own time scale (support/time_scale.h): which KAVREL_TIME_SCALE texts count, and the
// sleep arguments that fake programs are written with.
#include "support/time_scale.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

using namespace std::chrono_literals;

TEST(TimeScale, ReadsWholeAndFractionalFactorsOfAtLeastOne) {
    struct Case {
        const char* text;
        double factor;
    };
    const Case cases[] = {
        {nullptr, 1}, {"", 1},      {"1", 1},  {"4", 4},  {"2.5", 2.5}, {"0", 1},   {"0.5", 1},
        {"-3", 1},    {"three", 1}, {"3x", 1}, {" 3", 3}, {"3 ", 1},    {"inf", 1}, {"nan", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::parse_time_scale(c.text), c.factor) << (c.text ? c.text : "(unset)");
    }
}

TEST(TimeScale, SleepArgumentsInSeconds) {
    EXPECT_EQ(test::sleep_seconds(30s), "30");
    EXPECT_EQ(test::sleep_seconds(3900ms), "3.9");
    EXPECT_EQ(test::sleep_seconds(250ms), "0.25");
    EXPECT_EQ(test::sleep_seconds(1005ms), "1.005");
    EXPECT_GE(test::scaled(30s), 30s);
}

} // namespace
} // namespace kavrel
