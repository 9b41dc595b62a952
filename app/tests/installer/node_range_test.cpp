// npm's version ranges as packages write them in `engines.node`, checked against Node.js versions.
#include "installer/node_range.h"

#include <gtest/gtest.h>

namespace kavrel::installer {
namespace {

struct RangeCase {
    const char* range;
    const char* version;
    std::optional<bool> satisfied;
};

TEST(NodeRange, EnginesRangesAsPackagesWriteThem) {
    const RangeCase cases[] = {
        // Plain lower bounds, the common form.
        {">=22.19.0", "v22.19.0", true},
        {">=22.19.0", "v22.18.1", false},
        {">=22.19.0", "20.20.2", false},
        {">=22.19.0", "v24.11.0", true},
        {">= 22.19", "22.19.0", true},
        {">=20", "v20.0.0", true},
        {">=24.16.0", "24.15.9", false},
        {">22", "22.99.0", false},
        {">22", "23.0.0", true},
        {">22.1.0", "22.1.0", false},
        // Alternatives and upper bounds.
        {"^20.19.0 || >=22.12.0", "20.20.2", true},
        {"^20.19.0 || >=22.12.0", "22.11.0", false},
        {"^20.19.0 || >=22.12.0", "21.0.0", false},
        {">=18 <23", "22.20.0", true},
        {">=18 <23", "23.0.0", false},
        {"<=22", "22.99.1", true},
        {"<=22", "23.0.0", false},
        {"<22.1", "22.0.9", true},
        {"<22.1", "22.1.0", false},
        // Partial versions, x-ranges, tilde and caret.
        {"20.x || 22.x", "22.3.0", true},
        {"20.x || 22.x", "21.3.0", false},
        {"22", "22.0.1", true},
        {"=22.1", "22.2.0", false},
        {"*", "1.0.0", true},
        {"", "20.0.0", true},
        {"x", "0.1.0", true},
        {"~22.1", "22.1.9", true},
        {"~22.1", "22.2.0", false},
        {"~22", "22.9.0", true},
        {"~>22.1.3", "22.1.2", false},
        {"^22.3", "22.99.0", true},
        {"^22.3", "23.0.0", false},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.4", false},
        {"^0", "0.9.0", true},
        // Hyphen ranges: a partial upper end stands for the whole of it.
        {"20.19 - 24", "24.11.0", true},
        {"20.19 - 24", "25.0.0", false},
        {"20.19 - 24", "20.18.0", false},
        {"20.0.0 - 22.1.0", "22.1.0", true},
        // Nothing satisfies "<*"; a pre-release bound still orders by precedence.
        {"<*", "22.0.0", false},
        {">=22.0.0-rc.1", "22.0.0", true},
        // What cannot be read answers none.
        {"latest", "22.0.0", std::nullopt},
        {">=22.x.1", "22.0.0", std::nullopt},
        {"1.2.3.4", "1.2.3", std::nullopt},
        {">=22", "not a version", std::nullopt},
        {">=22 || junk", "23.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node_version_satisfies(c.range, c.version), c.satisfied)
            << '"' << c.range << "\" with " << c.version;
    }
}

} // namespace
} // namespace kavrel::installer
