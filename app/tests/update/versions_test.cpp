// Version order and the parser's descriptions, as the update check reports them.
#include "update/versions.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

const char* order_name(std::strong_ordering order) {
    return order == std::strong_ordering::less      ? "below"
           : order == std::strong_ordering::greater ? "above"
                                                    : "equal";
}

struct OrderCase {
    const char* current;
    const char* other;
    const char* expected;
};

TEST(CompareVersions, OrdersBySemanticVersioningPrecedence) {
    const OrderCase cases[] = {
        {"0.2.6", "0.2.6", "equal"},
        {"0.2.6", "0.3.0", "below"},
        {"0.2.6", "0.2.0", "above"},
        {"0.2.6", "1.0.0", "below"},
        {"0.2.6", "0.2.10", "below"}, // numerically, not as text
        {"0.2.6", " v0.3.0 ", "below"},
        {"0.2.6", "vvv0.3.0", "below"},
        {"0.2.6", "\u00a0\u30000.2.6\t\n", "equal"}, // Unicode white space at both ends
        {"0.2.6", "0.2.7-beta.1", "below"},
        {"0.2.6", "0.2.6-rc.1", "above"}, // a release ranks above its pre-releases
        {"0.2.6", "0.2.6+build.5", "equal"},
        {"1.0.0+a", "1.0.0+b", "equal"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "below"},      // a prefix ranks below
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", "below"}, // numeric below alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", "below"},
        {"1.0.0-beta.11", "1.0.0-rc.1", "below"},
        {"1.0.0-rc.1", "1.0.0-RC.1", "above"}, // ASCII order: upper case first
        {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", "below"},
        {"18446744073709551615.0.0", "18446744073709551614.9.9", "above"},
    };
    for (const auto& c : cases) {
        auto order = compare_versions(c.current, c.other);
        ASSERT_TRUE(order) << c.current << " vs " << c.other << ": " << order.error();
        EXPECT_STREQ(order_name(*order), c.expected) << c.current << " vs " << c.other;
    }
}

struct FaultCase {
    const char* text;
    const char* description;
};

TEST(CompareVersions, NamesThePartAndCharacterWhereParsingStopped) {
    const FaultCase cases[] = {
        {"", "empty string, expected a semver version"},
        {"  vv ", "empty string, expected a semver version"},
        {"V0.3.0", "unexpected character 'V' while parsing major version number"},
        {"0.3", "unexpected end of input while parsing minor version number"},
        {"0.", "unexpected end of input while parsing minor version number"},
        {"0.3.", "unexpected end of input while parsing patch version number"},
        {"0.x.1", "unexpected character 'x' while parsing minor version number"},
        {"0.3.0x", "unexpected character 'x' after patch version number"},
        {"1 .0.0", "unexpected character ' ' after major version number"},
        {"1.0.0 beta", "unexpected character ' ' after patch version number"},
        {"1.0.0-beta!", "unexpected character '!' after pre-release identifier"},
        {"1.0.0+b\t1", "unexpected character '\\t' after build metadata"},
        {"1.0.0\x7f", "unexpected character '\\u{7f}' after patch version number"},
        {"1.0.0\xc3\xa9", "unexpected character '\xc3\xa9' after patch version number"},
        {"01.0.0", "invalid leading zero in major version number"},
        {"1.00.0", "invalid leading zero in minor version number"},
        {"1.0.0-01", "invalid leading zero in pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.0.99999999999999999999", "value of patch version number exceeds u64::MAX"},
        {"1.0.0-", "empty identifier segment in pre-release identifier"},
        {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
        {"1.0.0-a.", "empty identifier segment in pre-release identifier"},
        {"1.0.0+", "empty identifier segment in build metadata"},
        {"1.0.0+a.", "empty identifier segment in build metadata"},
    };
    for (const auto& c : cases) {
        auto order = compare_versions("0.2.6", c.text);
        ASSERT_FALSE(order) << c.text;
        EXPECT_EQ(order.error(), std::string("invalid version ") + c.text + ": " + c.description);
    }
}

TEST(CompareVersions, BuildMetadataMayHaveLeadingZeros) {
    // Only numeric pre-release identifiers are numbers; build metadata is plain text.
    EXPECT_TRUE(compare_versions("0.2.6", "1.0.0+001"));
    EXPECT_TRUE(compare_versions("0.2.6", "1.0.0-0a.1"));
}

TEST(CompareVersions, TheFirstTextIsCheckedFirst) {
    auto order = compare_versions("x", "y");
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error(), "invalid version x: unexpected character 'x' while parsing major "
                             "version number");
}

} // namespace
} // namespace kavrel
