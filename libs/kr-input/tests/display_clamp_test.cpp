#include "kr_input/display_clamp.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kr_input {
namespace {

TEST(ClampToDisplays, KeepsThePointOnADisplay) {
  const std::vector<Edges> two = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  const std::vector<Edges> offset = {{0, 0, 1920, 1080}, {1920, 200, 3000, 900}};
  const std::vector<Edges> thin = {{10, 10, 10, 10}};
  struct Case {
    const std::vector<Edges>* displays;
    Pixel from;
    std::int32_t dx, dy;
    Pixel want;
  };
  const std::vector<Edges> none;
  const std::vector<Edges> right_only = {{1920, 0, 3840, 1080}};
  const Case cases[] = {
      {&two, {100, 100}, 1900, 0, {2000, 100}},         // onto the second display
      {&two, {3800, 100}, 100, 0, {3839, 100}},         // past the right edge
      {&right_only, {100, 100}, 3742, 0, {3839, 100}},  // the only display
      {&offset, {1919, 100}, 5, 0, {1919, 100}},        // kept on the display it was on
      {&offset, {5000, 5000}, 0, 0, {2999, 899}},       // the nearest to the target
      {&thin, {0, 0}, 3, 3, {10, 10}},                  // narrower than one pixel
      {&none, {5, 5}, -10, 7, {-5, 12}},                // no displays: the target stands
      {&two, {std::numeric_limits<std::int32_t>::max(), 0}, 10, 0, {3839, 0}},  // saturates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_to_displays(*c.displays, c.from, c.dx, c.dy), c.want)
        << c.from.x << "," << c.from.y << " by " << c.dx << "," << c.dy;
  }
}

TEST(ClampToDisplays, EdgesSaturate) {
  EXPECT_EQ(edges_of(std::numeric_limits<std::int32_t>::max() - 5, 0, 100, 10),
            (Edges{std::numeric_limits<std::int32_t>::max() - 5, 0,
                   std::numeric_limits<std::int32_t>::max(), 10}));
}

}  // namespace
}  // namespace kr_input
