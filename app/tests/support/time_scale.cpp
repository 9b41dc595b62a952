// KAVREL_TIME_SCALE for the native tests. Read from the process environment, not from the
// environment store: the tests change the store freely, but the scale is the test command's.
#include "support/time_scale.h"

#include <cmath>
#include <cstdlib>

namespace kavrel::test {

double parse_time_scale(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value < 1.0) {
        return 1.0;
    }
    return value;
}

double time_scale() {
    static const double scale = parse_time_scale(std::getenv("KAVREL_TIME_SCALE"));
    return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::llround(limit.count() * time_scale())));
}

std::string sleep_seconds(std::chrono::milliseconds duration) {
    auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (auto rest = ms % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1); // "005" for 5 ms
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text;
}

} // namespace kavrel::test
