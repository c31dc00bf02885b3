#pragma once

#include <string_view>

namespace kr_core {

// Removes leading and trailing Unicode White_Space from UTF-8 text. Bytes that are not valid
// UTF-8 are not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace kr_core
