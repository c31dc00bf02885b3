#pragma once

// What a display says of itself in its MCCS capabilities string: its model, and the VCP codes
// it supports with the values it lists for them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_ddc {

struct DeclaredCapabilities {
  std::optional<std::string> model;
  // Each VCP code listed, with the values listed after it (none when it lists no values).
  std::map<std::uint8_t, std::vector<std::uint8_t>> vcp;
  bool operator==(const DeclaredCapabilities&) const = default;
};

// Reads a capabilities string: entries `tag(content)`, the whole optionally in parentheses.
// Entries other than `model` and `vcp` are passed over; the error says where the text stops
// making sense (unbalanced parentheses, a `vcp` entry that is not hex codes).
kr_core::Result<DeclaredCapabilities, std::string> parse_capabilities(std::string_view text);

// The input-source (VCP 0x60) values the capabilities list, ascending without repeats.
std::vector<std::uint8_t> declared_inputs(const DeclaredCapabilities& capabilities);

}  // namespace kr_ddc
