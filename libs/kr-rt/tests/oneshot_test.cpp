#include "kr_rt/oneshot.hpp"

#include "run_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

TEST(Oneshot, DeliversOnceThenReportsClosed) {
  auto [tx, rx] = kr_rt::make_oneshot<std::string>();
  auto before = rx.try_recv();
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(), kr_rt::RecvError::empty);
  ASSERT_TRUE(tx.send("done").ok());
  auto got = rx.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "done");
  auto again = rx.try_recv();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kr_rt::RecvError::closed);
}

TEST(Oneshot, DroppedSenderClosesEveryKindOfReceive) {
  struct Case {
    const char* name;
    kr_rt::RecvError (*receive)(kr_rt::OnceReceiver<int>&);
  };
  const Case cases[] = {
      {"try", [](kr_rt::OnceReceiver<int>& rx) { return rx.try_recv().error(); }},
      {"blocking", [](kr_rt::OnceReceiver<int>& rx) { return rx.recv().error(); }},
      {"timed", [](kr_rt::OnceReceiver<int>& rx) { return rx.recv_for(1h).error(); }},
      {"task",
       [](kr_rt::OnceReceiver<int>& rx) { return kr_rt_test::run_task(rx.async_recv()).error(); }},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = kr_rt::make_oneshot<int>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(c.receive(rx), kr_rt::RecvError::closed) << c.name;
  }
}

TEST(Oneshot, SenderDroppedWhileTheReceiverWaits) {
  auto [tx, rx] = kr_rt::make_oneshot<int>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(1ms);
    auto gone = std::move(tx);
  });
  auto r = rx.recv();
  dropper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kr_rt::RecvError::closed);
}

TEST(Oneshot, BlockingAndTaskReceiversGetTheValueFromAnotherThread) {
  {
    auto [tx, rx] = kr_rt::make_oneshot<int>();
    std::thread sender([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send(41).ok()); });
    auto r = rx.recv();
    sender.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 41);
  }
  {
    auto [tx, rx] = kr_rt::make_oneshot<int>();
    std::thread sender([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send(42).ok()); });
    auto r = kr_rt_test::run_task(rx.async_recv());
    sender.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 42);
  }
}

TEST(Oneshot, TimeoutWhileTheSenderLives) {
  auto [tx, rx] = kr_rt::make_oneshot<int>();
  auto r = rx.recv_for(1ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kr_rt::RecvError::timed_out);

  auto t = kr_rt_test::run_task(rx.async_recv_until(std::chrono::steady_clock::now() + 1ms));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), kr_rt::RecvError::timed_out);

  // The sender still works after the receiver gave up waiting once.
  ASSERT_TRUE(tx.send(9).ok());
  EXPECT_EQ(*rx.try_recv(), 9);
}

TEST(Oneshot, ReceiverGoneRefusesTheSendAndDropsAnUnreadValue) {
  auto [tx, rx] = kr_rt::make_oneshot<std::unique_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send(std::make_unique<int>(5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kr_rt::SendFailure::closed);
  EXPECT_EQ(*r.error().value, 5);

  // A value sent but never read is destroyed with the receiver; it may own another channel.
  auto [inner_tx, inner_rx] = kr_rt::make_oneshot<int>();
  auto [outer_tx, outer_rx] = kr_rt::make_oneshot<kr_rt::OnceSender<int>>();
  ASSERT_TRUE(outer_tx.send(std::move(inner_tx)).ok());
  { auto gone = std::move(outer_rx); }
  EXPECT_EQ(inner_rx.try_recv().error(), kr_rt::RecvError::closed);
}
