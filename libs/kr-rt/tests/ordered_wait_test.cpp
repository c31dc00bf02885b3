#include "kr_rt/ordered_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run_task.hpp"

using namespace std::chrono_literals;
using kr_rt_test::run_task;

namespace {

// The engine's shape in miniature: a bounded queue, a wake-up signal, two unbounded queues.
struct Inputs {
  std::shared_ptr<kr_rt::Signal> wake = std::make_shared<kr_rt::Signal>();
  kr_rt::Signal pace;
  std::pair<kr_rt::Sender<int>, kr_rt::Receiver<int>> first = kr_rt::make_queue<int>(4);
  std::pair<kr_rt::Sender<std::string>, kr_rt::Receiver<std::string>> second =
      kr_rt::make_unbounded_queue<std::string>();
  std::pair<kr_rt::Sender<int>, kr_rt::Receiver<int>> third = kr_rt::make_unbounded_queue<int>();

  using Result = kr_rt::Picked<kr_rt::Receiver<int>, kr_rt::Signal, kr_rt::Receiver<std::string>,
                               kr_rt::Receiver<int>>;
  static constexpr std::size_t kDeadline = 4;

  Result wait(const kr_rt::Clock& clock, std::uint64_t deadline) {
    return kr_rt::wait_first_blocking(wake, clock, deadline, first.second, pace, second.second,
                                      third.second);
  }
  asio::awaitable<Result> wait_task(const kr_rt::Clock& clock, std::uint64_t deadline) {
    co_return co_await kr_rt::wait_first(wake, clock, deadline, first.second, pace, second.second,
                                         third.second);
  }
};

}  // namespace

TEST(OrderedWait, TakesTheFirstReadyInputInOrderEveryTime) {
  Inputs in;
  kr_rt::ManualClock clock(500);
  ASSERT_TRUE(in.third.first.try_send(30).ok());
  ASSERT_TRUE(in.second.first.try_send("b").ok());
  in.pace.notify();
  ASSERT_TRUE(in.first.first.try_send(10).ok());
  ASSERT_TRUE(in.first.first.try_send(11).ok());
  ASSERT_TRUE(in.third.first.try_send(31).ok());

  // The deadline has passed already, yet every ready input comes first, in the fixed order.
  const std::size_t expected_order[] = {0, 0, 1, 2, 3, 3, Inputs::kDeadline};
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < std::size(expected_order); ++i) {
    order.push_back(in.wait(clock, 100).index());
  }
  EXPECT_EQ(order, std::vector<std::size_t>(std::begin(expected_order), std::end(expected_order)));
}

TEST(OrderedWait, CarriesTheValueOfTheChosenInput) {
  Inputs in;
  kr_rt::ManualClock clock;
  ASSERT_TRUE(in.third.first.try_send(7).ok());
  ASSERT_TRUE(in.second.first.try_send("hello").ok());
  auto a = in.wait(clock, kr_rt::kNever);
  ASSERT_EQ(a.index(), 2u);
  EXPECT_EQ(std::get<2>(a), "hello");
  auto b = run_task(in.wait_task(clock, kr_rt::kNever));
  ASSERT_EQ(b.index(), 3u);
  EXPECT_EQ(std::get<3>(b), 7);
}

TEST(OrderedWait, TaskAndThreadWakeForALaterSend) {
  struct Case {
    const char* name;
    bool task;
    int queue;  // which input receives the send
  };
  for (auto c :
       {Case{"thread, first", false, 0}, Case{"thread, third", false, 3},
        Case{"task, first", true, 0}, Case{"task, third", true, 3}, Case{"task, pace", true, 1}}) {
    Inputs in;
    kr_rt::ManualClock clock;
    std::thread sender([&] {
      std::this_thread::sleep_for(1ms);  // usually after the wait began; either way must work
      if (c.queue == 0) {
        ASSERT_TRUE(in.first.first.try_send(1).ok());
      } else if (c.queue == 1) {
        in.pace.notify();
      } else {
        ASSERT_TRUE(in.third.first.try_send(3).ok());
      }
    });
    auto r = c.task ? run_task(in.wait_task(clock, kr_rt::kNever)) : in.wait(clock, kr_rt::kNever);
    sender.join();
    EXPECT_EQ(r.index(), static_cast<std::size_t>(c.queue)) << c.name;
  }
}

