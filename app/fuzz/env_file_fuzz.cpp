// Fuzzes the .env editor with arbitrary texts and the edit Gemini CLI's configuration makes: never
// a crash, and when the result reads back as intended (the configurator refuses the file
// otherwise), a second edit gives the same text, but for blank lines at its end (each variable
// set in place takes one of them for the final line end).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/env_file.h"

namespace {

constexpr std::array<std::string_view, 1> DROPPED = {"GOOGLE_API_KEY"};

std::string edit(std::string_view text) {
    kavrel::EnvLineCursor cursor(text);
    std::string kept;
    bool first = true;
    while (auto line = kavrel::next_kept_env_line(cursor, DROPPED)) {
        kept += (first ? "" : "\n") + std::string(*line);
        first = false;
    }
    kept += "\n";
    kept = kavrel::upsert_env_var(kept, "GEMINI_API_KEY", "qtx_0123abcd");
    return kavrel::upsert_env_var(kept, "GEMINI_MODEL", "gemini-2.5-pro");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto before = kavrel::read_env_variables(text);
    std::string once = edit(text);
    auto after = kavrel::read_env_variables(once);
    before.erase("GOOGLE_API_KEY");
    before.insert_or_assign("GEMINI_API_KEY", "qtx_0123abcd");
    before.insert_or_assign("GEMINI_MODEL", "gemini-2.5-pro");
    if (after != before) {
        return 0; // quotes so unbalanced that the edit changes another variable: refused
    }
    std::string twice = edit(once);
    auto without_final_breaks = [](std::string_view s) {
        while (s.ends_with('\n')) {
            s.remove_suffix(1);
        }
        return s;
    };
    if (without_final_breaks(twice) != without_final_breaks(once) || twice.size() > once.size()) {
        std::abort();
    }
    return 0;
}
