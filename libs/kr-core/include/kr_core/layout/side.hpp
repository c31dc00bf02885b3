#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_core::layout {

// One side of a display. Left and right are vertical: positions along them are y values and
// their length is the height; top and bottom are horizontal: x values and the width.
enum class Side : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3 };

inline constexpr Side kSides[] = {Side::left, Side::right, Side::top, Side::bottom};

// The side's word: "left", "right", "top" or "bottom".
std::string_view side_word(Side side);

// The side facing this one: left and right swap, top and bottom swap.
constexpr Side opposite(Side side) {
  switch (side) {
    case Side::left:
      return Side::right;
    case Side::right:
      return Side::left;
    case Side::top:
      return Side::bottom;
    case Side::bottom:
      return Side::top;
  }
  return Side::left;
}

constexpr bool is_vertical(Side side) {
  return side == Side::left || side == Side::right;
}

// A word that names no side; `word` is the text as given.
struct UnknownSideWord {
  std::string word;

  // "unknown variant `{word}`, expected one of `left`, `right`, `top`, `bottom`"
  std::string message() const;
  bool operator==(const UnknownSideWord&) const = default;
};

// Reads a side from its word: exactly one of the four words, lower case, the whole text.
Result<Side, UnknownSideWord> side_from_word(std::string_view word);

}  // namespace kr_core::layout
