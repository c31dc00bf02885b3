#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kr_core/layout/screens.hpp"

namespace kr_core::layout {

// Millimetres per pixel at 96 pixels per inch, and the same per percent of scale for device
// pixels (25.4 / 96 and 25.4 / 96 × 100).
inline constexpr double kMmPerPx96 = 0.26458333333333334;
inline constexpr double kMmPerPxPerScale = 26.458333333333332;
// Scales below this count as this when deriving the pixel size.
inline constexpr std::uint16_t kMinScale = 25;
// Two desk edges within this many tenths of a millimetre (1 mm) touch.
inline constexpr double kTouchTenthsMm = 10;

// Millimetres per pixel of a seat: from the measured size of its largest display where known,
// else from the scale of its largest display.
double mm_per_px(const Screens& screens);

// The id of the display meant by an id and an optional model key, preferring the id and
// falling back to the one display with that model key. Built-in displays take part only when
// `with_builtin`.
std::optional<std::uint32_t> find_display(std::span<const Display> displays, std::uint32_t id,
                                          std::optional<std::string_view> model_key,
                                          bool with_builtin);

// A copy of the screens with `panel` on the display meant (built-in displays not counting) and
// on no other; none when no display is meant.
std::optional<Screens> mark_shared(const Screens& screens, std::uint32_t id,
                                   std::optional<std::string_view> model_key,
                                   std::string_view panel);

// Ids of one seat's displays that show the shared monitor while another seat owns it (every
// panel display when there is no owner), in list order.
std::vector<std::uint32_t> hidden_displays(std::span<const PlacedSeat> seats, std::size_t index,
                                           std::optional<std::size_t> owner);

// Every display of a seat on the desk plane, the seat's top-left corner at `place`.
std::vector<DeskRect> desk_rects(const Screens& screens, DeskPoint place);

// Whether a seat has no portal and no display within 1 mm of another seat's display.
bool stands_apart(std::span<const PlacedSeat> seats, std::size_t index,
                  std::span<const PlacedPortal> portals);

}  // namespace kr_core::layout
