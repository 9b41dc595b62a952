// The error style of the whole program: a fallible function returns its value or one English
// message that the UI shows unchanged. Nothing throws across a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kavrel {

template <typename T> using Result = std::expected<T, std::string>;

// Success without a value.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace kavrel
