#include "kr_input/pointer_share.hpp"

#include <gtest/gtest.h>

namespace kr_input {
namespace {

TEST(PointerShare, SumsPerGenerationAndStampsTheFirstSampleAfterARead) {
  auto share = PointerShare::make();
  EXPECT_EQ(share->read(), std::nullopt);  // nothing written yet
  int wakes = 0;
  share->set_wake([&] { ++wakes; });
  share->set_wake([&] { wakes += 100; });  // a second setting keeps the first
  PointerSums sums(share);

  sums.publish(3, 5, -2, 0, 0, 1000);
  sums.publish(3, 1, 1, 120, -120, 2000);
  auto s = share->read();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (PointerShare::Sample{4, 3, 1000, 2, 6, -1, 120, -120, 0}));
  EXPECT_EQ(wakes, 0);

  // The engine read and armed: the next sample wakes it once, and is stamped only once the
  // engine took everything published.
  share->arm();
  sums.publish(3, 1, 0, 0, 0, 3000);
  sums.publish(3, 1, 0, 0, 0, 3500);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(share->read()->first_time, 1000u);
  share->set_consumed(share->seq());
  sums.publish(3, 1, 0, 0, 0, 4000);
  EXPECT_EQ(share->read()->first_time, 4000u);
  EXPECT_EQ(share->read()->x, 9);

  // A new generation starts from zero, and its first sample is always stamped.
  sums.publish(4, 7, 7, 0, 0, 5000);
  s = share->read();
  EXPECT_EQ(s->generation, 4u);
  EXPECT_EQ(s->count, 1u);
  EXPECT_EQ(s->x, 7);
  EXPECT_EQ(s->first_time, 5000u);
  EXPECT_EQ(sums.sums_of(4).x, 7);
  EXPECT_EQ(sums.sums_of(3).count, 0u);

  // Sums wrap at 32 bits.
  sums.publish(4, INT32_MAX, 0, 0, 0, 6000);
  EXPECT_EQ(share->read()->x, INT32_MIN + 6);
}

}  // namespace
}  // namespace kr_input
