// Runs killed (kill -9) at random moments, for every agent whose run writes files besides its
// configuration files: the next run clears what each killed run left beside any file a run
// writes, and no byte that only a leftover held is lost.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "agents/agent_table.h"
#include "support/time_scale.h"

namespace kavrel::test {
namespace {

using namespace std::chrono_literals;

// An agent's files before its first run (below the home folder) and the models it is given.
struct KilledRunsCase {
    std::string_view id;
    Models models;
    std::map<std::string, std::string> files;
};

std::string project_history() {
    // Large enough that writing it takes a while, as a long-used ~/.claude.json does.
    std::string history = "{\"projects\": {\"/home/me/work\": {\"history\": [";
    for (int i = 0; i < 500; ++i) {
        history += (i > 0 ? ", " : "") + std::string("{\"display\": \"prompt number ") +
                   std::to_string(i) + "\"}";
    }
    return history + "]}}}\n";
}

const std::vector<KilledRunsCase>& killed_runs_cases() {
    static const std::vector<KilledRunsCase> cases = {
        {.id = "codex",
         .models = {"m-1", "m-2", "m-3", "m-4", "m-5", "m-6", "m-7", "m-8"},
         .files = {{".codex/config.toml", "model = \"o3\"\n\n[mcp_servers.x]\ncommand = \"x\"\n"},
                   {".codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-own\"}\n"},
                   // A profile file of an earlier run with more models, which a run deletes.
                   {".codex/kavrelon-12.config.toml", "model = \"old-12\"\n"}}},
        {.id = "claude-code",
         .models = {"claude-sonnet-4"},
         .files = {{".claude/settings.json", "{\"theme\": \"dark\"}\n"},
                   {".claude.json", project_history()}}},
    };
    return cases;
}

// Every temporary file below the folder, with its bytes.
std::map<fs::path, std::string> temporaries_below(const fs::path& folder) {
    std::map<fs::path, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() &&
            entry.path().filename().string().starts_with(".kavrel-tmp-")) {
            found[entry.path()] = read_file(entry.path());
        }
    }
    return found;
}

// The tag of the temporary files of a file (see temporary_file_name).
std::string tag_of(const fs::path& file) {
    const std::string name = temporary_file_name(file, 1, 1);
    return name.substr(name.rfind('-') + 1);
}

// Whether a backup copy under the label holds exactly these bytes (or, `cut_short`, begins with
// them).
bool backed_up(const TempHome& home, std::string_view label, const std::string& bytes,
               bool cut_short = false) {
    const fs::path dir = home.app_data() / "backups" / std::string(label);
    if (!fs::exists(dir)) {
        return false;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename() != BACKUP_INDEX_NAME &&
            !entry.path().filename().string().starts_with(".kavrel-tmp-")) {
            const std::string held = read_file(entry.path());
            if (cut_short ? held.starts_with(bytes) : held == bytes) {
                return true;
            }
        }
    }
    return false;
}

class KilledRuns : public ::testing::TestWithParam<std::string_view> {};

