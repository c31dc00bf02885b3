#pragma once

#include <cstdint>
#include <span>

namespace kr_input {

// A display as edges: left and top inside, right and bottom outside.
struct Edges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Edges&) const = default;
};

struct Pixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Pixel&) const = default;
};

// The point (x, y) moved by (dx, dy), kept on a display: a target inside a display stands;
// otherwise it is clamped into the display that holds the old point, else the only one, else
// the one nearest to the target (the first on a tie). Without displays the target stands.
Pixel clamp_to_displays(std::span<const Edges> displays, Pixel from, std::int32_t dx,
                        std::int32_t dy);

// Edges from a rectangle, saturating.
Edges edges_of(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

}  // namespace kr_input
