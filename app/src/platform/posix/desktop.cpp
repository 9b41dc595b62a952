// The desktop session: the computer's name and processor, and handing URLs and files to their
// default handlers.
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "platform/platform.h"

namespace kavrel::platform {

std::optional<std::string> host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

std::optional<std::string> machine_architecture() {
    struct utsname names {};
    if (::uname(&names) != 0 || names.machine[0] == '\0') {
        return std::nullopt;
    }
    return std::string(names.machine);
}

Status open_url(const std::string& url) {
    // xdg-open knows no "--": a text starting with "-" would be read as one of its options.
    if (url.empty() || url.front() == '-') {
        return fail("not a URL");
    }
    ProcessOptions options;
    options.argv = {"xdg-open", url};
    options.capture_output = false;
    return spawn_detached(options);
}

Status open_path(const fs::path& path) {
    // An absolute path never starts with "-", so xdg-open cannot read it as an option.
    if (!path.is_absolute()) {
        return fail("not an absolute path");
    }
    ProcessOptions options;
    options.argv = {"xdg-open", path.native()};
    options.capture_output = false;
    // xdg-open hands the file to the desktop's handler and ends, or (on a desktop it does not
    // know) runs the handler itself until it closes: an early non-zero exit means nothing could
    // open the file (no handler for the type, or the handler failed at once).
    auto ended = spawn_detached_watched(options, std::chrono::seconds(3));
    if (!ended) {
        return fail(ended.error());
    }
    if (!*ended || **ended == 0) {
        return {}; // handed on, or still running the handler
    }
    if (**ended == -1) {
        return fail("xdg-open was ended by a signal");
    }
    return fail("xdg-open exited with code " + std::to_string(**ended));
}

} // namespace kavrel::platform
