#include "engine/route/key_mapping.hpp"

#include <array>

namespace korvaned::engine {

namespace {

using kr_core::Platform;
using kr_core::chord::OtherOsMode;

constexpr std::uint16_t kKeyboardPage = 0x07;
// PrintScreen, ScrollLock and Pause, and F13, F14 and F15, in the same order.
constexpr std::array<std::uint16_t, 3> kSystemKeys = {0x46, 0x47, 0x48};
constexpr std::array<std::uint16_t, 3> kHighFKeys = {0x68, 0x69, 0x6A};
constexpr std::uint16_t kLeftControl = 0xE0, kLeftAlt = 0xE2, kLeftGui = 0xE3;
constexpr std::uint16_t kRightControl = 0xE4, kRightAlt = 0xE6, kRightGui = 0xE7;

bool pc_like(Platform p) {
  return p == Platform::Linux || p == Platform::Windows;
}

std::uint16_t swap_from(const std::array<std::uint16_t, 3>& from,
                        const std::array<std::uint16_t, 3>& to, std::uint16_t id) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i] == id) return to[i];
  }
  return id;
}

}  // namespace

KeyMapping key_mapping(Platform own, std::optional<Platform> target, OtherOsMode other_os) {
  KeyMapping m;
  if (!target) return m;
  if (*target == Platform::Macos && pc_like(own)) {
    m.fkeys = KeyMapping::FKeys::AsF13;
  } else if (pc_like(*target) && own == Platform::Macos) {
    m.fkeys = KeyMapping::FKeys::FromF13;
  } else {
    return m;
  }
  switch (other_os) {
    case OtherOsMode::ctrl_cmd:
      m.swaps = {{kLeftControl, kLeftGui}, {kRightControl, kRightGui}};
      break;
    case OtherOsMode::by_position:
      m.swaps = {{kLeftAlt, kLeftGui}, {kRightAlt, kRightGui}};
      break;
    case OtherOsMode::as_is:
      return KeyMapping{};
  }
  return m;
}

std::uint16_t map_usage(const KeyMapping& mapping, std::uint16_t page, std::uint16_t id) {
  if (page != kKeyboardPage) return id;
  for (const auto& [a, b] : mapping.swaps) {
    if (id == a) return b;
    if (id == b) return a;
  }
  switch (mapping.fkeys) {
    case KeyMapping::FKeys::AsF13:
      return swap_from(kSystemKeys, kHighFKeys, id);
    case KeyMapping::FKeys::FromF13:
      return swap_from(kHighFKeys, kSystemKeys, id);
    case KeyMapping::FKeys::Unchanged:
      break;
  }
  return id;
}

}  // namespace korvaned::engine