TEST(OrderedWait, ManualDeadlineEndsTheWaitOnlyWhenReached) {
  for (bool task : {false, true}) {
    Inputs in;
    kr_rt::ManualClock clock(0);
    std::thread driver([&] {
      clock.advance(50);  // short of the deadline: the wait goes on
      ASSERT_TRUE(in.second.first.try_send("after 50").ok());
    });
    auto r = task ? run_task(in.wait_task(clock, 100)) : in.wait(clock, 100);
    driver.join();
    ASSERT_EQ(r.index(), 2u) << "a clock short of the deadline must not end the wait";

    std::thread finisher([&] { clock.advance(50); });
    auto d = task ? run_task(in.wait_task(clock, 100)) : in.wait(clock, 100);
    finisher.join();
    EXPECT_EQ(d.index(), Inputs::kDeadline);
    EXPECT_EQ(clock.now_ms(), 100u);
  }
}

TEST(OrderedWait, RealClockDeadlineEndsTheWait) {
  Inputs in;
  kr_rt::SteadyClock clock;
  auto deadline = clock.now_ms() + 2;
  EXPECT_EQ(in.wait(clock, deadline).index(), Inputs::kDeadline);
  EXPECT_GE(clock.now_ms(), deadline);
  deadline = clock.now_ms() + 2;
  EXPECT_EQ(run_task(in.wait_task(clock, deadline)).index(), Inputs::kDeadline);
  EXPECT_GE(clock.now_ms(), deadline);
}

TEST(OrderedWait, QueueWithoutSendersDropsOut) {
  auto wake = std::make_shared<kr_rt::Signal>();
  kr_rt::ManualClock clock;
  auto [gone_tx, gone_rx] = kr_rt::make_unbounded_queue<int>();
  auto [live_tx, live_rx] = kr_rt::make_unbounded_queue<int>();
  ASSERT_TRUE(gone_tx.try_send(1).ok());
  { auto drop = std::move(gone_tx); }

  // What was queued before the close is still delivered, then the queue is skipped.
  auto first = kr_rt::wait_first_blocking(wake, clock, kr_rt::kNever, gone_rx, live_rx);
  ASSERT_EQ(first.index(), 0u);
  std::thread sender([&] { ASSERT_TRUE(live_tx.try_send(2).ok()); });
  auto second = kr_rt::wait_first_blocking(wake, clock, kr_rt::kNever, gone_rx, live_rx);
  sender.join();
  ASSERT_EQ(second.index(), 1u);
  EXPECT_EQ(std::get<1>(second), 2);

  // Every input gone and no deadline: nothing could end the wait, so it ends at once.
  { auto drop = std::move(live_tx); }
  EXPECT_EQ(kr_rt::wait_first_blocking(wake, clock, kr_rt::kNever, gone_rx, live_rx).index(), 2u);
  // With a deadline the wait still lasts until it.
  std::thread ticker([&] { clock.advance(10); });
  EXPECT_EQ(kr_rt::wait_first_blocking(wake, clock, 10, gone_rx, live_rx).index(), 2u);
  ticker.join();
}

TEST(OrderedWait, OneshotAsAnInput) {
  auto wake = std::make_shared<kr_rt::Signal>();
  kr_rt::ManualClock clock;
  auto [tx, rx] = kr_rt::make_oneshot<int>();
  std::thread sender([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send(5).ok()); });
  auto r = run_task(kr_rt::wait_first(wake, clock, kr_rt::kNever, rx));
  sender.join();
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<0>(r), 5);
  // Taken once, the channel is closed and drops out.
  EXPECT_EQ(kr_rt::wait_first_blocking(wake, clock, kr_rt::kNever, rx).index(), 1u);
}
