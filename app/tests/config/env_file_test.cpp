// The dotenv line editor: dropped keys, replaced and appended assignments, line ends.
#include "config/env_file.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

const std::string_view DROPPED[] = {"GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_API_KEY"};

std::string configure(std::string_view text) {
    std::string kept;
    EnvLineCursor cursor{text};
    bool first = true;
    while (auto line = next_kept_env_line(cursor, DROPPED)) {
        kept += (first ? "" : "\n") + std::string(*line);
        first = false;
    }
    kept += "\n";
    kept = upsert_env_var(kept, "GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:15721");
    kept = upsert_env_var(kept, "GEMINI_API_KEY", "tok");
    return upsert_env_var(kept, "GEMINI_MODEL", "gemini-2.5-pro");
}

TEST(EnvFile, LineKeys) {
    EXPECT_EQ(env_line_key("A=1"), "A");
    EXPECT_EQ(env_line_key("  export  B = 2"), "B");
    EXPECT_EQ(env_line_key("\t\xc2\xa0"
                           "export C=3"),
              "C");
    EXPECT_EQ(env_line_key("exportD=4"), "exportD");
    EXPECT_EQ(env_line_key("# E=5"), "# E");
    EXPECT_EQ(env_line_key("NOEQUALS"), std::nullopt);
    EXPECT_EQ(env_line_key("=x"), "");
}

TEST(EnvFile, RewritesOnlyTheProgramsVariables) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string tail = "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\nGEMINI_API_KEY=tok\n"
                             "GEMINI_MODEL=gemini-2.5-pro\n";
    const Case cases[] = {
        {"missing file", "", "\n" + tail},
        {"one line without a line end", "FOO=1", "FOO=1\n" + tail},
        {"replaced in place, every match",
         "export GEMINI_MODEL=old\nX=1\nGEMINI_API_KEY=a\nGEMINI_API_KEY=b\n",
         "GEMINI_MODEL=gemini-2.5-pro\nX=1\nGEMINI_API_KEY=tok\nGEMINI_API_KEY=tok\n"
         "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n"},
        {"dropped keys",
         "GOOGLE_API_KEY=x\n  export GOOGLE_GENAI_USE_VERTEXAI = true\n"
         "# GOOGLE_API_KEY=x\nGOOGLE_API_KEY\ngoogle_api_key=x\n",
         "# GOOGLE_API_KEY=x\nGOOGLE_API_KEY\ngoogle_api_key=x\n" + tail},
        {"CRLF becomes LF, blanks and comments stay", "# c\r\n\r\nA=1\r\n", "# c\n\nA=1\n" + tail},
    };
    for (const auto& c : cases) {
        std::string once = configure(c.text);
        EXPECT_EQ(once, c.expected) << c.name;
        EXPECT_EQ(configure(once), once) << c.name << ": second run";
    }
}

TEST(EnvFile, ValuesCannotAddLinesOrVariables) {
    EXPECT_EQ(env_assignment("K", "plain-value_1:2/3"), "K=plain-value_1:2/3");
    EXPECT_EQ(env_assignment("K", ""), "K=");
    EXPECT_EQ(env_assignment("K", "a\nEVIL=1"), "K=\"a\\nEVIL=1\"");
    EXPECT_EQ(env_assignment("K", "x\r\n\"q\"\\"), "K=\"x\\r\\n\\\"q\\\"\\\\\"");
    EXPECT_EQ(env_assignment("K", " padded"), "K=\" padded\"");
    EXPECT_EQ(env_assignment("K", "a #not comment"), "K=\"a #not comment\"");
    std::string text = upsert_env_var("A=1\n", "K", "v\nB=2");
    EXPECT_EQ(text, "A=1\nK=\"v\\nB=2\"\n");
}

} // namespace
} // namespace kavrel
