// Product identity and fixed numbers shared by several modules.
#pragma once

#include <cstdint>
#include <string>

#include "build_config.h"
#include "lib/service_origin.h"

namespace kavrel {

inline constexpr const char* APP_DATA_FOLDER_NAME = "Kavrelon Desktop";
inline constexpr std::uint16_t GATEWAY_PORT = 15721;

// SERVICE_ORIGIN followed by "/api/v1".
inline std::string service_api_base() {
    return std::string(SERVICE_ORIGIN) + "/api/v1";
}

// The host name of SERVICE_ORIGIN, without scheme, port or path.
std::string service_host();

} // namespace kavrel
