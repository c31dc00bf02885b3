#pragma once

// Text comparisons of the display keys: white space trimmed by the Unicode White_Space
// property, ASCII letters compared without case.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <string_view>

namespace kr_core::layout::detail {

inline std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size() < INT32_MAX ? text.size() : INT32_MAX);
  std::int32_t start = 0;
  while (start < len) {
    std::int32_t i = start;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  std::int32_t end = len;
  while (end > start) {
    std::int32_t i = end;
    UChar32 c = 0;
    U8_PREV(s, start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kr_core::layout::detail
