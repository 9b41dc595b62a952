// Small UTF-8 helpers shared by the readers and translators.
#pragma once

#include <string>

namespace kavrel {

// Appends the UTF-8 form of one code point (the caller has checked it is a scalar value).
void append_utf8(std::string& out, char32_t code_point);

} // namespace kavrel
