#pragma once

// A display reachable over DDC/CI, as far as it is named: the name its backend gives it and the
// identity its EDID gives.

#include <cstdint>
#include <optional>
#include <string>

namespace kr_ddc {

struct Display {
  // The name the backend gives the display; may be empty.
  std::string name;
  // From the EDID, all absent when none was read: the three manufacturer letters, product code
  // and serial number, and the texts of the serial and product-name descriptors when present.
  std::optional<std::string> maker;
  std::optional<std::uint16_t> product_code;
  std::optional<std::uint32_t> serial_number;
  std::optional<std::string> serial_text;
  std::optional<std::string> model_name;

  // The label of a display with these EDID names.
  static std::string label(const std::optional<std::string>& maker,
                           const std::optional<std::string>& model_name);
  // The label shown for the display in lists: its backend's name when its EDID names nothing.
  std::string listing_label() const;
};

// An input-source (VCP 0x60) value as people read it: "HDMI-1 (17/0x11)", "unknown (200/0xc8)".
std::string input_name(std::uint8_t value);

}  // namespace kr_ddc
