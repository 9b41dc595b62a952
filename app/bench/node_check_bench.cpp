// node_check_bench: what judging a Node.js before it runs costs. The program judges node, and npm
// with the package tree npm loads its code from and the npmrc of its Node.js; the other way it
// could take, a walk of the whole Node.js tree, is timed beside it. Also timed: the PATH a Node
// tool gets (every entry judged, node, npm and npx in each), the whole `runtime_status` (which
// runs node and npm), one "node --version" for scale, and what an install with npm asks and
// judges first (npm's prefix and settings files, one npm run, then the folders and files judged),
// npm judged with the program env starts for it, and one "npm --version" for scale.
//
//   node_check_bench [--node PREFIX] [--runs N] [--quick]
//
// PREFIX is a Node.js laid out as its release archive is (bin/node, bin/npm leading into
// lib/node_modules/npm); without it, the Node.js that "node" on PATH lies in. The first run of
// each is printed apart: it may read what the system has not cached yet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/safe_files.h"
#include "installer/node_probe.h"
#include "installer/npm_settings.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrel;

struct Timing {
    double first_ms = 0;
    double p50_ms = 0;
    double p90_ms = 0;
};

// Runs `body` `runs` times; a run that fails ends the program with its text.
Timing timed(int runs, const std::function<Status()>& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (Status done = body(); !done) {
            std::fprintf(stderr, "node_check_bench: %s\n", done.error().c_str());
            std::exit(1);
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    Timing timing{.first_ms = ms.front()};
    std::vector<double> rest(ms.begin() + (ms.size() > 1 ? 1 : 0), ms.end());
    std::sort(rest.begin(), rest.end());
    timing.p50_ms = rest[rest.size() / 2];
    timing.p90_ms = rest[std::min(rest.size() - 1, rest.size() * 9 / 10)];
    return timing;
}

std::size_t entries_below(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

void print(const char* what, const Timing& timing) {
    std::printf("%-44s first %8.2f ms   p50 %8.2f ms   p90 %8.2f ms\n", what, timing.first_ms,
                timing.p50_ms, timing.p90_ms);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 50;
    std::optional<fs::path> prefix;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            runs = 10;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(2, std::atoi(argv[++i]));
        } else if (arg == "--node" && i + 1 < argc) {
            prefix = fs::path(argv[++i]);
        }
    }
    if (!prefix) {
        auto node = platform::find_executable("node");
        auto real = node ? platform::canonical(*node) : Result<fs::path>(fail("no node on PATH"));
        if (!real) {
            std::printf("node_check_bench: skipped, %s\n", real.error().c_str());
            return 0;
        }
        prefix = real->parent_path().parent_path();
    }
    const fs::path node = *prefix / "bin" / "node";
    const fs::path npm = *prefix / "bin" / "npm";
    auto npm_real = platform::canonical(npm);
    if (!platform::is_executable_file(node) || !npm_real) {
        std::printf("node_check_bench: skipped, %s holds no bin/node and bin/npm\n",
                    prefix->c_str());
        return 0;
    }
    const fs::path npm_tree = npm_real->parent_path().parent_path();
    std::printf("Node.js in %s: %zu entries; npm's package %s: %zu entries; %d runs each\n",
                prefix->c_str(), entries_below(*prefix), npm_tree.c_str(), entries_below(npm_tree),
                runs);

    print("node (the program, links, folders)",
          timed(runs, [&] { return check_program_for_running(node); }));
    print("npm with its package tree and npmrc",
          timed(runs, [&] { return installer::check_npm_for_running(npm, node); }));
    // A prefix such as /usr holds far more than Node.js, and may hold a folder a group can write
    // to: the walk then ends there, which the line says.
    std::string verdict;
    print("the whole Node.js tree (not taken)", timed(runs, [&]() -> Status {
              auto unsafe = platform::find_unsafe_tree(*prefix, platform::home_dir());
              if (!unsafe) {
                  return fail(unsafe.error());
              }
              if (*unsafe) {
                  verdict = "  (ended at " + platform::display_path((*unsafe)->path) +
                            ", which it refused)";
              }
              return {};
          }));
    if (!verdict.empty()) {
        std::printf("%s\n", verdict.c_str());
    }
    const std::string path = (*prefix / "bin").native() + ":/usr/local/bin:/usr/bin:/bin";
    platform::env_set("PATH", path);
    const installer::NodeProbe probe{.node_path = node, .npm_path = npm};
    print("the PATH of a Node tool (4 entries)", timed(runs, [&]() -> Status {
              auto tools = installer::node_tools_path(probe);
              if (!tools.refused.empty()) {
                  return fail(tools.refused.front());
              }
              return {};
          }));
    // The whole Node.js check of the page: the probe (both judged, node run) and npm's version.
    print("runtime_status, all of it", timed(runs, [&]() -> Status {
              if (!installer::runtime_status().ok) {
                  return fail("runtime_status found no usable Node.js in " + prefix->string());
              }
              return {};
          }));
    print("node --version, for scale", timed(runs, [&]() -> Status {
              if (!installer::tool_version(node)) {
                  return fail("node --version gave no version");
              }
              return {};
          }));
    // What an install with npm asks and judges before npm is asked about the package, beside
    // npm's own start: its prefix and settings files (one npm run), then the folders npm would
    // write in and the files it would read.
    std::optional<installer::NpmSettings> asked;
    print("npm's prefix and settings asked (npm runs)", timed(runs, [&]() -> Status {
              auto settings = installer::ask_npm_settings(npm, {}, std::chrono::seconds(60));
              if (!settings) {
                  return fail(settings.error());
              }
              asked = *settings;
              return {};
          }));
    print("that prefix and those settings judged", timed(runs, [&]() -> Status {
              KAVREL_TRY(installer::check_npm_prefix("a package", "@scope/package", asked->prefix));
              return installer::check_npm_settings(npm, *asked, path);
          }));
    // A program judged as a launch judges it: npm's script starts node through env, which is
    // looked up on the PATH handed on and judged too.
    print("npm judged with what env starts",
          timed(runs, [&]() -> Status { return check_program_for_running(npm, path); }));
    print("npm --version, for scale", timed(runs, [&]() -> Status {
              if (!installer::tool_version(npm)) {
                  return fail("npm --version gave no version");
              }
              return {};
          }));
    return 0;
}
