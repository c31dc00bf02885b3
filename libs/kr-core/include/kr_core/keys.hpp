#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kr_core::keys {

// A key's HID usage, as the HID Usage Tables number it.
struct Usage {
  std::uint16_t page = 0;
  std::uint16_t id = 0;
  auto operator<=>(const Usage&) const = default;
};

inline constexpr std::uint16_t kPageDesktop = 0x01;
inline constexpr std::uint16_t kPageKeyboard = 0x07;
inline constexpr std::uint16_t kPageButton = 0x09;
inline constexpr std::uint16_t kPageConsumer = 0x0C;

// Marks a key without a code on a system.
inline constexpr std::uint16_t kNoLinuxCode = 0;
inline constexpr std::uint16_t kNoWindowsScan = 0;
inline constexpr std::uint16_t kNoMacCode = 0xFFFF;

// One known key. The names follow the W3C UI Events key code values; an empty name is a known
// usage without a name.
struct KeyRow {
  std::string_view name;
  std::uint16_t page;
  std::uint16_t id;
  // Linux input event code (KEY_*), kNoLinuxCode when none.
  std::uint16_t linux_code;
  // PC set-1 make code as Windows reports it, 0xE0 in the high byte for extended keys.
  std::uint16_t windows_scan;
  // macOS virtual key code, kNoMacCode when none.
  std::uint16_t mac_code;

  constexpr Usage usage() const { return {page, id}; }
};

inline constexpr std::size_t kTableSize = 235;

// Every known key, sorted ascending by (page, id), each usage once.
std::span<const KeyRow, kTableSize> table();

// The row of a usage, or nullptr. Binary search; never allocates.
const KeyRow* name_of(std::uint16_t page, std::uint16_t id);
inline const KeyRow* name_of(Usage usage) {
  return name_of(usage.page, usage.id);
}

// The row whose non-empty name equals `name` with ASCII case ignored, or nullptr.
const KeyRow* find_name(std::string_view name);

// The row of a Linux input event code, or nullptr (also for kNoLinuxCode).
const KeyRow* by_linux_code(std::uint16_t code);

}  // namespace kr_core::keys
