// kavrel-update-download: one installer download in a process of its own, as a second copy of
// the program runs it. The tests start it to download at the same time as another copy, to kill
// it midway, and to fill its disk (a file size limit).
//
//   kavrel-update-download --dir FOLDER --url URL --sha256 HEX [--named] [--file-size-limit N]
//
// It prints "opened {SHA-256 of the file it was handed}" when the opener is called, then
// "ok {path}" or "error {text}", and exits with 0 either way (2 for bad arguments).
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "platform/platform.h"
#include "update/installer_download.h"

int main(int argc, char** argv) {
    using namespace kavrel;
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--named") {
            args[key] = "";
        } else if (i + 1 < argc) {
            args[key] = argv[++i];
        } else {
            return 2;
        }
    }
    if (!args.contains("--dir") || !args.contains("--url") || !args.contains("--sha256")) {
        std::fprintf(stderr, "usage: --dir FOLDER --url URL --sha256 HEX [--named] "
                             "[--file-size-limit BYTES]\n");
        return 2;
    }
    if (auto limit = args.find("--file-size-limit"); limit != args.end()) {
        // A write past the limit then fails with EFBIG, as one on a full disk fails with ENOSPC.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit value{std::stoull(limit->second), std::stoull(limit->second)};
        ::setrlimit(RLIMIT_FSIZE, &value);
    }

    UpdateStatusSlot slot;
    UpdateStatus status;
    status.current_version = "0.2.6";
    status.latest_version = "0.3.0";
    status.min_supported_version = "0.2.0";
    status.download_url = args["--url"];
    status.sha256 = args["--sha256"];
    slot.store(status);

    UpdateSettings settings;
    settings.slot = &slot;
    settings.allowed_hosts = {"127.0.0.1"};
    settings.allow_http = true;
    settings.update_dir = args["--dir"];
    settings.unnamed_download = !args.contains("--named");
    settings.open_installer = [](const std::filesystem::path& path) -> Status {
        auto bytes = platform::read_file(path);
        std::printf("opened %s\n", bytes ? platform::sha256_hex(*bytes).c_str() : "unreadable");
        std::fflush(stdout);
        return {};
    };
    auto result = install_update(settings);
    std::printf("%s %s\n", result ? "ok" : "error",
                result ? result->c_str() : result.error().c_str());
    return 0;
}