// The run is killed after a random pause, each time in a child that runs it again and again, so
// that the kill can land anywhere in a run. After each kill that left something, the next run
// must clear it all, and every version of every file (the user's, and what a leftover held) must
// be in its file or in a backup copy. The kills go on until leftovers beside files outside the
// agent's list have been seen a few times (a run that cleared only beside its listed files kept
// those from the first one on).
TEST_P(KilledRuns, TheNextRunClearsEveryLeftoverAndLosesNothing) {
    const auto& cases = killed_runs_cases();
    auto found = std::find_if(cases.begin(), cases.end(),
                              [&](const KilledRunsCase& c) { return c.id == GetParam(); });
    if (found == cases.end()) {
        throw std::runtime_error(std::string(GetParam()) + " has no case in killed_runs_cases()");
    }
    const KilledRunsCase& c = *found;
    const AgentRow& row = *find_agent(c.id);
    TempHome home;
    home.clear_agent_overrides();
    for (const auto& [path, bytes] : c.files) {
        write_file(home.home() / path, bytes);
    }
    auto listed = row.config_files();
    auto others = row.other_files();
    ASSERT_TRUE(listed && others);
    std::set<std::string> other_tags;
    for (const auto& file : *others) {
        if (std::find(listed->begin(), listed->end(), file) == listed->end()) {
            other_tags.insert(tag_of(file));
        }
    }
    auto run = [&] { return configure_with_key(c.id, c.models, TEST_API_KEY); };
    auto first = run();
    ASSERT_TRUE(first) << first.error();

    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    constexpr int WANTED = 2;      // leftovers beside files outside the list
    constexpr int MAX_KILLS = 300; // several times what WANTED took on ext4 and on tmpfs
    int kills = 0;
    int outside = 0;
    while (outside < WANTED && kills < MAX_KILLS) {
        // The child runs again and again and says when each run is done: the kill falls at a
        // random moment of its second run, whatever the machine's load makes a run take.
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const auto forked = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            for (;;) {
                (void)run();
                (void)!::write(done[1], "x", 1);
            }
        }
        ::close(done[1]);
        pollfd first_run{.fd = done[0], .events = POLLIN, .revents = 0};
        const bool ran = ::poll(&first_run, 1, static_cast<int>(scaled(30s).count())) == 1;
        const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - forked)
                                .count();
        if (ran) {
            std::uniform_int_distribution<long> pause_us(0, run_us);
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(done[0]);
        ASSERT_TRUE(ran) << "the child's run did not end";
        ++kills;
        const auto left = temporaries_below(home.home());
        if (left.empty()) {
            continue;
        }
        for (const auto& [path, bytes] : left) {
            const std::string name = path.filename().string();
            outside += other_tags.contains(name.substr(name.rfind('-') + 1)) ? 1 : 0;
        }
        SCOPED_TRACE("after kill " + std::to_string(kills));
        auto next = run();
        ASSERT_TRUE(next) << next.error();
        for (const auto& [path, bytes] : temporaries_below(home.home())) {
            ADD_FAILURE() << "left after the next run: " << path;
        }
        // Each version, and whether it may have been cut short: a backup copy a killed run was
        // writing is kept once a version begins with it.
        std::vector<std::pair<std::string, bool>> versions;
        const fs::path backups = home.app_data() / "backups";
        for (const auto& [path, bytes] : left) {
            if (path.filename().string().ends_with(tag_of(BACKUP_INDEX_NAME))) {
                // A backup folder's index as it was being made: its first line names the file.
                const fs::path index = path.parent_path() / BACKUP_INDEX_NAME;
                EXPECT_TRUE(!fs::exists(index) || read_file(index).starts_with(bytes)) << path;
            } else {
                versions.emplace_back(bytes, path.string().starts_with(backups.string()));
            }
        }
        for (const auto& [path, bytes] : c.files) {
            versions.emplace_back(bytes, false);
        }
        for (const auto& [bytes, cut_short] : versions) {
            auto holds = [&](const fs::path& file) {
                if (!fs::exists(file)) {
                    return false;
                }
                const std::string held = read_file(file);
                return cut_short ? held.starts_with(bytes) : held == bytes;
            };
            bool kept = backed_up(home, c.id, bytes, cut_short);
            for (const auto& file : *listed) {
                kept = kept || holds(file);
            }
            for (const auto& file : *others) {
                kept = kept || holds(file);
            }
            EXPECT_TRUE(kept) << "lost: " << bytes.substr(0, 80);
        }
        if (HasFailure()) {
            return;
        }
    }
    std::cout << kills << " kills, " << outside << " leftovers beside files outside the list\n";
    EXPECT_GE(outside, WANTED) << "the kills left too few leftovers to tell";
}

std::vector<std::string_view> agents_writing_other_files() {
    std::vector<std::string_view> ids;
    for (const auto& row : agent_table()) {
        if (row.other_files != nullptr) {
            ids.push_back(row.id);
        }
    }
    return ids;
}

std::string test_name(const ::testing::TestParamInfo<std::string_view>& info) {
    std::string name(info.param);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(OtherFiles, KilledRuns, ::testing::ValuesIn(agents_writing_other_files()),
                         test_name);

} // namespace
} // namespace kavrel::test
