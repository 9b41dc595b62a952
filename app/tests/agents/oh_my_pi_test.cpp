// Oh My Pi: the folder and profile rules, the .yml / .yaml names, the unmigrated models.json
// refusal, the two files written together, the refusals and the status probe's own rules (the
// shared run and probe are in agent_table_test.cpp).
#include "agents/oh_my_pi.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/documents.h"
#include "agents/hermes.h"
#include "agents/minimax_code.h"
#include "config/yaml_document.h"

namespace kavrel::test {
namespace {

fs::path agent_dir(const TempHome& home) {
    return home.home() / ".omp" / "agent";
}

void make_executable(const fs::path& path) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

// U+0085, U+2028 and U+2029 are line breaks to the app's YAML reader (YAML 1.1, as to Hermes'
// PyYAML) and ordinary characters to MiniMax Code and Oh My Pi (YAML 1.2). Written back from what
// the app read, a value would change for them ('x\u2028y' would gain spaces, "x\u0085y" become
// "x y") and a comment would become a key: their files are refused, naming the character and its
// line, and stay as they were. Hermes reads them as the app does and is configured as before.
TEST(YamlAgents, LineBreaksOnlyYaml11KnowsAreRefusedForYaml12Readers) {
    struct Case {
        std::string text;
        std::string found;  // what the refusal names
        bool hermes_parses; // else Hermes' refusal stays the reader's own, as before
    };
    const std::vector<Case> cases = {
        {"keep:\n  a: 'x\u2028y'\n", "U+2028 (line separator) at line 2 column 8", true},
        {"b: \"x\u0085y\"\n", "U+0085 (next line) at line 1 column 6", true},
        {"c: \"x\u2028 y\"\n", "U+2028 (line separator) at line 1 column 6", true},
        {"d: 1\n# c\u2028ghost: 1\n", "U+2028 (line separator) at line 2 column 4", true},
        {"e: |\n  x\u2029y\n", "U+2029 (paragraph separator) at line 2 column 4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempHome home;
        struct Agent {
            std::string name;
            fs::path file;
            std::function<Result<ConfigureResult>()> configure;
        };
        const std::vector<Agent> agents = {
            {"MiniMax Code", home.home() / ".minimax" / "config.yaml",
             [] { return configure_minimax_code({"m"}, TEST_API_KEY); }},
            {"Oh My Pi", agent_dir(home) / "models.yml",
             [] { return configure_oh_my_pi({"m"}, TEST_API_KEY); }},
        };
        for (const auto& agent : agents) {
            SCOPED_TRACE(agent.name);
            write_file(agent.file, c.text);
            auto result = agent.configure();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), agent.file.string() + " holds " + c.found + ", which " +
                                          agent.name +
                                          " reads as an ordinary character and the app as a "
                                          "line break; refusing to overwrite it");
            EXPECT_EQ(read_file(agent.file), c.text);
        }
        // Oh My Pi's second file too, after a models file it takes.
        write_file(agent_dir(home) / "models.yml", "providers: {}\n");
        write_file(agent_dir(home) / "config.yml", c.text);
        auto second = configure_oh_my_pi({"m"}, TEST_API_KEY);
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().find(c.found), std::string::npos) << second.error();
        EXPECT_EQ(read_file(agent_dir(home) / "models.yml"), "providers: {}\n");
        EXPECT_EQ(read_file(agent_dir(home) / "config.yml"), c.text);

        const fs::path hermes = home.home() / ".hermes" / "config.yaml";
        write_file(hermes, c.text);
        auto configured = configure_hermes({"m"}, TEST_API_KEY);
        if (c.hermes_parses) {
            EXPECT_TRUE(configured) << configured.error();
        } else {
            ASSERT_FALSE(configured);
            EXPECT_TRUE(configured.error().starts_with(hermes.string() +
                                                       " is not valid YAML; refusing to "
                                                       "overwrite it: "))
                << configured.error();
        }
    }
}

