#include "kr_input/ring_pixels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kr_input::ring {
namespace {

TEST(RingPixels, SideIsEvenAndFollowsTheScale) {
  struct Case {
    double scale;
    std::uint32_t side;
  };
  for (const Case c : {Case{1.0, 204}, Case{1.5, 306}, Case{2.0, 406}, Case{1.25, 254},
                       Case{0.0, 204}, Case{-3.0, 204}, Case{100.0, 204}}) {
    EXPECT_EQ(side(c.scale), c.side) << c.scale;
  }
}

TEST(RingPixels, FadesInOverATenthAndOutOverTheLastThirtyFivePercent) {
  struct Case {
    double p, opacity;
  };
  for (const Case c : {Case{0.0, 0.0}, Case{0.05, 0.5}, Case{0.1, 1.0}, Case{0.5, 1.0},
                       Case{0.65, 1.0}, Case{0.825, 0.5}, Case{1.0, 0.0}}) {
    EXPECT_NEAR(shape(c.p, 1.0).opacity, c.opacity, 1e-9) << c.p;
  }
}

TEST(RingPixels, RadiusShrinksFromNinetySixToTwentyFourTimesTheScale) {
  EXPECT_DOUBLE_EQ(shape(0.0, 1.0).radius, 96.0);
  EXPECT_DOUBLE_EQ(shape(0.5, 1.0).radius, 33.0);
  EXPECT_DOUBLE_EQ(shape(1.0, 1.0).radius, 24.0);
  EXPECT_DOUBLE_EQ(shape(0.0, 1.5).radius, 144.0);
  EXPECT_DOUBLE_EQ(shape(0.0, 1.5).stroke_half, 4.5);
  EXPECT_DOUBLE_EQ(shape(0.0, 1.5).halo_edge, 7.25);
}

TEST(RingPixels, StrokeIsOrangeOnAHalfTransparentDarkHalo) {
  // At p = 0.5 and scale 1 the ring has radius 33 about the square's centre (102, 102).
  const Shape s = shape(0.5, 1.0);
  struct Case {
    std::uint32_t x, y, want;
  };
  for (const Case c : {
           Case{134, 101, 0xFFFF6B2Cu},  // on the stroke: opaque orange
           Case{137, 101, 0xFFFE6B2Cu},  // at the stroke's edge: a little less red
           Case{139, 101, 0x46000000u},  // halo alone: black at 55 % of half coverage
           Case{102, 102, 0u},           // the centre is clear
           Case{0, 0, 0u},               // so is the corner
       }) {
    EXPECT_EQ(pixel(s, 204, c.x, c.y), c.want) << c.x << "," << c.y;
  }
}

TEST(RingPixels, DrawFillsTheSquareRowByRowAndNothingShowsAtTheEnds) {
  std::vector<std::uint32_t> out(204 * 204, 0xDEADBEEF);
  draw(shape(0.5, 1.0), 204, out);
  EXPECT_EQ(out[101 * 204 + 134], 0xFFFF6B2Cu);
  EXPECT_EQ(out[134 * 204 + 101], 0xFFFF6B2Cu);  // the ring is round
  for (double p : {0.0, 1.0}) {
    draw(shape(p, 1.0), 204, out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t v) { return v == 0; })) << p;
  }
  // A buffer too small for the square is left alone.
  std::vector<std::uint32_t> small(10, 7);
  draw(shape(0.5, 1.0), 204, small);
  EXPECT_EQ(small, std::vector<std::uint32_t>(10, 7));
}

}  // namespace
}  // namespace kr_input::ring
