#include "x11/buttons.hpp"

#include <gtest/gtest.h>

namespace kr_input::x11 {
namespace {

TEST(X11Buttons, MapToPageNineUsagesAndWheelTurns) {
  struct Case {
    std::uint32_t button;
    std::optional<std::uint16_t> usage;
    std::optional<WheelTurn> turn;
  };
  const Case cases[] = {
      {1, 1, std::nullopt},
      {3, 2, std::nullopt},
      {2, 3, std::nullopt},
      {8, 4, std::nullopt},
      {9, 5, std::nullopt},
      {4, std::nullopt, WheelTurn{120, 0}},
      {5, std::nullopt, WheelTurn{-120, 0}},
      {6, std::nullopt, WheelTurn{0, -120}},
      {7, std::nullopt, WheelTurn{0, 120}},
      {0, std::nullopt, std::nullopt},
      {10, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(button_usage(c.button), c.usage) << c.button;
    EXPECT_EQ(wheel_turn(c.button), c.turn) << c.button;
  }
}

}  // namespace
}  // namespace kr_input::x11
