#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/layout/screens.hpp"
#include "kr_core/white_space.hpp"
#include "layout/ascii_case.hpp"

namespace kr_core::layout {

using detail::ascii_upper;
using detail::eq_ignore_ascii_case;
using kr_core::trim_white_space;

std::optional<std::string> Display::model_key() const {
  if (model.vendor && model.product) {
    std::string_view vendor = trim_white_space(*model.vendor);
    if (!vendor.empty()) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string key;
      key.reserve(vendor.size() + 5);
      for (char c : vendor) key += ascii_upper(c);
      key += ':';
      for (int shift = 12; shift >= 0; shift -= 4) key += kHex[(*model.product >> shift) & 0xF];
      return key;
    }
  }
  if (model.name) {
    std::string_view name = trim_white_space(*model.name);
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

DisplayIdentity DisplayIdentity::of(const Display& display) {
  return DisplayIdentity{display.model.vendor, std::nullopt, display.model.name,
                         display.model.product};
}

namespace {

// A product code in hexadecimal: an optional "+", then digits of either case, at most 0xFFFF.
std::optional<std::uint16_t> read_product(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string_view> split_colons(std::string_view key) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = key.find(':');
    pieces.push_back(key.substr(0, at));
    if (at == std::string_view::npos) break;
    key.remove_prefix(at + 1);
  }
  return pieces;
}

// Placeholders that monitors report when they have no serial number.
bool is_blank_serial(std::string_view piece) {
  return piece.empty() || piece == "noserial" || piece == "0";
}

}  // namespace

bool DisplayIdentity::matches(std::string_view key, std::string_view label) const {
  auto serial_equals = [&](std::string_view piece) {
    if (is_blank_serial(piece) || !serial) return false;
    std::string_view own = trim_white_space(*serial);
    return !own.empty() && eq_ignore_ascii_case(own, piece);
  };
  auto label_matches = [&] {
    std::string_view model_name = label.substr(0, label.find(" ("));
    model_name = trim_white_space(model_name);
    if (!name) return false;
    std::string_view own = trim_white_space(*name);
    return !own.empty() && eq_ignore_ascii_case(own, model_name);
  };

  const auto pieces = split_colons(key);
  if (pieces.size() == 3 && pieces[0].size() == 3) {
    bool vendor_matches = false;
    if (vendor) {
      std::string_view own = trim_white_space(*vendor);
      vendor_matches = own.size() == 3 && eq_ignore_ascii_case(own, pieces[0]);
    }
    auto wanted = read_product(pieces[1]);
    if (vendor_matches && wanted && product == wanted) return true;
    if (serial_equals(pieces[2])) return true;
  } else if (pieces.size() == 2 && pieces[0] == "serial") {
    if (serial_equals(pieces[1])) return true;
  }
  return label_matches();
}

}  // namespace kr_core::layout