TEST(OhMyPi, FolderAndProfileRules) {
    using Env = std::optional<std::string>;
    struct Case {
        Env config_dir;     // PI_CONFIG_DIR
        Env omp_profile;    // OMP_PROFILE
        Env pi_profile;     // PI_PROFILE
        Env coding_dir;     // PI_CODING_AGENT_DIR
        std::string expect; // "~/..." below home, "/..." as is, "!..." an error text
    };
    const std::string long_ok(64, 'a');
    const std::string too_long(65, 'a');
    const Case cases[] = {
        {{}, {}, {}, {}, "~/.omp/agent"},
        {{}, "work", {}, {}, "~/.omp/profiles/work/agent"},
        {{}, "  work\t", {}, {}, "~/.omp/profiles/work/agent"},
        {{}, "a.b_c-d", {}, {}, "~/.omp/profiles/a.b_c-d/agent"},
        {{}, "0day", {}, {}, "~/.omp/profiles/0day/agent"},
        {{}, long_ok, {}, {}, "~/.omp/profiles/" + long_ok + "/agent"},
        {{}, too_long, {}, {}, "!invalid Oh My Pi profile: " + too_long},
        {{}, "Work", {}, {}, "!invalid Oh My Pi profile: Work"},
        {{}, "-work", {}, {}, "!invalid Oh My Pi profile: -work"},
        {{}, "work.", {}, {}, "!invalid Oh My Pi profile: work."},
        {{}, ".hidden", {}, {}, "!invalid Oh My Pi profile: .hidden"},
        {{}, "../etc", {}, {}, "!invalid Oh My Pi profile: ../etc"},
        {{}, "a/b", {}, {}, "!invalid Oh My Pi profile: a/b"},
        {{}, "my work", {}, {}, "!invalid Oh My Pi profile: my work"},
        {{}, "default", {}, {}, "~/.omp/agent"},
        {{}, " default ", "work", {}, "~/.omp/agent"},
        {{}, "   ", {}, {}, "~/.omp/agent"},
        // White space is Unicode's: an ideographic and a no-break space.
        {{}, "\xe3\x80\x80work\xc2\xa0", {}, {}, "~/.omp/profiles/work/agent"},
        {{}, "\xe3\x80\x80", "work", {}, "~/.omp/agent"},
        // OMP_PROFILE set, even blank, decides; PI_PROFILE only counts when it is unset.
        {{}, "", "work", {}, "~/.omp/agent"},
        {{}, {}, "work", {}, "~/.omp/profiles/work/agent"},
        {{}, "\xFFwork", "work", {}, "~/.omp/profiles/work/agent"},
        {{}, {}, "Bad", {}, "!invalid Oh My Pi profile: Bad"},
        // PI_CODING_AGENT_DIR: ignored with a profile, must be absolute without one.
        {{}, "work", {}, "relative/agent", "~/.omp/profiles/work/agent"},
        {{}, {}, {}, "relative/agent", "!PI_CODING_AGENT_DIR must be an absolute directory"},
        {{}, {}, {}, "/opt/omp/agent", "/opt/omp/agent"},
        {{}, {}, {}, "", "~/.omp/agent"},
        // PI_CONFIG_DIR: leading slashes dropped, blank means the default.
        {"/.config/omp", {}, {}, {}, "~/.config/omp/agent"},
        {"\\\\omp-data", {}, {}, {}, "~/omp-data/agent"},
        {"   ", {}, {}, {}, "~/.omp/agent"},
        {"\xe3\x80\x80", {}, {}, {}, "~/.omp/agent"},
        {"///", {}, {}, {}, "~/agent"},
        {" spaced", "work", {}, {}, "~/ spaced/profiles/work/agent"},
        {"\xFF", {}, {}, {}, "~/.omp/agent"},
    };
    for (const auto& c : cases) {
        TempHome home;
        home.set_env("PI_CONFIG_DIR", c.config_dir);
        home.set_env("OMP_PROFILE", c.omp_profile);
        home.set_env("PI_PROFILE", c.pi_profile);
        home.set_env("PI_CODING_AGENT_DIR", c.coding_dir);
        std::string label = c.config_dir.value_or("-") + " | " + c.omp_profile.value_or("-") +
                            " | " + c.pi_profile.value_or("-") + " | " + c.coding_dir.value_or("-");
        auto dir = omp_agent_dir();
        if (c.expect.starts_with("!")) {
            ASSERT_FALSE(dir) << label;
            EXPECT_EQ(dir.error(), c.expect.substr(1)) << label;
            EXPECT_EQ(configure_oh_my_pi({"m"}, TEST_API_KEY).error(), c.expect.substr(1));
            EXPECT_FALSE(omp_models_path()) << label;
            EXPECT_FALSE(detect_oh_my_pi().config_path.has_value()) << label;
        } else {
            ASSERT_TRUE(dir) << label << ": " << dir.error();
            fs::path expected = c.expect.starts_with("~/")
                                    ? fs::path(home.home().string() + c.expect.substr(1))
                                    : fs::path(c.expect);
            EXPECT_EQ(dir->lexically_normal(), expected.lexically_normal()) << label;
        }
    }
}

TEST(OhMyPi, UnmigratedModelsJsonIsRefused) {
    TempHome home;
    write_file(agent_dir(home) / "models.json", "{\"providers\": {}}");
    auto result = configure_oh_my_pi({"m"}, TEST_API_KEY);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Oh My Pi still has models.json and has not migrated it yet. Start Oh My Pi once so "
              "it creates models.yml, then configure again; creating models.yml now would make "
              "Oh My Pi skip the migration and drop your existing providers.");
    EXPECT_FALSE(fs::exists(agent_dir(home) / "models.yml"));
    EXPECT_FALSE(fs::exists(agent_dir(home) / "config.yml"));
    EXPECT_EQ(backup_count(home, "oh-my-pi"), 0u);

    // Once migrated, models.json is ignored.
    write_file(agent_dir(home) / "models.yaml", "providers: {}\n");
    ASSERT_TRUE(configure_oh_my_pi({"m"}, TEST_API_KEY));
    EXPECT_EQ(read_file(agent_dir(home) / "models.json"), "{\"providers\": {}}");
}

