#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kr_input/pointer_share.hpp"

namespace kr_input {
namespace {

TEST(PointerShare, AReaderBesideTheWriterSeesOnlyWholeSamples) {
  auto share = PointerShare::make();
  PointerSums sums(share);
  constexpr int kReads = 2000;
  std::atomic<int> stable{0};
  std::atomic<std::uint32_t> written{0};
  // The writer goes on until the reader has made its stable reads, however the two are
  // scheduled.
  std::thread writer([&] {
    std::uint64_t i = 0;
    while (stable.load() < kReads) {
      sums.publish(1, 1, -1, 1, -1, ++i);
      written.store(static_cast<std::uint32_t>(i));
    }
  });
  while (stable.load() < kReads) {
    if (auto s = share->read()) {
      // Each sample's fields belong together: every sum moved with the count.
      ASSERT_EQ(s->x, static_cast<std::int32_t>(s->count));
      ASSERT_EQ(s->y, -static_cast<std::int32_t>(s->count));
      ASSERT_EQ(s->wheel_v, static_cast<std::int32_t>(s->count));
      ASSERT_EQ(s->seq % 2, 0u);
      ASSERT_EQ(s->seq, 2u * s->count);
      ++stable;
    }
  }
  writer.join();
  EXPECT_EQ(share->read()->count, written.load());
}

}  // namespace
}  // namespace kr_input
