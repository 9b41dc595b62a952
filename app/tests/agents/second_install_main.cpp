// kavrel-second-install: another install of the app (a program file of its own, built from the
// same code) that configures Codex again and again in a home, as a second copy of the app
// installed elsewhere would beside the first.
//
//   kavrel-second-install HOME RUNS
//
// Prints each failed run's text on a line of its own and ends with code 0 once the runs are done.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "agents/codex.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kavrel-second-install HOME RUNS\n");
        return 2;
    }
    int runs = 0;
    const std::string_view count = argv[2];
    std::from_chars(count.data(), count.data() + count.size(), runs);
    kavrel::platform::env_set("HOME", argv[1]);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "CODEX_HOME"}) {
        kavrel::platform::env_unset(name);
    }
    for (int run = 0; run < runs; ++run) {
        auto done = kavrel::configure_codex({"m-1", "m-2", "m-3"}, "sk-second-install");
        if (!done) {
            std::printf("%s\n", done.error().c_str());
        }
    }
    return 0;
}
