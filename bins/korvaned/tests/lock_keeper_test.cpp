// Locking alone: the lock request, the lock thread's outcome and the Lock and LockState messages
// between computers, with a recording context and the lock thread's queue held here.

#include <gtest/gtest.h>

#include "engine/lock/lock_keeper.hpp"
#include "engine/lock/lock_number.hpp"
#include "kr_api/request_item.hpp"
#include "kr_rt/log.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/log_lines.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;
using kr_rt::log::Level;
using msg::LockReply;

constexpr std::string_view kLockV1 = "session.lock.v1";

// Locking on "lap", whose "desk" is connected (naming the lock feature unless told otherwise),
// with "den" and "attic" paired as well, and the lock thread's queue held here.
struct KeeperBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  SeatId den = seat(2);
  SeatId attic = seat(3);
  std::optional<kr_rt::Receiver<LockRequest>> lock_thread;
  std::unique_ptr<lock::LockKeeper> keeper;

  explicit KeeperBench(std::vector<std::string> features = {std::string(kLockV1)},
                       bool lock_thread_runs = true) {
    ctx.pair(host, "desk");
    ctx.pair(den, "den");
    ctx.pair(attic, "attic");
    ctx.connect(host, features);
    std::optional<kr_rt::Sender<LockRequest>> channel;
    if (lock_thread_runs) {
      auto [tx, rx] = kr_rt::make_unbounded_queue<LockRequest>();
      channel = std::move(tx);
      lock_thread.emplace(std::move(rx));
    }
    keeper = std::make_unique<lock::LockKeeper>(ctx, ctx, ctx, ctx.waiting, std::move(channel));
  }
  kr_rt::OnceReceiver<Response> ask(
      Request::Lock request, std::chrono::milliseconds left = std::chrono::milliseconds(37000)) {
    auto made = kr_rt::make_oneshot<Response>();
    kr_api::RequestItem item{Request{std::move(request)}, std::chrono::steady_clock::now() + left,
                             std::move(made.first)};
    EXPECT_TRUE(keeper->answer(item));
    return std::move(made.second);
  }
  // What the lock thread was asked, in order.
  std::vector<std::optional<SeatId>> lock_requests() {
    std::vector<std::optional<SeatId>> asked;
    for (;;) {
      auto next = lock_thread->try_recv();
      if (!next.ok()) return asked;
      asked.push_back(next.value().peer);
    }
  }
  void from(const SeatId& s, msg::ControlMessage m) { EXPECT_TRUE(keeper->on_peer_message(s, m)); }
  void done(worker::LockDone d) {
    WorkerEvent event = std::move(d);
    EXPECT_TRUE(keeper->on_worker_event(event));
  }
  const RecordingLink& link() const { return *ctx.recording; }
  // The LockStates sent, as (to, reply, detail, id).
  std::vector<std::tuple<SeatId, LockReply, std::string, std::uint32_t>> lock_states() const {
    std::vector<std::tuple<SeatId, LockReply, std::string, std::uint32_t>> out;
    for (const auto& s : link().sent) {
      if (const auto* m = s.message.as<msg::LockState>()) {
        out.emplace_back(s.to, m->reply, m->detail, m->id);
      }
    }
    return out;
  }
};

TEST(LockKeeper, TakesOnlyWhatIsLocking) {
  KeeperBench b;
  auto made = kr_rt::make_oneshot<Response>();
  kr_api::RequestItem status{Request{Request::Status{}}, std::chrono::steady_clock::now(),
                             std::move(made.first)};
  EXPECT_FALSE(b.keeper->answer(status));
  EXPECT_FALSE(b.keeper->on_peer_message(b.host, msg::Ready{1}));
  WorkerEvent other = worker::RingRecorded{1};
  EXPECT_FALSE(b.keeper->on_worker_event(other));
  EXPECT_FALSE(made.second.try_recv().ok());
  EXPECT_TRUE(b.link().sent.empty());
  EXPECT_TRUE(b.lock_requests().empty());
}

