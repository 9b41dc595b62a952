// KAVREL_TIME_SCALE for the native tests. Read from the process environment, not from the
// environment store: the tests change the store freely, but the scale is the test command's.
#include "support/time_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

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

int load_time_scale(std::string_view loadavg, unsigned cores) {
    // The first field alone, as a C string for strtod.
    const std::string first(loadavg.substr(0, loadavg.find_first_of(" \t\n")));
    char* end = nullptr;
    const double load = std::strtod(first.c_str(), &end);
    if (first.empty() || *end != '\0' || !std::isfinite(load) || load <= 0) {
        return 1;
    }
    const double per_core = load / std::max(cores, 1u);
    // Capped far above any real load, so that the cast cannot overflow.
    return static_cast<int>(std::clamp(std::ceil(per_core), 1.0, 1000.0));
}

double choose_time_scale(const char* scale, const char* from_load, std::string_view loadavg,
                         unsigned cores) {
    const double chosen = parse_time_scale(scale);
    if (from_load == nullptr || std::string_view(from_load) != "1") {
        return chosen;
    }
    return std::max(chosen, static_cast<double>(load_time_scale(loadavg, cores)));
}

double time_scale() {
    static const double scale = [] {
        const char* from_load = std::getenv("KAVREL_TIME_SCALE_FROM_LOAD");
        std::string loadavg;
        if (from_load != nullptr) {
            std::ifstream in("/proc/loadavg");
            loadavg.assign(std::istreambuf_iterator<char>(in), {});
        }
        // All of the machine's cores, as the test command counts them.
        return choose_time_scale(std::getenv("KAVREL_TIME_SCALE"), from_load, loadavg,
                                 std::thread::hardware_concurrency());
    }();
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

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace kavrel::test
