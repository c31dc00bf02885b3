#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_core/key_settings.hpp"
#include "kr_core/platform.hpp"

namespace korvaned::engine {

// How keys typed here are changed on their way to a computer of another system: usage swaps on
// the keyboard page, and how PrintScreen, ScrollLock and Pause travel.
struct KeyMapping {
  enum class FKeys : std::uint8_t {
    AsF13 = 0,    // PrintScreen, ScrollLock and Pause go as F13, F14 and F15
    FromF13 = 1,  // F13, F14 and F15 go as PrintScreen, ScrollLock and Pause
    Unchanged = 2,
  };
  std::vector<std::pair<std::uint16_t, std::uint16_t>> swaps;
  FKeys fkeys = FKeys::Unchanged;
  bool operator==(const KeyMapping&) const = default;
};

// The mapping for a route from `own` to `target` (none when the target is not known) under the
// `[keys] other_os` setting. A mapping applies only between macOS and Linux or Windows.
KeyMapping key_mapping(kr_core::Platform own, std::optional<kr_core::Platform> target,
                       kr_core::chord::OtherOsMode other_os);

// The usage id a key of `page` travels with under `mapping`.
std::uint16_t map_usage(const KeyMapping& mapping, std::uint16_t page, std::uint16_t id);

}  // namespace korvaned::engine
