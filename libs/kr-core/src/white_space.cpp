#include "kr_core/white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kr_core {

namespace {

bool white_at_front(std::string_view text, std::size_t& len) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  len = static_cast<std::size_t>(i);
  return c >= 0 && u_isUWhiteSpace(c);
}

bool white_at_back(std::string_view text, std::size_t& len) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(s, 0, i, c);
  len = text.size() - static_cast<std::size_t>(i);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty() && white_at_front(text, len)) text.remove_prefix(len);
  while (!text.empty() && white_at_back(text, len)) text.remove_suffix(len);
  return text;
}

}  // namespace kr_core
