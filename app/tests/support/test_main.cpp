// Entry of every native test program. Before any test runs, the environment store loses the
// proxy variables and HOME points at a throw-away folder, so no test can reach the network
// through a proxy or touch the developer's own files even when it forgets its own TempHome.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/time_scale.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    namespace platform = kavrel::platform;
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
          "ALL_PROXY", "NO_PROXY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        platform::env_unset(name);
        ::unsetenv(name); // libraries that read the real environment see no proxy either
    }
    std::string home =
        (std::filesystem::temp_directory_path() / "kavrel-test-home-XXXXXX").string();
    if (::mkdtemp(home.data()) != nullptr) {
        platform::env_set("HOME", home);
    }
    // The time scale is fixed here, at the start, with the load of this moment when the test
    // command chose it from the load; the program says so when the load made it larger.
    const double scale = kavrel::test::time_scale();
    if (scale > kavrel::test::parse_time_scale(std::getenv("KAVREL_TIME_SCALE"))) {
        std::cerr << "time scale " << scale << " (the load at the start of this program)\n";
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
