#pragma once

// What a monitor's EDID says of its model: maker, product code, serial and name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kr_input {

struct EdidFacts {
  std::optional<std::string> vendor;  // three capital letters
  std::optional<std::uint16_t> product;
  std::optional<std::string> serial;
  std::optional<std::string> name;  // the display product name (descriptor 0xFC)
  bool operator==(const EdidFacts&) const = default;
};

// The base block's facts; a block without the EDID header or shorter than 128 bytes says
// nothing. A zero product code is none; the serial is the serial descriptor's text, else the
// serial number when it is not zero.
EdidFacts decode_edid(std::span<const std::uint8_t> bytes);

// The three letters of a maker code, when it is a valid one.
std::optional<std::string> vendor_letters(std::uint16_t code);

}  // namespace kr_input
