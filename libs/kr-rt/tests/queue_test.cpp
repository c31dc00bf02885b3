#include "kr_rt/queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kr_rt/oneshot.hpp"
#include "run_task.hpp"

using namespace std::chrono_literals;

using kr_rt_test::run_task;

TEST(Queue, KeepsOrderAndReportsEmptyThenClosed) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<int>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.try_send(i).ok());
  EXPECT_EQ(rx.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    auto r = rx.try_recv();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, i);
  }
  auto empty = rx.try_recv();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kr_rt::RecvError::empty);

  // A copy keeps the queue open; the last sender leaving closes it, after the drain.
  auto tx2 = tx;
  { auto gone = std::move(tx); }
  ASSERT_TRUE(tx2.try_send(7).ok());
  { auto gone = std::move(tx2); }
  auto last = rx.try_recv();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, 7);
  auto closed = rx.try_recv();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), kr_rt::RecvError::closed);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Queue, BoundedRefusesWhenFullAndGivesTheValueBack) {
  auto [tx, rx] = kr_rt::make_queue<std::unique_ptr<int>>(2);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)).ok());
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)).ok());
  auto full = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind, kr_rt::SendFailure::full);
  ASSERT_NE(full.error().value, nullptr);
  EXPECT_EQ(*full.error().value, 3);

  // Taking one makes room for exactly one.
  ASSERT_TRUE(rx.try_recv().ok());
  EXPECT_TRUE(tx.try_send(std::move(full.error().value)).ok());
  EXPECT_FALSE(tx.try_send(std::make_unique<int>(4)).ok());
  EXPECT_EQ(**rx.try_recv(), 2);
  EXPECT_EQ(**rx.try_recv(), 3);
}

TEST(Queue, ReceiverGoneClosesEverySendAndDropsWhatWasQueued) {
  auto [tx, rx] = kr_rt::make_queue<kr_rt::OnceSender<int>>(4);
  auto [ack_tx, ack_rx] = kr_rt::make_oneshot<int>();
  ASSERT_TRUE(tx.try_send(std::move(ack_tx)).ok());
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());

  // The acknowledgement channel that was queued is dropped with the queue.
  auto ack = ack_rx.try_recv();
  ASSERT_FALSE(ack.ok());
  EXPECT_EQ(ack.error(), kr_rt::RecvError::closed);

  auto [other_tx, other_rx] = kr_rt::make_oneshot<int>();
  auto r = tx.try_send(std::move(other_tx));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kr_rt::SendFailure::closed);
  // The value came back intact and still works.
  EXPECT_TRUE(r.error().value.send(5).ok());
  EXPECT_EQ(*other_rx.try_recv(), 5);
}

namespace {
// A value that owns a sender of the queue it travels on.
struct Loop {
  std::unique_ptr<kr_rt::Sender<Loop>> back;
};
}  // namespace

TEST(Queue, QueuedValuesMayHoldSendersOfTheSameQueue) {
  // Dropping the receiver destroys a value that owns a sender of this very queue.
  auto [tx, rx] = kr_rt::make_unbounded_queue<Loop>();
  ASSERT_TRUE(tx.try_send(Loop{std::make_unique<kr_rt::Sender<Loop>>(tx)}).ok());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
}

TEST(Queue, BlockingReceiveWakesOnSendAndOnClose) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<std::string>();
  std::vector<std::string> got;
  std::thread consumer([&, rx = std::move(rx)]() mutable {
    while (auto v = rx.recv()) got.push_back(*v);
  });
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.try_send(std::to_string(i)).ok());
  });
  producer.join();
  consumer.join();  // ends only because the producer's sender left
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(Queue, ReceiveWithTimeout) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<int>();
  auto none = rx.recv_for(1ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kr_rt::RecvError::timed_out);

  ASSERT_TRUE(tx.try_send(3).ok());
  auto some = rx.recv_for(0ms);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, 3);

  { auto gone = std::move(tx); }
  auto closed = rx.recv_for(1h);  // returns at once: closed needs no waiting
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), kr_rt::RecvError::closed);
}

TEST(Queue, BlockingSendWaitsForRoom) {
  auto [tx, rx] = kr_rt::make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(0).ok());
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(tx.send(i).ok());
  });
  for (int i = 0; i <= 50; ++i) {
    auto v = rx.recv();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, i);
  }
  producer.join();
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Queue, BlockingSendEndsWhenTheReceiverLeavesOrTheDeadlinePasses) {
  auto [tx, rx] = kr_rt::make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(0).ok());
  auto late = tx.send_until(1, std::chrono::steady_clock::now() + 1ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, kr_rt::SendFailure::full);

  std::thread blocked([tx = std::move(tx)]() mutable {
    auto r = tx.send(2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kr_rt::SendFailure::closed);
    EXPECT_EQ(r.error().value, 2);
  });
  { auto gone = std::move(rx); }
  blocked.join();
}

TEST(Queue, TaskReceivesUntilClosed) {
  auto [tx, rx] = kr_rt::make_queue<int>(3);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx.send(i).ok());
  });
  auto sum = run_task([](kr_rt::Receiver<int> rx) -> asio::awaitable<long> {
    long total = 0;
    int expected = 0;
    while (auto v = co_await rx.async_recv()) {
      EXPECT_EQ(*v, expected++);
      total += *v;
    }
    co_return total;
  }(std::move(rx)));
  producer.join();
  EXPECT_EQ(sum, 199L * 200 / 2);
}

TEST(Queue, TaskSendWaitsForRoom) {
  auto [tx, rx] = kr_rt::make_queue<int>(1);
  std::thread consumer([rx = std::move(rx)]() mutable {
    for (int i = 0; i < 100; ++i) {
      auto v = rx.recv();
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, i);
    }
  });
  auto ok = run_task([](kr_rt::Sender<int> tx) -> asio::awaitable<bool> {
    for (int i = 0; i < 100; ++i) {
      if (!(co_await tx.async_send(i)).ok()) co_return false;
    }
    // The consumer stops after 100 values: once it has left, sends fail closed.
    auto r = co_await tx.async_send_until(100, std::chrono::steady_clock::time_point::max());
    while (r.ok()) r = co_await tx.async_send(100);
    co_return r.error().kind == kr_rt::SendFailure::closed;
  }(std::move(tx)));
  consumer.join();
  EXPECT_TRUE(ok);
}

TEST(Queue, TaskSendGivesUpAtItsDeadline) {
  auto [tx, rx] = kr_rt::make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1).ok());
  auto kind =
      run_task([](kr_rt::Sender<int>& tx) -> asio::awaitable<std::optional<kr_rt::SendFailure>> {
        auto r = co_await tx.async_send_until(2, std::chrono::steady_clock::now() + 1ms);
        if (r.ok()) co_return std::nullopt;
        co_return r.error().kind;
      }(tx));
  EXPECT_EQ(kind, kr_rt::SendFailure::full);
  EXPECT_EQ(rx.size(), 1u);
}
