#include "kr_core/bt_addr.hpp"

#include "kr_core/hex_text.hpp"
#include "kr_core/white_space.hpp"

namespace kr_core {

namespace {

bool separator(char c) {
  return c == ':' || c == '-';
}

}  // namespace

Result<BtAddr, BtAddrError> BtAddr::parse(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  std::string digits;
  if (trimmed.find_first_of(":-") != std::string_view::npos) {
    // Six parts of exactly two bytes, split at every separator.
    std::size_t parts = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
      if (i < trimmed.size() && !separator(trimmed[i])) continue;
      if (i - start != 2 || ++parts > kSize) return Err{BtAddrError(std::string(text))};
      digits.append(trimmed.substr(start, 2));
      start = i + 1;
    }
    if (parts != kSize) return Err{BtAddrError(std::string(text))};
  } else {
    digits = trimmed;
  }
  Bytes bytes{};
  if (!hex_text::read(digits, bytes)) return Err{BtAddrError(std::string(text))};
  return BtAddr(bytes);
}

std::string BtAddr::to_text() const {
  std::string out;
  for (std::size_t i = 0; i < kSize; ++i) {
    if (i != 0) out.push_back(':');
    hex_text::append(out, std::span(bytes_).subspan(i, 1), "0123456789ABCDEF");
  }
  return out;
}

}  // namespace kr_core
