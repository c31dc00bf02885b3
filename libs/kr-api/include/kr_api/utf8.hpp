#pragma once

#include <cstddef>
#include <string_view>

namespace kr_api {

// The length of the valid UTF-8 sequence that begins `s` (not empty), or 0 when none does;
// then `invalid_len` is the length of the invalid sequence: a byte that cannot begin one, or
// the longest start of one that cannot be completed.
std::size_t utf8_sequence(std::string_view s, std::size_t& invalid_len);

// Whether all of `s` is valid UTF-8.
bool is_utf8(std::string_view s);

}  // namespace kr_api