TEST(LockKeeper, OneOutcomeAnswersTheLocalRequestAndTwoPeersById) {
  struct Case {
    std::string_view name;
    kr_core::Result<bool, std::string> outcome;
    std::string local;
    LockReply reply;
    std::string detail;
    std::string line;
  };
  const Case cases[] = {
      {"locked", false, "done: lap is locked", LockReply::Locked, "",
       "this computer is locked, as den asked"},
      {"not shown", true,
       "failed: lap was asked to lock, but did not show its lock screen: look at its screen "
       "[lock_unconfirmed]",
       LockReply::NotShown,
       "its system took the lock but did not show the lock screen: look at its screen",
       "this computer was asked to lock by den and its system took it, but did not show the "
       "lock screen within 2s"},
      {"failed", kr_core::Err{std::string("logind did not lock this computer: denied")},
       "failed: lap was not locked: logind did not lock this computer: denied [lock_failed]",
       LockReply::Failed, "logind did not lock this computer: denied",
       "this computer could not be locked for den: logind did not lock this computer: denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines logs;
    KeeperBench b;
    auto first = b.ask(Request::Lock{});
    auto second = b.ask(Request::Lock{std::string("lap")});  // its own name: the same lock
    b.from(b.den, msg::Lock{11});
    b.from(b.den, msg::Lock{12});  // the lock under way answers this id
    b.from(b.attic, msg::Lock{21});
    EXPECT_TRUE(logs.has(Level::info, "den asked to lock this computer"));
    const std::vector<std::optional<SeatId>> asked{std::nullopt, b.den, b.attic};
    EXPECT_EQ(b.lock_requests(), asked);
    EXPECT_EQ(answer_of(first), "no answer");

    b.done(worker::LockDone{{std::nullopt, b.den, b.attic, std::nullopt, b.den}, c.outcome});
    EXPECT_EQ(answer_of(first), c.local);
    EXPECT_EQ(answer_of(second), c.local);
    const std::vector<std::tuple<SeatId, LockReply, std::string, std::uint32_t>> want{
        {b.den, c.reply, c.detail, 12}, {b.attic, c.reply, c.detail, 21}};
    EXPECT_EQ(b.lock_states(), want);
    EXPECT_TRUE(logs.has(c.reply == LockReply::Locked ? Level::info : Level::warn, c.line));

    // Nothing waits any more: the next lock is a new one, and a late outcome answers nobody.
    b.done(worker::LockDone{{std::nullopt, b.attic}, false});
    EXPECT_EQ(b.lock_states().size(), 2u);
    auto third = b.ask(Request::Lock{});
    EXPECT_EQ(b.lock_requests().size(), 1u);
    EXPECT_EQ(answer_of(third), "no answer");
  }
}

TEST(LockKeeper, AComputerThatMayNotTypeHereGetsReplyTwoAndNothingIsQueued) {
  LogLines logs;
  KeeperBench b;
  b.ctx.shared_roster.roster.peers[1].grants.keyboard = false;  // den
  b.from(b.den, msg::Lock{5});
  b.from(seat(44), msg::Lock{6});  // not paired at all
  EXPECT_TRUE(b.lock_requests().empty());
  const std::vector<std::tuple<SeatId, LockReply, std::string, std::uint32_t>> want{
      {b.den, LockReply::NotAllowed, "", 5}, {seat(44), LockReply::NotAllowed, "", 6}};
  EXPECT_EQ(b.lock_states(), want);
  EXPECT_TRUE(logs.has(Level::warn,
                       "den asked to lock this computer and was refused: it may not type here"));
}

TEST(LockKeeper, WithTheLockThreadGoneTheAskersHearWhy) {
  KeeperBench b({std::string(kLockV1)}, false);
  auto asked = b.ask(Request::Lock{});
  EXPECT_EQ(answer_of(asked),
            "failed: lap was not locked: korvaned's lock stopped: restart korvaned [lock_failed]");
  b.from(b.den, msg::Lock{3});
  const std::vector<std::tuple<SeatId, LockReply, std::string, std::uint32_t>> want{
      {b.den, LockReply::Failed, "korvaned's lock stopped: restart korvaned", 3}};
  EXPECT_EQ(b.lock_states(), want);
  // A thread that ended: its queue's receiver is gone.
  KeeperBench ended;
  ended.lock_thread.reset();
  auto again = ended.ask(Request::Lock{});
  EXPECT_EQ(answer_of(again),
            "failed: lap was not locked: korvaned's lock stopped: restart korvaned [lock_failed]");
}

TEST(LockKeeper, ARemoteLockIsAskedOnceAndItsAnswerSettlesTheWaiters) {
  LogLines logs;
  KeeperBench b;
  auto first = b.ask(Request::Lock{std::string("desk")});
  auto second = b.ask(Request::Lock{std::string("desk")});
  const auto locks = b.link().sent_of<msg::Lock>();
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_TRUE(logs.has(Level::info, "desk is asked to lock"));
  EXPECT_TRUE(b.lock_requests().empty());

  // Another id is not this lock's answer; id 0 settles the first waiting lock, whatever its id.
  b.from(b.host, msg::LockState{LockReply::Locked, "", locks[0].id + 1});
  EXPECT_EQ(answer_of(first), "no answer");
  EXPECT_TRUE(logs.has(Level::info,
                       "desk said what came of a lock no request waits for any more (request " +
                           std::to_string(locks[0].id + 1) + "): let go"));
  b.from(b.host, msg::LockState{LockReply::Locked, "", 0});
  EXPECT_EQ(answer_of(first), "done: desk is locked");
  EXPECT_EQ(answer_of(second), "done: desk is locked");

  // The waiters are gone: the next request sends a new Lock with a new number.
  auto third = b.ask(Request::Lock{std::string("desk")});
  ASSERT_EQ(b.link().sent_of<msg::Lock>().size(), 2u);
  EXPECT_NE(b.link().sent_of<msg::Lock>()[1].id, locks[0].id);
  b.from(b.host, msg::LockState{LockReply::Locked, "", 0});
  EXPECT_EQ(answer_of(third), "done: desk is locked");
}

TEST(LockKeeper, WhatARemoteLockAnswers) {
  struct Case {
    LockReply reply;
    std::string detail;
    std::string answer;
  };
  const Case cases[] = {
      {LockReply::NotAllowed, "",
       "failed: desk was not locked: it does not let this computer type there, so it does not "
       "let it lock it either [lock_not_granted]"},
      {LockReply::NotShown, "ignored",
       "failed: desk was asked to lock, but did not show its lock screen: look at its screen "
       "[lock_unconfirmed]"},
      {LockReply::Failed, "", "failed: desk was not locked: it did not say why [lock_failed]"},
      {LockReply::Unknown, "no seat", "failed: desk was not locked: no seat [lock_failed]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    KeeperBench b;
    auto asked = b.ask(Request::Lock{std::string("desk")});
    const auto locks = b.link().sent_of<msg::Lock>();
    ASSERT_EQ(locks.size(), 1u);
    b.from(b.host, msg::LockState{c.reply, c.detail, locks[0].id});
    EXPECT_EQ(answer_of(asked), c.answer);
  }
}

TEST(LockKeeper, RefusalsTakeNoNumberAndSendNothing) {
  struct Case {
    std::vector<std::string> features;
    std::string seat;
    std::string answer;
  };
  const Case cases[] = {
      {{std::string(kLockV1)},
       "den",
       "failed: den was not locked: it is not connected [lock_offline]"},
      {{},
       "desk",
       "failed: desk was not locked: its Korvane is older and cannot be locked from here; "
       "update it [lock_older]"},
      {{std::string(kLockV1)},
       "mini",
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seat);
    KeeperBench b(c.features);
    auto asked = b.ask(Request::Lock{c.seat});
    EXPECT_EQ(answer_of(asked), c.answer);
    EXPECT_TRUE(b.link().sent_of<msg::Lock>().empty());
    EXPECT_TRUE(b.lock_requests().empty());
  }
  // A name that is no seat name is answered by the seat-name check.
  KeeperBench b;
  auto asked = b.ask(Request::Lock{std::string("home")});
  EXPECT_NE(answer_of(asked).find("[peer_unknown]"), std::string::npos);
  // None of these took a number: the first lock sent carries the first number.
  auto sent = b.ask(Request::Lock{std::string("desk")});
  ASSERT_EQ(b.link().sent_of<msg::Lock>().size(), 1u);
  EXPECT_EQ(b.link().sent_of<msg::Lock>()[0].id, 1u);
}

TEST(LockKeeper, ALockThatCannotBeSentIsAnsweredAsNotConnected) {
  LogLines logs;
  KeeperBench b;
  b.ctx.recording->refuse_sends =
      kr_link::LinkError::with_text(kr_link::LinkError::Kind::Message, "gone");
  auto asked = b.ask(Request::Lock{std::string("desk")});
  EXPECT_EQ(answer_of(asked), "failed: desk was not locked: it is not connected [lock_offline]");
  EXPECT_TRUE(logs.has(Level::warn, "desk could not be asked to lock: gone"));
  EXPECT_EQ(b.ctx.waiting.size(), 0u);
}

TEST(LockKeeper, LockNumbersGoOnWithOneAfterTheLast) {
  EXPECT_EQ(lock_number_after(1), 2u);
  EXPECT_EQ(lock_number_after(4294967294u), 4294967295u);
  EXPECT_EQ(lock_number_after(4294967295u), 1u);
}

}  // namespace
}  // namespace korvaned::engine::testing
