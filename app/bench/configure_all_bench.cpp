// configure_all_bench: what "Configure all" costs the native side, the thirteen agents configured
// one after the other as the page does, in a throw-away home whose agent files exist and hold
// still (a first round writes them). Each round is timed with the program's pause for files to
// hold still and with no pause, alternately, so that both see the same load; the difference is
// what the waiting costs. The service's key request, which the command makes before each agent,
// is not part of it.
//
//   configure_all_bench [--rounds N] [--quick]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agents/agent_table.h"
#include "agents/documents.h"
#include "bench_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrel;

// Runs every agent once; answers the time taken in milliseconds, or a negative value when a run
// failed (its text printed).
double configure_all(std::chrono::microseconds pause) {
    const Models models = {"claude-sonnet-4", "gpt-5", "glm-4.6"};
    const std::string key = "sk-kavrel-bench-0123456789";
    const std::string token = "gw-bench-token";
    AtomicWriteHooks hooks;
    hooks.still_pause = pause;
    auto start = std::chrono::steady_clock::now();
    for (const auto& row : agent_table()) {
        auto result = run_configure(
            row, {.models = models, .api_key = key, .gateway_port = 15721, .gateway_token = token},
            hooks);
        if (!result) {
            std::fprintf(stderr, "%s: %s\n", std::string(row.id).c_str(), result.error().c_str());
            return -1;
        }
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 40;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            rounds = 8;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        }
    }
    bench::BenchHome bench_home("kavrel-configure-all-bench");
    const fs::path& home = bench_home.path();
    // Every agent's files in their default places under that home.
    for (const char* name :
         {"XDG_CACHE_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GROK_HOME", "KIMI_CODE_HOME",
          "HERMES_HOME", "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "PI_CODING_AGENT_DIR",
          "CODEBUDDY_CONFIG_DIR", "PI_CONFIG_DIR", "OMP_PROFILE", "PI_PROFILE",
          "CLAUDE_USER_DATA_DIR", "OPENCLAW_CONFIG_PATH", "OPENCLAW_STATE_DIR", "OPENCLAW_HOME"}) {
        platform::env_unset(name);
    }
    // Claude Desktop is configured only once it is installed.
    const fs::path desktop = home / ".local/share/AnthropicClaude/app-1.2/claude";
    fs::create_directories(desktop.parent_path());
    std::ofstream(desktop) << "#!/bin/sh\n";
    fs::permissions(desktop, fs::perms::owner_all);

    int status = 0;
    if (configure_all(STILL_PAUSE) < 0) {
        status = 1;
    }
    std::vector<double> with_pause;
    std::vector<double> without;
    for (int round = 0; round < rounds && status == 0; ++round) {
        double paused = configure_all(STILL_PAUSE);
        double unpaused = configure_all(std::chrono::microseconds(0));
        if (paused < 0 || unpaused < 0) {
            status = 1;
            break;
        }
        with_pause.push_back(paused);
        without.push_back(unpaused);
    }
    if (status == 0) {
        using bench::percentile;
        std::printf("Configure all, 13 agents whose files hold still, %d rounds each:\n", rounds);
        std::printf("  pause %lld ms: p50 %.1f ms, p90 %.1f ms\n",
                    static_cast<long long>(STILL_PAUSE.count()), percentile(with_pause, 0.5),
                    percentile(with_pause, 0.9));
        std::printf("  no pause:   p50 %.1f ms, p90 %.1f ms\n", percentile(without, 0.5),
                    percentile(without, 0.9));
        std::printf("  the waiting: %.1f ms at the median\n",
                    percentile(with_pause, 0.5) - percentile(without, 0.5));
    }
    return status;
}
