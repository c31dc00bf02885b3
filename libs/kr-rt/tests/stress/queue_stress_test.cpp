#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "finish_within.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/runtime.hpp"

using namespace std::chrono_literals;
using kr_rt_test::finish_within;

namespace {

struct Item {
  int producer;
  int seq;
};

// Checks that every producer's items arrived complete and in its own order.
void expect_complete(const std::vector<Item>& got, int producers, int per_producer) {
  ASSERT_EQ(got.size(), static_cast<std::size_t>(producers * per_producer));
  std::vector<int> next(producers, 0);
  for (const auto& it : got) {
    ASSERT_EQ(it.seq, next[it.producer]) << "producer " << it.producer;
    ++next[it.producer];
  }
}

}  // namespace

TEST(QueueStress, ManyThreadProducersIntoABoundedQueue) {
  constexpr int kProducers = 8;
  constexpr int kEach = 4000;
  finish_within(60s, [] {
    auto [tx, rx] = kr_rt::make_queue<Item>(16);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, tx]() mutable {
        for (int i = 0; i < kEach; ++i) {
          // Alternate waiting sends with non-waiting ones that retry on full.
          if (i % 2 == 0) {
            ASSERT_TRUE(tx.send(Item{p, i}).ok());
          } else {
            auto r = tx.try_send(Item{p, i});
            while (!r.ok()) {
              ASSERT_EQ(r.error().kind, kr_rt::SendFailure::full);
              std::this_thread::yield();
              r = tx.try_send(std::move(r.error().value));
            }
          }
        }
      });
    }
    { auto drop = std::move(tx); }
    std::vector<Item> got;
    while (auto v = rx.recv()) got.push_back(*v);  // ends when the last producer leaves
    for (auto& t : producers) t.join();
    expect_complete(got, kProducers, kEach);
  });
}

TEST(QueueStress, ManyTaskProducersAndATaskConsumer) {
  constexpr int kProducers = 16;
  constexpr int kEach = 1000;
  finish_within(60s, [] {
    auto rt = std::move(kr_rt::Runtime::start({.workers = 4})).value();
    auto [tx, rx] = kr_rt::make_queue<Item>(8);
    for (int p = 0; p < kProducers; ++p) {
      rt->spawn([](int p, kr_rt::Sender<Item> tx) -> asio::awaitable<void> {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE((co_await tx.async_send(Item{p, i})).ok());
      }(p, tx));
    }
    { auto drop = std::move(tx); }
    auto got = rt->block_on([](kr_rt::Receiver<Item> rx) -> asio::awaitable<std::vector<Item>> {
      std::vector<Item> got;
      while (auto v = co_await rx.async_recv()) got.push_back(*v);
      co_return got;
    }(std::move(rx)));
    expect_complete(got, kProducers, kEach);
  });
}

TEST(QueueStress, TryingSendersOnAFullQueueLoseNothingTheyWereToldWasQueued) {
  constexpr int kProducers = 6;
  constexpr int kTries = 5000;
  finish_within(60s, [] {
    auto [tx, rx] = kr_rt::make_queue<int>(1);
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, tx]() mutable {
        for (int i = 0; i < kTries; ++i) {
          auto r = tx.try_send(1);
          if (r.ok()) {
            ++accepted;
          } else {
            ASSERT_EQ(r.error().kind, kr_rt::SendFailure::full);
            ++refused;
          }
        }
      });
    }
    { auto drop = std::move(tx); }
    int received = 0;
    while (rx.recv()) ++received;
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, accepted.load());
    EXPECT_EQ(accepted + refused, kProducers * kTries);
  });
}

TEST(QueueStress, ReceiverLeavingMidStreamReleasesEverySender) {
  finish_within(60s, [] {
    for (int round = 0; round < 80; ++round) {
      auto [tx, rx] = kr_rt::make_queue<int>(4);
      std::vector<std::thread> producers;
      for (int p = 0; p < 4; ++p) {
        producers.emplace_back([tx]() mutable {
          // Waiting sends must all return once the receiver is gone.
          for (;;) {
            auto r = tx.send(1);
            if (!r.ok()) {
              EXPECT_EQ(r.error().kind, kr_rt::SendFailure::closed);
              return;
            }
          }
        });
      }
      { auto drop = std::move(tx); }
      for (int i = 0; i < round % 10; ++i) (void)rx.recv();
      { auto drop = std::move(rx); }
      for (auto& t : producers) t.join();
    }
  });
}

TEST(QueueStress, LastSenderLeavingWakesABlockedReceiver) {
  finish_within(60s, [] {
    for (int round = 0; round < 150; ++round) {
      auto [tx, rx] = kr_rt::make_unbounded_queue<int>();
      std::vector<std::thread> senders;
      for (int p = 0; p < 3; ++p) {
        senders.emplace_back([tx]() mutable {
          for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.try_send(i).ok());
        });
      }
      { auto drop = std::move(tx); }
      int got = 0;
      while (rx.recv()) ++got;
      for (auto& t : senders) t.join();
      ASSERT_EQ(got, 15);
    }
  });
}

TEST(OneshotStress, SendOrDropRacesTheReceiver) {
  finish_within(60s, [] {
    auto rt = std::move(kr_rt::Runtime::start({.workers = 2})).value();
    for (int round = 0; round < 400; ++round) {
      auto [tx, rx] = kr_rt::make_oneshot<int>();
      bool sends = round % 2 == 0;
      std::thread sender([sends, tx = std::move(tx)]() mutable {
        if (sends) {
          ASSERT_TRUE(tx.send(7).ok());
        } else {
          auto drop = std::move(tx);
        }
      });
      auto r = round % 4 < 2
                   ? rx.recv()
                   : rt->block_on([](kr_rt::OnceReceiver<int>& rx)
                                      -> asio::awaitable<kr_rt::OnceReceiver<int>::RecvResult> {
                       co_return co_await rx.async_recv();
                     }(rx));
      sender.join();
      if (sends) {
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, 7);
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kr_rt::RecvError::closed);
      }
    }
  });
}
