// The desktop session: the computer's name and handing URLs to the default browser.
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

} // namespace kavrel::platform