TEST(OhMyPi, YamlNamesAreEditedUnderTheirOwnNames) {
    TempHome home;
    write_file(agent_dir(home) / "models.yaml", "providers:\n  other: {baseUrl: x}\n");
    write_file(agent_dir(home) / "config.yaml", "modelRoles:\n  smol: other/x\n");
    EXPECT_EQ(*omp_models_path(), agent_dir(home) / "models.yaml");
    EXPECT_EQ(*omp_config_path(), agent_dir(home) / "config.yaml");
    ASSERT_TRUE(configure_oh_my_pi({"m"}, TEST_API_KEY));
    EXPECT_FALSE(fs::exists(agent_dir(home) / "models.yml"));
    EXPECT_FALSE(fs::exists(agent_dir(home) / "config.yml"));
    YamlNode models = read_yaml(agent_dir(home) / "models.yaml");
    EXPECT_NE(models.find("providers")->find("other"), nullptr);
    EXPECT_NE(models.find("providers")->find("kavrelon"), nullptr);
    YamlNode config = read_yaml(agent_dir(home) / "config.yaml");
    EXPECT_EQ(config.find("modelRoles")->find("smol")->value, "other/x");
    EXPECT_EQ(config.find("modelRoles")->find("default")->value, "kavrelon/m");

    // The .yml name wins when both exist.
    write_file(agent_dir(home) / "models.yml", "");
    EXPECT_EQ(*omp_models_path(), agent_dir(home) / "models.yml");
}

TEST(OhMyPi, NullSectionsAreReplacedInPlace) {
    TempHome home;
    write_file(agent_dir(home) / "models.yml", "first: 1\nproviders: ~\nlast: 2\n");
    write_file(agent_dir(home) / "config.yml", "modelRoles:\ntheme: dark\n");
    ASSERT_TRUE(configure_oh_my_pi({"m"}, TEST_API_KEY));
    YamlNode models = read_yaml(agent_dir(home) / "models.yml");
    ASSERT_EQ(models.entries.size(), 3u);
    EXPECT_EQ(models.entries[1].first.value, "providers");
    EXPECT_EQ(models.entries[1].second.entries.size(), 1u);
    YamlNode config = read_yaml(agent_dir(home) / "config.yml");
    EXPECT_EQ(config.entries[0].first.value, "modelRoles");
    EXPECT_EQ(config.entries[1].first.value, "theme");
}

TEST(OhMyPi, UnusableFilesAreRefusedAndNothingIsWritten) {
    const std::string bad = "providers: {a: [}\n";
    const RefusalCase cases[] = {
        {"# only comments\n", nullptr, "@M@ must contain a YAML mapping"},
        {"[a]\n", nullptr, "@M@ must contain a YAML mapping"},
        {bad.c_str(), nullptr,
         "@M@ is not valid YAML; refusing to overwrite it: " + parse_yaml(bad).error()},
        {"providers: [a]\n", nullptr, "@M@: providers must be a mapping; refusing to overwrite it"},
        {"providers: text\n", nullptr,
         "@M@: providers must be a mapping; refusing to overwrite it"},
        {"  \n", "# none\n", "@C@ must contain a YAML mapping"},
        {"providers: {}\n", "modelRoles: kavrelon/m\n",
         "@C@: modelRoles must be a mapping; refusing to overwrite it"},
        {"[a]\n", "[b]\n", "@M@ must contain a YAML mapping"},
    };
    expect_refusals(
        cases,
        [](const TempHome& home) {
            return std::array<NamedFile, 2>{
                {{"@M@", agent_dir(home) / "models.yml"}, {"@C@", agent_dir(home) / "config.yml"}}};
        },
        [] { return configure_oh_my_pi({"m"}, TEST_API_KEY); });
}

TEST(OhMyPi, BlankModelsFileCountsAsEmpty) {
    TempHome home;
    // White space is Unicode's.
    write_file(agent_dir(home) / "models.yml", " \n\t\xe3\x80\x80\n");
    ASSERT_TRUE(configure_oh_my_pi({"claude-sonnet-4"}, TEST_API_KEY));
    YamlNode models = read_yaml(agent_dir(home) / "models.yml");
    const YamlNode* entry = models.find("providers")->find("kavrelon");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->find("api")->value, "anthropic-messages");
}

TEST(OhMyPi, StatusProbe) {
    TempHome home;
    TempDir bin;
    home.set_env("PATH", bin.path().string());
    // Only the models file counts for configured.
    write_file(agent_dir(home) / "config.yml", "# " + service_host() + "\n");
    AgentStatus status = detect_oh_my_pi();
    EXPECT_TRUE(status.installed);
    EXPECT_FALSE(status.configured);
    write_file(agent_dir(home) / "models.yaml", "# " + service_host() + "\n");
    status = detect_oh_my_pi();
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.config_path, platform::display_path(agent_dir(home) / "models.yaml"));

    // An invalid profile leaves only the command lookup.
    home.set_env("OMP_PROFILE", "Bad");
    make_executable(bin.path() / "omp");
    status = detect_oh_my_pi();
    EXPECT_TRUE(status.installed);
    EXPECT_FALSE(status.configured);
    EXPECT_FALSE(status.config_path.has_value());
}

} // namespace
} // namespace kavrel::test
