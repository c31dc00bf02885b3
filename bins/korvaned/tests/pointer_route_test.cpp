#include <gtest/gtest.h>

#include <vector>

#include "engine/route/pointer_route.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine {
namespace {

using Sample = kr_input::PointerShare::Sample;

// Records datagrams and pace armings on a clock the test moves in microseconds.
struct Outlet final : PointerOutlet {
  std::uint64_t now = 10'000'000;
  std::vector<std::pair<std::uint64_t, kr_link::PointerDatagram>> sent;
  std::vector<std::uint64_t> armed;
  void send_pointer(const kr_core::id::SeatId&, const kr_link::PointerDatagram& d) override {
    sent.emplace_back(now, d);
  }
  void arm_pace(std::uint64_t at_us) override { armed.push_back(at_us); }
  std::uint64_t pointer_now_us() override { return now; }
};

struct Bench {
  Outlet out;
  std::shared_ptr<PointerCell> cell = PointerCell::make();
  kr_input::PointerSums sums{cell};
  PointerRoute route;
  std::uint64_t pace = kPointerSlowPaceUs;

  Bench() {
    route.target = testing::seat(1);
    route.generation = 7;
    route.epoch = 3;
  }
  void move(std::int32_t dx, std::int32_t dy, std::uint64_t generation = 7) {
    sums.publish(generation, dx, dy, 0, 0, out.now);
  }
  void step() { send_pointer_state(route, *cell, pace, out.now / 1000, out); }
};

TEST(PointerState, ACellOfAnotherGenerationSendsNothing) {
  Bench b;
  for (int i = 0; i < 5; ++i) {
    b.move(3, 4, 6);
    b.step();
    b.out.now += 5000;
  }
  EXPECT_TRUE(b.out.sent.empty());
  EXPECT_TRUE(b.out.armed.empty());
  // Nothing new asks the cell to wake the engine at its next write.
  EXPECT_TRUE(b.cell->take_armed());
}

TEST(PointerState, TotalsGoOutWithTheRouteFields) {
  Bench b;
  b.route.accelerated = true;
  b.move(3, -4);
  b.move(2, 1);
  b.step();
  ASSERT_EQ(b.out.sent.size(), 1u);
  kr_link::PointerDatagram want;
  want.accelerated = true;
  want.route_stamp = 3;
  want.count = 2;
  want.x = 5;
  want.y = -3;
  EXPECT_EQ(b.out.sent[0].second, want);
  EXPECT_EQ(b.cell->consumed(), b.cell->seq());
  // The same totals again send nothing.
  b.out.now += 10'000;
  b.step();
  EXPECT_EQ(b.out.sent.size(), 1u);
  EXPECT_EQ(b.route.stats.datagrams, 1u);
}

TEST(PointerState, AChangeSoonAfterAnotherGoesInTheNextSlot) {
  struct Case {
    std::uint64_t pace;
    std::uint64_t margin;
  };
  for (Case c : {Case{kPointerFastPaceUs, 125}, Case{kPointerSlowPaceUs, 500}}) {
    Bench b;
    b.pace = c.pace;
    b.move(1, 0);
    b.step();
    ASSERT_EQ(b.out.sent.size(), 1u);
    const std::uint64_t slot = b.out.now - c.margin + c.pace;
    EXPECT_EQ(b.route.next_us, slot);
    // 200 µs later: not due, so the pace timer is armed for the next slot.
    b.out.now += 200;
    b.move(1, 0);
    b.step();
    ASSERT_EQ(b.out.sent.size(), 1u) << c.pace;
    ASSERT_EQ(b.out.armed.size(), 1u);
    EXPECT_EQ(b.out.armed[0], slot);
    // Woken outside the early margin of the slot it waits; inside it, it sends.
    b.out.now = slot - c.margin - 1;
    b.step();
    EXPECT_EQ(b.out.sent.size(), 1u) << c.pace;
    b.out.now = slot - c.margin;
    b.step();
    ASSERT_EQ(b.out.sent.size(), 2u) << c.pace;
    EXPECT_EQ(b.out.sent[1].second.count, 2u);
    EXPECT_EQ(b.out.sent[1].second.x, 2);
  }
}

TEST(PointerState, AQuietSpellLeavesNoBurstBehind) {
  Bench b;
  b.move(1, 1);
  b.step();
  b.out.now += 60'000'000;  // a quiet minute
  b.move(1, 1);
  b.step();
  ASSERT_EQ(b.out.sent.size(), 2u);
  const std::uint64_t slot = b.out.now - kPointerSlowPaceUs / 8 + kPointerSlowPaceUs;
  EXPECT_EQ(b.route.next_us, slot);
  b.out.now += 100;
  b.move(1, 1);
  b.step();
  EXPECT_EQ(b.out.sent.size(), 2u);
  ASSERT_FALSE(b.out.armed.empty());
  EXPECT_EQ(b.out.armed.back(), slot);
  // Steady motion keeps the grid: a send a little late does not push the next slot out.
  b.out.now = slot + 100;
  b.step();
  ASSERT_EQ(b.out.sent.size(), 3u);
  EXPECT_EQ(b.route.next_us, slot + kPointerSlowPaceUs);
}

TEST(PointerState, AChangeDuringTheSendArmsTheNextSlot) {
  // The writer changes the cell while the engine sends: the outlet publishes a move from inside
  // the send, as the input thread would.
  struct Racing final : PointerOutlet {
    Outlet inner;
    kr_input::PointerSums* sums = nullptr;
    void send_pointer(const kr_core::id::SeatId& to, const kr_link::PointerDatagram& d) override {
      inner.send_pointer(to, d);
      if (inner.sent.size() == 1) sums->publish(7, 1, 0, 0, 0, inner.now);
    }
    void arm_pace(std::uint64_t at_us) override { inner.arm_pace(at_us); }
    std::uint64_t pointer_now_us() override { return inner.now; }
  };
  Bench b;
  Racing racing;
  racing.sums = &b.sums;
  b.move(1, 0);
  send_pointer_state(b.route, *b.cell, b.pace, 0, racing);
  ASSERT_EQ(racing.inner.sent.size(), 1u);
  ASSERT_EQ(racing.inner.armed.size(), 1u);
  EXPECT_EQ(racing.inner.armed[0], b.route.next_us);
}

TEST(PointerState, TheLastStateGoesAgainAfterAPing) {
  Bench b;
  // Nothing sent yet: nothing to repeat.
  EXPECT_FALSE(repeat_pointer_state(b.route, testing::seat(1), b.out));
  b.move(4, 2);
  b.step();
  // A ping to another computer repeats nothing.
  EXPECT_FALSE(repeat_pointer_state(b.route, testing::seat(2), b.out));
  EXPECT_TRUE(repeat_pointer_state(b.route, testing::seat(1), b.out));
  ASSERT_EQ(b.out.sent.size(), 2u);
  EXPECT_EQ(b.out.sent[1].second, b.out.sent[0].second);
  // Once per datagram sent: the next ping repeats nothing.
  EXPECT_FALSE(repeat_pointer_state(b.route, testing::seat(1), b.out));
}

}  // namespace
}  // namespace korvaned::engine
