#pragma once

#include <cstddef>
#include <string_view>

namespace kr_core::proto {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// The code point that starts at `text[i]` of valid UTF-8, with `i` moved past it.
char32_t next_code_point(std::string_view text, std::size_t& i);

}  // namespace kr_core::proto
