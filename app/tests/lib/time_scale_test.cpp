// The tests' own time scale (support/time_scale.h): which KAVREL_TIME_SCALE texts count, when the
// load at a program's start raises it, and the sleep arguments that fake programs are written
// with.
#include "support/time_scale.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

using namespace std::chrono_literals;

// Checks the helpers of support/time_scale.h. parse_time_scale reads a factor from a text, and
// load_time_scale derives a whole scale from a load-average line and a core count.
// choose_time_scale picks between the two at a program's start. sleep_seconds and scaled shape the
// durations that fake programs and waits use.
TEST(TimeScale, ReadsWholeAndFractionalFactorsOfAtLeastOne) {
    struct Case {
        const char* text;
        double factor;
    };
    // In this table, null, empty, zero, fractions below one, negatives, trailing letters or space,
    // inf and nan all give 1; a leading space is accepted.
    const Case cases[] = {
        {nullptr, 1}, {"", 1},      {"1", 1},  {"4", 4},  {"2.5", 2.5}, {"0", 1},   {"0.5", 1},
        {"-3", 1},    {"three", 1}, {"3x", 1}, {" 3", 3}, {"3 ", 1},    {"inf", 1}, {"nan", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::parse_time_scale(c.text), c.factor) << (c.text ? c.text : "(unset)");
    }
}

TEST(TimeScale, ALoadGivesItsLoadPerCoreRoundedUp) {
    struct Case {
        const char* loadavg;
        unsigned cores;
        int scale;
    };
    // Only the first field is read, divided by the cores and rounded up: 25.0 on 8 cores is 3.125,
    // so 4. Zero cores acts as one (3.5 gives 4), an unreadable or negative load gives 1, and
    // 1e300 gives 1000.
    const Case cases[] = {
        {"0.24 0.30 0.41 1/250 999\n", 8, 1},
        {"8.00 1 1 1/1 1", 8, 1},
        {"8.01 1 1 1/1 1", 8, 2},
        {"25.0 1 1 1/1 1", 8, 4},
        {"62.3", 8, 8},
        {"3.5", 2, 2},
        {"3.5", 0, 4},
        {"", 8, 1},
        {"busy", 8, 1},
        {"-4", 8, 1},
        {"1e300", 1, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::load_time_scale(c.loadavg, c.cores), c.scale)
            << c.loadavg << " on " << c.cores;
    }
}

TEST(TimeScale, TheLoadAtTheStartRaisesOnlyAScaleChosenFromTheLoad) {
    struct Case {
        const char* what;
        const char* scale;
        const char* from_load;
        const char* loadavg;
        double chosen;
    };
    // With the mark "1" the scale came from the load and is worked out again (40.0 on 8 cores
    // gives 5), but it is not lowered (3 stays with a load of 0.5). With the mark "0" or no mark,
    // the given scale is kept.
    const Case cases[] = {
        {"chosen from the load, which rose", "1", "1", "40.0 2 1", 5},
        {"chosen from the load, which fell", "3", "1", "0.5 4 8", 3},
        {"set by the user, on a busy machine", "1", nullptr, "40.0 2 1", 1},
        {"set by the user, with another mark", "2", "0", "40.0 2 1", 2},
        {"unset", nullptr, nullptr, "40.0 2 1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::choose_time_scale(c.scale, c.from_load, c.loadavg, 8), c.chosen) << c.what;
    }
}

TEST(TimeScale, SleepArgumentsInSeconds) {
    EXPECT_EQ(test::sleep_seconds(30s), "30");
    // Whole seconds print with no point and fractions with no trailing zeros.
    EXPECT_EQ(test::sleep_seconds(3900ms), "3.9");
    EXPECT_EQ(test::sleep_seconds(250ms), "0.25");
    EXPECT_EQ(test::sleep_seconds(1005ms), "1.005");
    EXPECT_GE(test::scaled(30s), 30s);
}

} // namespace
} // namespace kavrel
