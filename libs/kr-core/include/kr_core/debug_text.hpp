#pragma once

#include <string>
#include <string_view>

namespace kr_core {

// A text in double quotes, escaped the way a debug form shows it: quotes, backslashes and
// control characters (\n, \r, \t, else \u{hex}).
std::string debug_text(std::string_view text);

}  // namespace kr_core
