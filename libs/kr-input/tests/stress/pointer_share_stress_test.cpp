#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kr_input/pointer_share.hpp"

namespace kr_input {
namespace {

TEST(PointerShare, AReaderBesideTheWriterSeesOnlyWholeSamples) {
  auto share = PointerShare::make();
  PointerSums sums(share);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 20000; ++i) sums.publish(1, 1, -1, 1, -1, static_cast<std::uint64_t>(i));
    done = true;
  });
  int stable = 0;
  while (!done) {
    if (auto s = share->read()) {
      // Each sample's fields belong together: every sum moved with the count.
      ASSERT_EQ(s->x, static_cast<std::int32_t>(s->count));
      ASSERT_EQ(s->y, -static_cast<std::int32_t>(s->count));
      ASSERT_EQ(s->wheel_v, static_cast<std::int32_t>(s->count));
      ASSERT_EQ(s->seq % 2, 0u);
      ++stable;
    }
  }
  writer.join();
  EXPECT_EQ(share->read()->count, 20000u);
  EXPECT_GT(stable, 0);
}

}  // namespace
}  // namespace kr_input
