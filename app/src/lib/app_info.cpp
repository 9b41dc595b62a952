// Derived values of the product identity.
#include "lib/app_info.h"

#include <string_view>

namespace kavrel {

std::string service_host() {
    std::string_view origin = SERVICE_ORIGIN;
    if (auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
    }
    origin = origin.substr(0, origin.find_first_of("/?#"));
    if (auto at = origin.rfind('@'); at != std::string_view::npos) {
        origin.remove_prefix(at + 1);
    }
    if (!origin.empty() && origin.front() == '[') {
        auto close = origin.find(']');
        return std::string(
            origin.substr(0, close == std::string_view::npos ? origin.size() : close + 1));
    }
    return std::string(origin.substr(0, origin.find(':')));
}

} // namespace kavrel
