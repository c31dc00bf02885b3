// The headset follow's decisions on the engine's record, on a clock the test sets: the whole
// exchange on the headset's owner and on the computer that takes it, every failure, every
// window, and a request that is never answered.

#include <gtest/gtest.h>

#include "engine/headset/follow.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine::testing::follow_test {
namespace {

namespace hs = headset_state;
namespace ask = headset_ask;
namespace msg = kr_core::msg;
using Outcome = kr_core::Result<std::string, std::string>;

const kr_core::BtAddr kHeadset = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:01");
const HeadsetSeat kDesk{seat(1), 7};
const HeadsetSeat kLap{seat(2), 9};

const Outcome kConnected{std::string(kHeadsetConnectedHere)};
const Outcome kNotConnected{std::string(kHeadsetNotConnectedHere)};
const Outcome kDone{std::string()};
Outcome failed(std::string why) {
  return kr_core::Err{std::move(why)};
}

HeadsetOutput asks(std::uint8_t kind) {
  return headset_out::Ask{kind};
}
HeadsetOutput says(std::uint8_t kind, const HeadsetSeat& s = {}, std::string why = {}) {
  return headset_out::Say{kind, s.seat, std::move(why)};
}
HeadsetOutput tells(const HeadsetSeat& s, std::uint8_t reply, std::string detail = {}) {
  return headset_out::Send{s.seat, msg::HeadsetState{s.epoch, reply, std::move(detail)}};
}
HeadsetOutput hands(const HeadsetSeat& s) {
  return headset_out::Send{s.seat, msg::HeadsetTake{s.epoch, kHeadset}};
}

// One computer's follow with its headset set; the situation the test changes by hand.
struct Bench {
  headset::Follow core;
  HeadsetFollow f;
  HeadsetContext c;
  Bench() {
    f.follows = true;
    f.address = kHeadset;
    c.now = 1000;
  }
  HeadsetOutputs step() { return core.step(f, c); }
  // The answer to the pending request, then the decision the engine runs after it.
  HeadsetOutputs answer(const Outcome& outcome) {
    EXPECT_TRUE(f.pending) << "nothing was asked";
    HeadsetOutputs out = core.on_event(f, f.pending.value_or(9), outcome, c);
    for (HeadsetOutput& o : core.on_peer_message(f, c)) out.push_back(std::move(o));
    return out;
  }
  void away_on(const HeadsetSeat& s, bool takes = true) {
    c.holder = s;
    c.holder_takes = takes;
  }
  void home() {
    c.holder.reset();
    c.holder_takes.reset();
  }
  std::string describe() const {
    return core
        .describe(f, [](const kr_core::id::SeatId& s) { return s == kDesk.seat ? "desk" : "lap"; })
        .value_or("(none)");
  }
  // The record as the engine leaves it when another computer's message moves it.
  void enter(HeadsetFollowState s) { f.enter(std::move(s), c.now, c.now + 30000); }
};

using Outs = HeadsetOutputs;

TEST(HeadsetFollow, TheWholeExchangeOnTheOwnerAndOnTheComputerThatTakesIt) {
  Bench lap;                               // owns the headset; its keyboard goes to desk
  Bench desk;                              // takes the headset while lap's keyboard is on it
  const HeadsetSeat route{seat(1), 7};     // lap's keyboard on desk
  const HeadsetSeat as_guest{seat(2), 7};  // the same move, seen from desk
  EXPECT_EQ(lap.describe(),
            "the headset AA:BB:CC:DD:EE:01 follows the keyboard from this "
            "computer when it is connected here");

  lap.away_on(route);
  EXPECT_EQ(lap.step(), (Outs{asks(ask::kCheck)}));
  EXPECT_EQ(lap.describe(), "the headset is being let go here for desk");
  EXPECT_EQ(lap.answer(kConnected), (Outs{asks(ask::kLetGo)}));
  EXPECT_EQ(lap.describe(), "the headset is being let go here for desk");
  EXPECT_EQ(lap.answer(kDone), (Outs{says(2, route), hands(route)}));
  EXPECT_EQ(lap.f.state, (HeadsetFollowState{hs::SeatConnecting{route, false}}));
  EXPECT_EQ(lap.describe(), "desk is connecting the headset");

  // desk: the engine took the HeadsetTake; the first connect fails, the second works.
  desk.c.guest = as_guest;
  desk.enter(hs::ConnectingForSeat{as_guest, std::nullopt});
  EXPECT_EQ(desk.step(), (Outs{asks(ask::kConnect)}));
  EXPECT_EQ(desk.answer(failed("busy")), Outs{});
  EXPECT_EQ(desk.describe(),
            "the headset is being connected here for lap's keyboard (the last "
            "try: busy)");
  desk.c.now += 2000;
  EXPECT_EQ(desk.step(), (Outs{asks(ask::kConnect)}));
  EXPECT_EQ(desk.answer(kDone), (Outs{says(9, as_guest), tells(as_guest, 1)}));
  EXPECT_EQ(desk.describe(), "the headset is connected here, for lap's keyboard");

  // lap: the engine confirms on desk's reply 1.
  std::get<hs::SeatConnecting>(lap.f.state).connected = true;
  EXPECT_EQ(lap.describe(), "the headset is connected to desk");
  lap.c.now += 60000;
  EXPECT_EQ(lap.step(), Outs{}) << "a confirmed seat is not given up on";

  // Home again: desk lets it go back, lap waits, then connects it here again.
  lap.home();
  desk.c.guest.reset();
  EXPECT_EQ(lap.step(), Outs{});
  EXPECT_EQ(lap.f.state, (HeadsetFollowState{hs::WaitingForSeat{route}}));
  EXPECT_EQ(lap.describe(), "waiting for desk to let the headset go");
  EXPECT_EQ(lap.f.deadline, lap.c.now + 5000);
  EXPECT_EQ(desk.step(), (Outs{asks(ask::kLetGo)}));
  EXPECT_EQ(desk.describe(), "the headset is being let go, back to lap");
  EXPECT_EQ(desk.answer(kDone), (Outs{says(12, as_guest), tells(as_guest, 3)}));
  EXPECT_TRUE(std::holds_alternative<hs::Idle>(desk.f.state));

  lap.enter(hs::ConnectingBack{route, std::nullopt});  // the engine on reply 3
  EXPECT_EQ(lap.describe(), "the headset is being connected here again");
  EXPECT_EQ(lap.step(), (Outs{asks(ask::kConnect)}));
  EXPECT_EQ(lap.answer(kDone), (Outs{says(5)}));
  EXPECT_TRUE(std::holds_alternative<hs::Idle>(lap.f.state));
  EXPECT_EQ(lap.f.deadline, 0u);
  EXPECT_EQ(lap.step(), Outs{}) << "the same move is not followed twice";
}

TEST(HeadsetFollow, TheCheckAndTheLettingGoHereEndAsTheirAnswersSay) {
  struct Case {
    std::string name;
    std::uint8_t op;  // the step that is answered: the check, or the let go after it
    Outcome outcome;
    std::optional<HeadsetSeat> away;  // where the keyboard is when the answer comes
    bool takes;
    Outs out;
    HeadsetFollowState then;
  };
  const hs::ConnectingBack again{kDesk, std::nullopt, 1000};
  const std::vector<Case> cases = {
      {"check failed",
       ask::kCheck,
       failed("no adapter"),
       kDesk,
       true,
       {says(7, {}, "no adapter")},
       hs::Idle{}},
      {"not connected here", ask::kCheck, kNotConnected, kDesk, true, {says(0, kDesk)}, hs::Idle{}},
      {"an answer that is neither",
       ask::kCheck,
       Outcome{std::string("maybe")},
       kDesk,
       true,
       {says(7, {}, "the Bluetooth thread answered \"maybe\"")},
       hs::Idle{}},
      {"the seat does not know how",
       ask::kCheck,
       kConnected,
       kDesk,
       false,
       {says(1, kDesk)},
       hs::Idle{}},
      {"home during the check", ask::kCheck, kConnected, std::nullopt, true, {}, hs::Idle{}},
      {"moved on during the check: the new move is checked",
       ask::kCheck,
       kConnected,
       kLap,
       true,
       {asks(ask::kCheck)},
       hs::LettingGo{kLap}},
      {"let go failed",
       ask::kLetGo,
       failed("busy"),
       kDesk,
       true,
       {says(8, {}, "busy"), asks(ask::kConnect)},
       again},
      {"home during the let go",
       ask::kLetGo,
       kDone,
       std::nullopt,
       true,
       {asks(ask::kConnect)},
       again},
  };
  for (const Case& k : cases) {
    Bench b;
    b.away_on(kDesk);
    ASSERT_EQ(b.step(), (Outs{asks(ask::kCheck)})) << k.name;
    if (k.op == ask::kLetGo) {
      ASSERT_EQ(b.answer(kConnected), (Outs{asks(ask::kLetGo)})) << k.name;
    }
    if (k.away) {
      b.away_on(*k.away, k.takes);
    } else {
      b.home();
    }
    EXPECT_EQ(b.answer(k.outcome), k.out) << k.name;
    EXPECT_EQ(b.f.state, k.then) << k.name;
  }
}

TEST(HeadsetFollow, ANewMoveIsCheckedAgainAndTheSameOneIsNot) {
  Bench b;
  b.away_on(kDesk);
  ASSERT_EQ(b.step(), (Outs{asks(ask::kCheck)}));
  EXPECT_EQ(b.answer(kNotConnected), (Outs{says(0, kDesk)}));
  EXPECT_EQ(b.step(), Outs{});
  b.away_on(HeadsetSeat{kDesk.seat, kDesk.epoch + 1});
  EXPECT_EQ(b.step(), (Outs{asks(ask::kCheck)}));
  // Without a headset nothing is decided and nothing is described.
  Bench none;
  none.f.address.reset();
  none.away_on(kDesk);
  EXPECT_EQ(none.step(), Outs{});
  EXPECT_EQ(none.core.describe(none.f, [](const auto&) { return std::string("x"); }), std::nullopt);
}

TEST(HeadsetFollow, ConnectsAreTriedEveryTwoSecondsWithinTheirWindow) {
  struct Case {
    std::string name;
    HeadsetFollowState start;
    std::uint64_t last_try_at;  // after the start
    Outs given_up;
  };
  const std::vector<Case> cases = {
      {"connecting here again: 30 s",
       hs::ConnectingBack{kDesk, std::nullopt},
       28000,
       {says(6, {}, "off")}},
      {"connecting for a guest: 15 s",
       hs::ConnectingForSeat{kLap, std::nullopt},
       14000,
       {says(10, kLap, "off"), tells(kLap, 2, "off")}},
  };
  for (const Case& k : cases) {
    Bench b;
    b.c.guest = kLap;
    const std::uint64_t t0 = b.c.now;
    b.enter(k.start);
    std::vector<std::uint64_t> tries;
    for (int i = 0; i < 30 && !std::holds_alternative<hs::Idle>(b.f.state); ++i) {
      Outs out = b.step();
      ASSERT_EQ(out, (Outs{asks(ask::kConnect)})) << k.name << " at " << b.c.now - t0;
      tries.push_back(b.c.now - t0);
      out = b.answer(failed("off"));
      if (std::holds_alternative<hs::Idle>(b.f.state)) {
        EXPECT_EQ(out, k.given_up) << k.name;
        break;
      }
      EXPECT_EQ(out, Outs{}) << k.name;
      // Nothing is asked before the next try is due.
      ASSERT_EQ(b.f.deadline, b.c.now + 2000) << k.name;
      b.c.now += 1999;
      EXPECT_EQ(b.step(), Outs{}) << k.name;
      b.c.now += 1;
    }
    ASSERT_FALSE(tries.empty());
    EXPECT_EQ(tries.back(), k.last_try_at) << k.name;
    EXPECT_EQ(tries.size(), k.last_try_at / 2000 + 1) << k.name;
  }
}

TEST(HeadsetFollow, ASeatThatNeverConfirmsIsGivenUpOnAfter45Seconds) {
  Bench b;
  b.away_on(kDesk);
  b.f.holder = kDesk;
  b.enter(hs::SeatConnecting{kDesk, false});
  const std::uint64_t since = b.c.now;
  EXPECT_EQ(b.f.deadline, since + 30000) << "as the engine left it";
  EXPECT_EQ(b.step(), Outs{});
  EXPECT_EQ(b.f.deadline, since + 45000);
  b.c.now = since + 44999;
  EXPECT_EQ(b.step(), Outs{});
  b.c.now = since + 45000;
  EXPECT_EQ(b.step(), (Outs{says(4, kDesk, "it never said it connected it"), asks(ask::kConnect)}));
  EXPECT_EQ(b.describe(), "the headset is being connected here again");
}

TEST(HeadsetFollow, AfterFiveSecondsWithoutTheSeatTheHeadsetGoesOnOrComesBack) {
  struct Case {
    std::string name;
    std::optional<HeadsetSeat> away;
    bool takes;
    Outs out;
  };
  const std::vector<Case> cases = {
      {"home", std::nullopt, false, {asks(ask::kConnect)}},
      {"on to a seat that takes it", kLap, true, {says(2, kLap), hands(kLap)}},
      {"on to a seat that does not", kLap, false, {asks(ask::kConnect)}},
  };
  for (const Case& k : cases) {
    Bench b;
    b.f.holder = kDesk;
    b.enter(hs::SeatConnecting{kDesk, true});
    if (k.away) {
      b.away_on(*k.away, k.takes);
    } else {
      b.home();
    }
    EXPECT_EQ(b.step(), Outs{}) << k.name;
    ASSERT_TRUE(std::holds_alternative<hs::WaitingForSeat>(b.f.state)) << k.name;
    b.c.now += 4999;
    EXPECT_EQ(b.step(), Outs{}) << k.name;
    b.c.now += 1;
    EXPECT_EQ(b.step(), k.out) << k.name;
  }
}

TEST(HeadsetFollow, ConnectingHereAgainHandsTheHeadsetToANewMove) {
  Bench b;
  b.f.holder = kDesk;
  b.enter(hs::ConnectingBack{kDesk, std::nullopt});
  ASSERT_EQ(b.step(), (Outs{asks(ask::kConnect)}));
  b.away_on(kLap, false);
  EXPECT_EQ(b.step(), Outs{}) << "not while a connect is pending";
  EXPECT_EQ(b.answer(failed("off")), (Outs{says(1, kLap)}));
  EXPECT_TRUE(std::holds_alternative<hs::ConnectingBack>(b.f.state));
  EXPECT_EQ(b.step(), Outs{}) << "said once";

  Bench c;
  c.f.holder = kDesk;
  c.enter(hs::ConnectingBack{kDesk, std::nullopt});
  c.away_on(kLap, true);
  EXPECT_EQ(c.step(), (Outs{says(2, kLap), hands(kLap)}));
}

TEST(HeadsetFollow, AGuestThatLeavesGetsTheHeadsetLetGoBack) {
  struct Case {
    std::string name;
    HeadsetFollowState start;
    Outcome outcome;
    Outs out;
  };
  const std::vector<Case> cases = {
      {"while connecting",
       hs::ConnectingForSeat{kLap, std::nullopt},
       kDone,
       {says(12, kLap), tells(kLap, 3)}},
      {"once connected", hs::ConnectedForSeat{kLap}, kDone, {says(12, kLap), tells(kLap, 3)}},
      {"let go failed",
       hs::ConnectedForSeat{kLap},
       failed("stuck"),
       {says(8, {}, "stuck"), tells(kLap, 3, "stuck")}},
  };
  for (const Case& k : cases) {
    Bench b;
    b.c.guest = kLap;
    b.enter(k.start);
    b.c.guest = HeadsetSeat{kLap.seat, kLap.epoch + 1};  // the same seat, another move
    EXPECT_EQ(b.step(), (Outs{asks(ask::kLetGo)})) << k.name;
    EXPECT_EQ(b.answer(k.outcome), k.out) << k.name;
    EXPECT_TRUE(std::holds_alternative<hs::Idle>(b.f.state)) << k.name;
  }
}

TEST(HeadsetFollow, AnAnswerOfAnotherKindOnlyEndsTheWait) {
  Bench b;
  b.away_on(kDesk);
  ASSERT_EQ(b.step(), (Outs{asks(ask::kCheck)}));
  EXPECT_EQ(b.core.on_event(b.f, ask::kConnect, kDone, b.c), Outs{});
  EXPECT_FALSE(b.f.pending);
  EXPECT_TRUE(std::holds_alternative<hs::LettingGo>(b.f.state));
}

TEST(HeadsetFollow, ARequestNeverAnsweredTakesItsFailurePathAfterAMinute) {
  const std::string why = "the Bluetooth thread did not answer within 60 s";
  struct Case {
    std::string name;
    std::function<void(Bench&)> to;  // brings the follow to the state whose answer is lost
    Outs out;
    bool idle;
  };
  const std::vector<Case> cases = {
      {"the check", [](Bench& b) { b.step(); }, {says(7, {}, why)}, true},
      {"the let go here",
       [](Bench& b) {
         b.step();
         b.answer(kConnected);
       },
       {says(8, {}, why), asks(ask::kConnect)},
       false},
      {"the let go back",
       [](Bench& b) {
         b.home();
         b.enter(hs::ConnectedForSeat{kLap});
         b.step();
       },
       {says(8, {}, why), tells(kLap, 3, why)},
       true},
  };
  for (const Case& k : cases) {
    Bench b;
    b.away_on(kDesk);
    k.to(b);
    ASSERT_TRUE(b.f.pending) << k.name;
    EXPECT_EQ(b.f.deadline, b.c.now + 60000) << k.name;
    b.c.now += 59999;
    EXPECT_EQ(b.step(), Outs{}) << k.name;
    b.c.now += 1;
    EXPECT_EQ(b.step(), k.out) << k.name;
    EXPECT_EQ(std::holds_alternative<hs::Idle>(b.f.state), k.idle) << k.name;
  }
}

}  // namespace
}  // namespace korvaned::engine::testing::follow_test
