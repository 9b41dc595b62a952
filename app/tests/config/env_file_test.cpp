// The dotenv editor: variables read as Gemini CLI's reader reads them, dropped and replaced
// entries, values written so that they read back, line ends and the byte-order mark.
#include "config/env_file.h"

#include <array>

#include <gtest/gtest.h>

namespace kavrel {
namespace {

using Variables = std::map<std::string, std::string>;

const std::string_view DROPPED[] = {"GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_API_KEY"};

std::string configure(std::string_view text) {
    std::string kept;
    EnvLineCursor cursor(text);
    bool first = true;
    while (auto line = next_kept_env_line(cursor, DROPPED)) {
        if (!first) {
            kept += '\n';
        }
        kept += *line;
        first = false;
    }
    kept += "\n";
    kept = upsert_env_var(kept, "GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:15721");
    kept = upsert_env_var(kept, "GEMINI_API_KEY", "tok");
    return upsert_env_var(kept, "GEMINI_MODEL", "gemini-2.5-pro");
}

TEST(EnvFile, ReadsVariablesAsTheDotenvReaderDoes) {
    // Each answer is what the dotenv package itself gives for the text.
    const std::pair<std::string, Variables> cases[] = {
        {"A=1", {{"A", "1"}}},
        {"  export  B = 2", {{"B", "2"}}},
        {"\t\xc2\xa0"
         "export C=3",
         {{"C", "3"}}},
        {"export\tD=4", {{"D", "4"}}},
        {"E: 5", {{"E", "5"}}},
        {"F:6", {}},
        {"exportG=7", {{"exportG", "7"}}},
        {"# H=8", {}},
        {"=x", {}},
        {"I=\"multi\nJ=inside\"", {{"I", "multi\nJ=inside"}}},
        {"K='single'\nL=\"a\\nb\"\nM='a\\nb'\nT=`tick`",
         {{"K", "single"}, {"L", "a\nb"}, {"M", "a\\nb"}, {"T", "tick"}}},
        {"N=value # comment\nO=a#b", {{"N", "value"}, {"O", "a"}}},
        {"\xef\xbb\xbfP=1", {{"P", "1"}}},
        {"Q=1\rR=2\r\nS=\"esc\\\"q\"", {{"Q", "1"}, {"R", "2"}, {"S", "esc\\\"q"}}},
        {"U=\n\"next line\"", {{"U", "next line"}}},
        {"V:\nW=taken as V's value", {{"V", "W=taken as V's value"}}},
        {"A=\"x\nB=y\"", {{"A", "x\nB=y"}}},
        {"A=1\nA=2", {{"A", "2"}}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read_env_variables(text), expected) << text;
    }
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
        {"dropped keys in the reader's other forms",
         "GOOGLE_API_KEY: x\nexport\tGOOGLE_GENAI_USE_VERTEXAI=true\nKEEP=1\n", "KEEP=1\n" + tail},
        {"a quoted value over several lines is one entry",
         "GOOGLE_API_KEY=\"one\ntwo\"\nNOTE=\"first\nGEMINI_MODEL=not-a-variable\"\n",
         "NOTE=\"first\nGEMINI_MODEL=not-a-variable\"\n" + tail},
        {"byte-order mark dropped", "\xef\xbb\xbfGOOGLE_API_KEY=x\nFOO=1\n", "FOO=1\n" + tail},
        {"CRLF and lone CR become LF, blanks and comments stay", "# c\r\n\r\nA=1\rB=2\r\n",
         "# c\n\nA=1\nB=2\n" + tail},
        // Each variable set in place takes one blank line off the end, which becomes the final
        // line end; a variable appended keeps the blank line before it.
        {"blank lines at the end go when the variables are set in place", tail + "\n\n\n", tail},
        {"a blank line before appended variables stays", "A=1\n\n", "A=1\n\n" + tail},
    };
    for (const auto& c : cases) {
        std::string once = configure(c.text);
        EXPECT_EQ(once, c.expected) << c.name;
        EXPECT_EQ(configure(once), once) << c.name << ": second run";
        auto variables = read_env_variables(once);
        EXPECT_FALSE(variables.contains("GOOGLE_API_KEY")) << c.name;
        EXPECT_EQ(variables["GEMINI_MODEL"], "gemini-2.5-pro") << c.name;
    }
}

TEST(EnvFile, UpsertJoinsLinesWithOneFinalLineEnd) {
    const std::array<std::array<const char*, 3>, 5> cases = {{
        {"X=1\n\n", "X", "X=2\n"},
        {"X=1\n\n\n", "X", "X=2\n\n"},
        {"X=1\n\n", "Y", "X=1\n\nY=2\n"},
        {"\n", "X", "\nX=2\n"},
        {"X=1", "X", "X=2\n"},
    }};
    for (const auto& [text, name, expected] : cases) {
        EXPECT_EQ(upsert_env_var(text, name, "2"), expected) << text;
    }
}

TEST(EnvFile, AnAddedVariableIsNotTakenIntoTheLineBefore) {
    // "FOO:" ends with its line break, which lets the reader take the next line as FOO's value:
    // the new variable goes first instead.
    std::string text = upsert_env_var("FOO:\n", "GEMINI_MODEL", "m");
    EXPECT_EQ(text, "GEMINI_MODEL=m\nFOO:\n");
    EXPECT_EQ(read_env_variables(text), (Variables{{"FOO", ""}, {"GEMINI_MODEL", "m"}}));
}

TEST(EnvFile, ValuesReadBackAsWrittenWhateverSurroundsThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-value_1:2/3", "K=plain-value_1:2/3"},
        {"it's a\\nb\\", "K=it's a\\nb\\"},
        {"", "K=''"},
        {" padded", "K=' padded'"},
        {"a #not comment", "K='a #not comment'"},
        {"say \"hi\"", "K='say \"hi\"'"},
        {"'quoted'", "K=\"'quoted'\""},
        {"a\nEVIL=1", "K=\"a\\nEVIL=1\""},
        {"x\r\ny", "K=\"x\\r\\ny\""},
        {"it's \"both\"", "K=`it's \"both\"`"},
    };
    for (const auto& [value, line] : cases) {
        EXPECT_EQ(env_assignment("K", value), line) << value;
        // A quote left open before it and a line after it change nothing.
        std::string text = "OPEN=\"never closed\nOPEN2='never closed\n" + line + "\nNEXT=1\n";
        auto variables = read_env_variables(text);
        EXPECT_EQ(variables["K"], value) << text;
        EXPECT_EQ(variables["NEXT"], "1") << text;
    }
}

} // namespace
} // namespace kavrel
