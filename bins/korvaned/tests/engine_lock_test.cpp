// Locking on a whole engine: the engine hands the lock request, the lock thread's outcome and
// the Lock and LockState messages to its locking, and answers lock waiters whose time ran out.

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;
using msg::LockReply;

constexpr std::string_view kLockFeature = "session.lock.v1";

// An engine named "lap" whose host "desk" is connected and names the lock feature, with "den"
// paired as well, and the lock thread's queue held here.
struct LockBench : GateBench {
  SeatId den = seat(2);
  kr_rt::Receiver<LockRequest> lock_thread;

  explicit LockBench(std::pair<kr_rt::Sender<LockRequest>, kr_rt::Receiver<LockRequest>> queue =
                         kr_rt::make_unbounded_queue<LockRequest>())
      : GateBench({std::string(kLockFeature)},
                  [&](EngineParts& parts, kr_store::Grants&) {
                    parts.own_name = "lap";
                    parts.lock = std::move(queue.first);
                  }),
        lock_thread(std::move(queue.second)) {
    std::unique_lock lock(roster->lock);
    roster->roster.peers.push_back(
        kr_store::PeerRecord{den, *kr_core::id::SeatName::parse("den"), kr_core::Platform::Linux,
                             kr_store::Grants{}, std::nullopt, std::nullopt, 0});
  }
  std::vector<std::optional<SeatId>> lock_requests() {
    std::vector<std::optional<SeatId>> asked;
    for (;;) {
      auto next = lock_thread.try_recv();
      if (!next.ok()) return asked;
      asked.push_back(next.value().peer);
    }
  }
};

TEST(Locking, TheEngineHandsLockingItsRequestsMessagesAndOutcomes) {
  LockBench b;
  auto local = b.ask(Request::Lock{});
  b.link_event(kr_link::event::Message{b.den, msg::Lock{7}});
  const std::vector<std::optional<SeatId>> asked{std::nullopt, b.den};
  EXPECT_EQ(b.lock_requests(), asked);
  b.engine->on_worker_event(worker::LockDone{{std::nullopt, b.den}, false});
  EXPECT_EQ(answer_of(local), "done: lap is locked");
  ASSERT_EQ(b.link->sent_of<msg::LockState>().size(), 1u);
  EXPECT_EQ(b.link->sent_of<msg::LockState>()[0].id, 7u);

  auto remote = b.ask(Request::Lock{std::string("desk")});
  const auto locks = b.link->sent_of<msg::Lock>();
  ASSERT_EQ(locks.size(), 1u);
  b.from_host(msg::LockState{LockReply::Locked, "", locks[0].id});
  EXPECT_EQ(answer_of(remote), "done: desk is locked");
}

TEST(Locking, AnUnansweredLockTellsWhomToLookAt) {
  LockBench b;
  auto remote = b.ask(Request::Lock{std::string("desk")}, std::chrono::milliseconds(1250));
  auto local = b.ask(Request::Lock{}, std::chrono::milliseconds(1250));
  b.advance(1000);
  EXPECT_EQ(answer_of(remote),
            "failed: desk did not say whether it locked: look at its screen [lock_no_answer]");
  EXPECT_EQ(answer_of(local),
            "failed: lap did not say whether it locked: look at its screen [lock_no_answer]");
}

}  // namespace
}  // namespace korvaned::engine::testing
