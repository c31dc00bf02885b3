#include "net/pairing/window_keeper.hpp"

#include "quic_fixture.hpp"

#include <gtest/gtest.h>

namespace kr_link::net::pairing {
namespace {

class TestKeeper : public WindowKeeper {
 public:
  explicit TestKeeper(const kr_rt::Clock& clock) : window(clock) {}
  pair::PairWindow& pair_window() override { return window; }
  bool shutting_down() const override { return stopping; }
  const kr_core::id::SeatName& seat_name() const override { return name; }
  void announce() override {
    std::lock_guard l(mu);
    announced.push_back(window.is_open());
  }
  void emit_window_closed() override {
    std::lock_guard l(mu);
    ++closed_events;
  }
  void log_info(std::string_view text) override {
    std::lock_guard l(mu);
    lines.emplace_back(text);
  }

  pair::PairWindow window;
  bool stopping = false;
  kr_core::id::SeatName name = kr_core::id::SeatName::parse("desk").value();
  std::mutex mu;
  std::vector<bool> announced;  // whether the window was open at each announcement
  int closed_events = 0;
  std::vector<std::string> lines;
};

struct WindowKeeperTest : ::testing::Test {
  kr_link::quic::testing::Loop loop;
  std::shared_ptr<TaskScope> tasks = TaskScope::make(loop.ex());
  kr_rt::ManualClock clock{0};
  std::shared_ptr<TestKeeper> keeper = std::make_shared<TestKeeper>(clock);
  // Timers that never fire during a test; each test runs the timer it wants by hand.
  const std::chrono::milliseconds far{std::chrono::hours(1)};

  // Runs one window timer to its end.
  void run_timer(std::weak_ptr<WindowKeeper> k, std::uint64_t token) {
    auto body = [](std::weak_ptr<WindowKeeper> k, std::uint64_t token) -> asio::awaitable<bool> {
      co_await window_timer(std::move(k), token, std::chrono::milliseconds(1));
      co_return true;
    };
    EXPECT_TRUE(loop.run(body(std::move(k), token)));
  }
};

TEST_F(WindowKeeperTest, OpeningShowsTheCodeForTenMinutesAndAnnouncesIt) {
  const auto opened = open_pairing_window(keeper, *tasks, far);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->seat_name, "desk");
  EXPECT_EQ(opened->open_for, std::chrono::seconds(600));
  EXPECT_LT(opened->code.value, 1'000'000u);
  EXPECT_EQ(keeper->window.window_for_pake()->code, opened->code);
  std::lock_guard l(keeper->mu);
  EXPECT_EQ(keeper->announced, std::vector<bool>{true});
  EXPECT_EQ(keeper->lines, std::vector<std::string>{"a pairing window is open for 10 minutes"});
  EXPECT_EQ(keeper->closed_events, 0);
}

TEST_F(WindowKeeperTest, NoOpeningWhileShuttingDown) {
  keeper->stopping = true;
  const auto opened = open_pairing_window(keeper, *tasks, far);
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(keeper->window.is_open());
  EXPECT_TRUE(keeper->announced.empty());
  EXPECT_TRUE(keeper->lines.empty());
}

TEST_F(WindowKeeperTest, ClosingReportsOnlyAnOpenWindow) {
  close_pairing_window(*keeper);
  EXPECT_TRUE(keeper->lines.empty());
  EXPECT_EQ(keeper->closed_events, 0);
  EXPECT_TRUE(keeper->announced.empty());

  ASSERT_TRUE(open_pairing_window(keeper, *tasks, far).ok());
  close_pairing_window(*keeper);
  std::lock_guard l(keeper->mu);
  EXPECT_EQ(keeper->lines.back(), "the pairing window was closed");
  EXPECT_EQ(keeper->closed_events, 1);
  EXPECT_EQ(keeper->announced, (std::vector<bool>{true, false}));
}

TEST_F(WindowKeeperTest, AnEarlierOpeningsTimerLeavesTheNewWindowOpen) {
  ASSERT_TRUE(open_pairing_window(keeper, *tasks, far).ok());
  const auto second = open_pairing_window(keeper, *tasks, far);
  ASSERT_TRUE(second.ok());
  run_timer(keeper, 1);
  EXPECT_TRUE(keeper->window.is_open());
  EXPECT_EQ(keeper->closed_events, 0);

  run_timer(keeper, 2);
  EXPECT_FALSE(keeper->window.is_open());
  std::lock_guard l(keeper->mu);
  EXPECT_EQ(keeper->closed_events, 1);
  EXPECT_EQ(keeper->lines.back(), "the pairing window expired after 10 minutes");
}

// Shutting down closes the scope: the ten-minute timer ends at once, and it is not an expiry.
TEST_F(WindowKeeperTest, ClosingTheScopeEndsTheTimerWithoutAnExpiry) {
  ASSERT_TRUE(open_pairing_window(keeper, *tasks, far).ok());
  EXPECT_EQ(tasks->size(), 1u);
  tasks->close();
  EXPECT_TRUE(tasks->join_for(std::chrono::seconds(20)));
  EXPECT_EQ(tasks->size(), 0u);
  EXPECT_TRUE(keeper->window.is_open());
  std::lock_guard l(keeper->mu);
  EXPECT_EQ(keeper->closed_events, 0);
  EXPECT_EQ(keeper->lines, std::vector<std::string>{"a pairing window is open for 10 minutes"});
}

TEST_F(WindowKeeperTest, TimerOfAGoneLinkDoesNothing) {
  ASSERT_TRUE(open_pairing_window(keeper, *tasks, far).ok());
  std::weak_ptr<WindowKeeper> weak = keeper;
  keeper.reset();
  run_timer(weak, 1);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kr_link::net::pairing
