// What the gateway benchmarks share: percentiles, and finding the numbered marks "#{index}|" that
// their fake services put into each streamed event.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::bench {

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Reads a stream piece by piece and reports each mark's index once it is whole: a mark split
// across two pieces waits for the second.
class EventMarks {
public:
    template <typename OnMark> void feed(std::string_view piece, OnMark on_mark) {
        m_pending.append(piece);
        std::size_t pos = 0;
        while (true) {
            std::size_t hash = m_pending.find('#', pos);
            if (hash == std::string::npos) {
                m_pending.clear();
                return;
            }
            std::size_t bar = m_pending.find('|', hash);
            if (bar == std::string::npos) {
                m_pending.erase(0, hash);
                return;
            }
            on_mark(std::atoi(m_pending.c_str() + hash + 1));
            pos = bar + 1;
        }
    }

private:
    std::string m_pending;
};

} // namespace kavrel::bench
