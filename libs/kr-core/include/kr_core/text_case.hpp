#pragma once

#include <string>
#include <string_view>

namespace kr_core {

// Full Unicode lower-case mapping of UTF-8 text, free of any language's rules.
std::string lower_case(std::string_view text);

// Same length and equal when ASCII letters are compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kr_core
