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

// Passing a failure up, for functions that only hand an error on to their caller:
//     KAVREL_TRY(write_staged(run));            // returns the error of a failed Result/Status
//     KAVREL_TRY_ASSIGN(path, config_path());   // `path` is the value; returns the error if none
// The error text goes up unchanged.
#define KAVREL_TRY(expr)                                                                           \
    do {                                                                                           \
        if (auto kavrel_try_result_ = (expr); !kavrel_try_result_) {                               \
            return ::kavrel::fail(std::move(kavrel_try_result_).error());                          \
        }                                                                                          \
    } while (false)

#define KAVREL_TRY_CONCAT_INNER(a, b) a##b
#define KAVREL_TRY_CONCAT(a, b) KAVREL_TRY_CONCAT_INNER(a, b)
#define KAVREL_TRY_ASSIGN(name, expr)                                                              \
    KAVREL_TRY_ASSIGN_IMPL(name, KAVREL_TRY_CONCAT(kavrel_try_result_, __LINE__), expr)
#define KAVREL_TRY_ASSIGN_IMPL(name, result, expr)                                                 \
    auto result = (expr);                                                                          \
    if (!result) {                                                                                 \
        return ::kavrel::fail(std::move(result).error());                                          \
    }                                                                                              \
    auto name = *std::move(result)
