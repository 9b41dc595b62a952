// The program's command line: the window by default, the version and help texts, refusals.
#include "app/command_line.h"

#include "lib/app_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavrel {
namespace {

CommandLine parse(std::vector<std::string_view> args, bool automation_flag = false) {
    return parse_command_line(args, automation_flag);
}

TEST(CommandLine, AnswersVersionAndHelpAndRefusesTheRest) {
    EXPECT_EQ(parse({}).action, CommandLine::Action::run);

    auto version = parse({"--version"});
    EXPECT_EQ(version.action, CommandLine::Action::print);
    EXPECT_EQ(version.text, std::string("kavrel-desktop ") + APP_VERSION + "\n");
    EXPECT_EQ(version.exit_code, 0);

    auto help = parse({"--help", "--bogus"});
    EXPECT_EQ(help.action, CommandLine::Action::print);
    EXPECT_TRUE(help.text.starts_with("Usage: kavrel-desktop [--help | --version]\n"));
    EXPECT_NE(help.text.find("  --version    show the version and exit\n"), std::string::npos);
    EXPECT_EQ(help.text.find("--automation"), std::string::npos);
    EXPECT_NE(parse({"--help"}, true).text.find("--automation"), std::string::npos);

    struct Case {
        std::vector<std::string_view> args;
        std::string text;
    } refused[] = {
        {{"--verbose"}, "kavrel-desktop: unrecognised option '--verbose'\n"},
        {{"--automation"}, "kavrel-desktop: unrecognised option '--automation'\n"},
        {{"file.txt"}, "kavrel-desktop: unexpected argument 'file.txt'\n"},
    };
    for (const auto& c : refused) {
        auto line = parse(c.args);
        EXPECT_EQ(line.action, CommandLine::Action::refuse);
        EXPECT_EQ(line.exit_code, USAGE_EXIT_CODE);
        EXPECT_EQ(line.text, c.text + "Try 'kavrel-desktop --help' for more information.\n");
    }

    auto automated = parse({"--automation"}, true);
    EXPECT_EQ(automated.action, CommandLine::Action::run);
    EXPECT_TRUE(automated.automation);
}

} // namespace
} // namespace kavrel
