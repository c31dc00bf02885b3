#include <gtest/gtest.h>

#include "engine/move_outcome.hpp"
#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_rt::log::Level;
using Request = kr_api::Request;

std::string gate_name_of(const SeatId& s) {
  return s == seat(1) ? "desk" : "other";
}

TEST(MoveOutcome, SentenceLevelAndNoticeOfEachOutcome) {
  struct Case {
    gate::RouteNote note;
    gate::MoveKeys moves;
    std::string sentence;
    Level level;
    std::string code;  // empty: no notice
    bool opens = false;
  };
  std::vector<Case> cases = {
      {gate::note::Moving{seat(1)},
       {true, true},
       "moving keyboard and mouse to desk",
       Level::info,
       "",
       true},
      {gate::note::Moving{seat(1)},
       {false, false},
       "moving the monitor to desk",
       Level::info,
       "",
       true},
      {gate::note::Arrived{{true, false, true}, seat(1)},
       {true, false},
       "the keyboard is on desk now; the mouse stays here, and the monitor switch was sent",
       Level::info,
       ""},
      {gate::note::Arrived{{false, false, true}, seat(1)},
       {false, false},
       "the monitor switch to desk was sent; keyboard and mouse stay here",
       Level::info,
       ""},
      {gate::note::Failed{gate::MoveFailed::offline(), seat(1)},
       {true, true},
       "keyboard and mouse stayed on this computer: moving them to desk was refused, that "
       "computer is not connected; is korvaned running there?",
       Level::warn,
       "switch_offline"},
      {gate::note::Failed{gate::MoveFailed::refused(7, "x"), seat(1)},
       {true, true},
       "keyboard and mouse stayed on this computer: moving them to desk was refused, it was not "
       "ready for this move; try again (x)",
       Level::warn,
       "switch_peer_refused"},
      // The other computer's words about itself name it.
      {gate::note::Failed{gate::MoveFailed::refused(6, "this computer's session is locked"),
                          seat(1)},
       {true, true},
       "keyboard and mouse stayed on this computer: moving them to desk was refused, it cannot "
       "type into its own system; see its log for the missing permission (desk's session is "
       "locked)",
       Level::warn,
       "switch_peer_cannot_type"},
      {gate::note::Failed{gate::MoveFailed::refused(5, ""), seat(1)},
       {true, true},
       "keyboard and mouse stayed on this computer: moving them to desk was refused, its own "
       "keyboard just came home after a route failed, and its keys are held back until nobody "
       "types there for a moment; try again then",
       Level::warn,
       "switch_peer_guarding"},
      {gate::note::ComingHome{std::nullopt},
       {true, true},
       "bringing keyboard and mouse home",
       Level::info,
       "",
       true},
      {gate::note::Home{gate::RouteEnded(gate::RouteEnded::Code::AsAsked)},
       {true, true},
       "keyboard and mouse are back on this computer as asked",
       Level::info,
       ""},
      {gate::note::Home{gate::RouteEnded(gate::RouteEnded::Code::PeerRestarted, seat(1))},
       {true, true},
       "keyboard and mouse are back on this computer because desk's Korvane restarted",
       Level::warn,
       "input_back_peer_restarted"},
      {gate::note::Home{gate::RouteEnded(gate::RouteEnded::Code::KeyNotSent, "full")},
       {true, true},
       "keyboard and mouse are back on this computer because a key could not be sent to the "
       "other computer: full",
       Level::warn,
       "input_back_key_not_sent"},
      {gate::note::Reconnecting{seat(1)},
       {true, true},
       "desk stopped answering while it shows the picture: keys wait up to 5 seconds for it, then "
       "come home",
       Level::warn,
       "switch_reconnecting"},
      {gate::note::CalledOff{seat(1)},
       {true, true},
       "moving keyboard and mouse to desk was called off before they left: they are here",
       Level::info,
       "switch_called_off"},
  };
  for (const Case& c : cases) {
    OutcomeWords w = outcome_words(c.note, c.moves, gate_name_of);
    EXPECT_EQ(w.sentence, c.sentence);
    EXPECT_EQ(w.level, c.level) << c.sentence;
    EXPECT_EQ(w.said ? w.said->code : "", c.code) << c.sentence;
    EXPECT_EQ(w.opens_trace, c.opens) << c.sentence;
  }
  // The words of a notice name the seat, and the capture error for a failed capture.
  OutcomeWords w = outcome_words(
      gate::note::Failed{gate::MoveFailed::capture_failed("no device"), seat(1)}, {}, gate_name_of);
  ASSERT_TRUE(w.said);
  EXPECT_EQ(w.said->args.at("seat"), "desk");
  EXPECT_EQ(w.said->args.at("why"), "no device");
}

TEST(EngineGate, AMoveGoesThereAndComesHomeOnRequest) {
  LogLines logs;
  GateBench b;
  auto move = b.ask(Request::Move{"desk", std::nullopt});
  b.deliver();  // every key is up
  ASSERT_EQ(b.link->sent_of<msg::Prepare>().size(), 1u);
  std::uint64_t epoch = b.last_epoch();
  b.from_host(msg::Ready{epoch});
  EXPECT_EQ(b.word(), gate::GatePosition::Hold);
  ASSERT_EQ(b.capture->requests_of<capture::Take>().size(), 1u);
  b.deliver();  // capture started
  ASSERT_EQ(b.link->sent_of<msg::Activate>().size(), 1u);
  EXPECT_FALSE(move.try_recv().ok());
  b.clock->advance(40);
  b.from_host(msg::Active{epoch});
  EXPECT_EQ(answer_text(move.try_recv().value()), "done: keyboard and mouse are on desk now");
  EXPECT_EQ(b.word(), gate::GatePosition::Remote);
  EXPECT_TRUE(logs.has(Level::info, "keyboard and mouse are on desk now (40 ms)"));
  EXPECT_TRUE(logs.has(Level::info,
                       "  +0 ms taking keyboard and mouse; the pointer as raw mouse "
                       "counts, for the other's own curve (moving keyboard and "
                       "mouse to desk)"));

  // Asking again for the same computer moves nothing.
  auto again = b.ask(Request::Move{"desk", std::nullopt});
  EXPECT_EQ(answer_text(again.try_recv().value()),
            "done: what this switch moves is on desk already");

  auto home = b.ask(Request::Home{});
  ASSERT_EQ(b.link->sent_of<msg::Release>().size(), 1u);
  EXPECT_FALSE(home.try_recv().ok());
  b.from_host(msg::Released{epoch});
  EXPECT_EQ(answer_text(home.try_recv().value()),
            "done: keyboard and mouse are back on this computer as asked");
  EXPECT_EQ(b.word(), gate::GatePosition::Local);
  EXPECT_TRUE(b.engine->gate_home());
}

TEST(EngineGate, FailedMovesAnswerWithSentenceAndNotice) {
  struct Case {
    std::string name;
    std::function<void(GateBench&)> act;  // after the request
    std::string answer;
  };
  std::vector<Case> cases = {
      {"refused",
       [](GateBench& b) {
         b.from_host(msg::Refusal{b.last_epoch(), msg::RefusalReason::Busy, ""});
       },
       "failed: keyboard and mouse stayed on this computer: moving them to desk was refused, it is "
       "busy with another move; try again [switch_peer_busy]"},
      {"no answer to Prepare", [](GateBench& b) { b.advance(1000); },
       "failed: keyboard and mouse stayed on this computer: moving them to desk was refused, that "
       "computer did not answer in time; check its log [switch_no_answer]"},
      {"capture fails",
       [](GateBench& b) {
         b.capture->take_outcome = kr_core::Err{std::string("no seat")};
         b.from_host(msg::Ready{b.last_epoch()});
         b.deliver();
       },
       "failed: keyboard and mouse stayed on this computer: moving them to desk was refused, this "
       "computer could not capture its keyboard: no seat [switch_no_capture]"},
      {"the target gives up",
       [](GateBench& b) {
         b.from_host(msg::Ready{b.last_epoch()});
         b.deliver();
         b.from_host(msg::Abort{b.last_epoch(), msg::AbortReason::Locked});
       },
       "failed: keyboard and mouse stayed on this computer: moving them to desk was refused, that "
       "computer shows its lock screen or a prompt where no program can type [switch_given_up]"},
      {"no Active in time",
       [](GateBench& b) {
         b.from_host(msg::Ready{b.last_epoch()});
         b.deliver();
         for (int i = 0; i < 10; ++i) b.advance(250);
       },
       "failed: keyboard and mouse stayed on this computer: moving them to desk was refused, that "
       "computer did not answer in time; check its log [switch_no_answer]"},
  };
  for (Case& c : cases) {
    GateBench b;
    auto move = b.ask(Request::Move{"desk", std::nullopt});
    b.deliver();
    c.act(b);
    auto got = move.try_recv();
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(answer_text(got.value()), c.answer) << c.name;
    EXPECT_TRUE(b.engine->gate_home()) << c.name;
    EXPECT_EQ(b.word(), gate::GatePosition::Local) << c.name;
  }
}

TEST(EngineGate, MoveRequestsThatNeverReachTheGate) {
  EngineBench b;  // desk is paired, not connected
  struct Case {
    Request::Move move;
    std::string answer;
  };
  std::vector<Case> cases = {
      {{"desk", std::nullopt},
       "failed: desk is not connected now: is korvaned running there, on this network? "
       "[switch_offline]"},
      {{"laptop", std::nullopt},
       "failed: no paired computer is called laptop: run `korvane peers` for the names "
       "[peer_unknown]"},
      {{"desk", kr_api::Travel{false, false, false, false, false}},
       "failed: nothing is chosen to move: turn on the keyboard, the mouse, sound or the monitor "
       "[switch_nothing_chosen]"},
      {{"desk", kr_api::Travel{false, false, true, false, true}},
       "failed: desk is not connected now: is korvaned running there, on this network? "
       "[switch_offline]"},
  };
  for (Case& c : cases) {
    auto answer = b.ask(Request{c.move});
    auto got = answer.try_recv();
    ASSERT_TRUE(got.ok()) << c.move.to;
    EXPECT_EQ(answer_text(got.value()), c.answer);
  }
  EXPECT_TRUE(b.link->sent.empty());
}

TEST(EngineGate, ASilentTargetEndsTheRoute) {
  LogLines logs;
  GateBench b;
  b.route_by_chord();
  ASSERT_EQ(b.word(), gate::GatePosition::Remote);
  b.advance(1250);
  EXPECT_EQ(b.word(), gate::GatePosition::Remote);
  // 1300 ms without an answer: without a switched monitor the route ends at once.
  b.advance(50);
  EXPECT_TRUE(b.engine->gate_home());
  EXPECT_EQ(b.word(), gate::GatePosition::Local);
  EXPECT_TRUE(logs.has(Level::warn,
                       "keyboard and mouse are back on this computer because the other computer "
                       "stopped answering"));
  const kr_api::Said* said = b.engine->problems().said(
      "keyboard and mouse are back on this computer because the other computer stopped "
      "answering");
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->code, "input_back_link_lost");
}

TEST(EngineGate, PingsEvery250MsAndTheirAnswersHoldTheRoute) {
  GateBench b;
  std::uint64_t epoch = b.route_by_chord();
  for (int i = 0; i < 12; ++i) {
    b.link->datagrams.clear();
    b.advance(250);
    ASSERT_EQ(b.link->datagrams.size(), 1u) << i;
    auto ping = std::get<kr_link::OtherDatagram>(b.link->datagrams[0].second);
    EXPECT_FALSE(ping.flag);
    EXPECT_EQ(ping.word_a, static_cast<std::uint32_t>(epoch));
    kr_link::OtherDatagram reply = ping;
    reply.flag = true;
    reply.first = 2;
    b.link_event(kr_link::event::Datagram{b.host, reply, std::chrono::steady_clock::now()});
    // The answer also holds the input side's lease on the route's answers.
    EXPECT_EQ(b.gate_word->answer_deadline(), b.clock->now_ms() + gate::GateWord::kAnswerLeaseMs);
  }
  EXPECT_EQ(b.word(), gate::GatePosition::Remote);
  // An answer of another route's epoch holds nothing.
  for (int i = 0; i < 6; ++i) {
    b.advance(250);
    kr_link::OtherDatagram stale;
    stale.flag = true;
    stale.first = 2;
    stale.word_a = static_cast<std::uint32_t>(epoch + 1);
    b.link_event(kr_link::event::Datagram{b.host, stale, std::chrono::steady_clock::now()});
  }
  EXPECT_TRUE(b.engine->gate_home());
}

TEST(EngineGate, RoutesEndWithTheirReasonAndNotice) {
  struct Case {
    CaptureMessage message;
    std::string sentence;
    std::string code;
  };
  std::vector<Case> cases = {
      {kr_input::CaptureLost{"the X server went away"},
       "keyboard and mouse are back on this computer because keyboard capture stopped: the X "
       "server went away",
       "input_back_capture_lost"},
      {kr_input::LeaseExpired{},
       "keyboard and mouse are back on this computer because korvaned "
       "stalled; its log may say why",
       "input_back_lapsed"},
      {kr_input::LockedAway{},
       "keyboard and mouse are back on this computer because this computer locked its screen: "
       "what is typed now goes to its lock screen, never to the other computer",
       "input_back_screen_locked"},
  };
  for (Case& c : cases) {
    LogLines logs;
    GateBench b;
    b.route_by_chord();
    ASSERT_EQ(b.word(), gate::GatePosition::Remote) << c.sentence;
    b.engine->on_capture(c.message);
    ASSERT_TRUE(b.engine->gate_home()) << c.sentence;
    EXPECT_EQ(b.word(), gate::GatePosition::Local);
    const kr_api::Said* said = b.engine->problems().said(c.sentence);
    ASSERT_NE(said, nullptr) << c.sentence;
    EXPECT_EQ(said->code, c.code);
    EXPECT_EQ(b.link->sent_of<msg::Release>().size(), 1u) << c.sentence;
    EXPECT_TRUE(logs.has(Level::warn, c.sentence)) << c.sentence;
    const auto& texts = b.engine->problems().texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.sentence), texts.end());
  }
}

// Going to sleep, or waking from a sleep, ends a route standing: keyboard and mouse come home
// with the reason said, before the sleep is acknowledged.
TEST(EngineGate, SleepAndWakingEndARouteStanding) {
  struct Case {
    bool woke;
    std::string sentence;
    std::string code;
  };
  const std::vector<Case> cases = {
      {false,
       "keyboard and mouse are back on this computer because this computer is going to sleep",
       "input_back_asleep"},
      {true, "keyboard and mouse are back on this computer because this computer slept",
       "input_back_slept"},
  };
  for (const Case& c : cases) {
    LogLines logs;
    GateBench b;
    b.route_by_chord();
    ASSERT_EQ(b.word(), gate::GatePosition::Remote) << c.sentence;
    auto ack = kr_rt::make_oneshot<kr_core::Unit>();
    if (c.woke) {
      b.engine->on_daemon_event(power::Woke{});
    } else {
      b.engine->on_daemon_event(power::Sleep{std::move(ack.first)});
    }
    ASSERT_TRUE(b.engine->gate_home()) << c.sentence;
    EXPECT_EQ(b.word(), gate::GatePosition::Local) << c.sentence;
    EXPECT_EQ(b.link->sent_of<msg::Release>().size(), 1u) << c.sentence;
    const kr_api::Said* said = b.engine->problems().said(c.sentence);
    ASSERT_NE(said, nullptr) << c.sentence;
    EXPECT_EQ(said->code, c.code);
  }
}

// A peer that does not know a message this computer sent says so; only a warning follows.
TEST(EngineGate, APeerThatDoesNotKnowAMessageIsWarnedOf) {
  LogLines logs;
  GateBench b;
  b.link->sent.clear();
  b.from_host(msg::Unsupported{34});
  EXPECT_EQ(
      logs.count(Level::warn, "desk does not know message 34: update korvane on both computers"),
      1);
  EXPECT_TRUE(b.link->sent.empty());
  EXPECT_TRUE(b.engine->gate_home());
}

// Another computer asking to move its keyboard and mouse here: refused while this computer's own
// keys are held back after its route; a way back through an input the monitor setup here does not
// know is warned of and the move goes on.
TEST(EngineGate, APrepareFromAPeerIsWeighedAgainstThisComputersOwnKeys) {
  struct Case {
    std::string what;
    bool held_back;
    std::optional<std::uint8_t> home_code;
    std::optional<msg::RefusalReason> refused;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"at home", false, std::nullopt, std::nullopt, std::nullopt},
      {"keys held back after a route", true, std::nullopt, msg::RefusalReason::KeysHeldBack,
       std::nullopt},
      {"a way back through an unknown input", false, 15, std::nullopt,
       "desk asked this computer to bring the picture back with input 15, which the monitor "
       "config here does not know; it will not be written. Give desk that input in Settings, "
       "Monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines logs;
    GateBench b;
    if (c.held_back) {
      b.route_by_chord();
      // The lease lapses: keyboard and mouse come home and their keys are held back a while.
      b.engine->feed_gate(gate::event::LeaseLapsed{});
      ASSERT_TRUE(b.engine->gate_home());
      ASSERT_TRUE(b.engine->gate().guard_release.has_value());
    }
    b.link->sent.clear();
    msg::Prepare p;
    p.epoch = 77;
    p.home_code = c.home_code;
    b.from_host(p);
    EXPECT_TRUE(logs.has(Level::info, "desk asks to move its keyboard and mouse here"));
    const auto refusals = b.link->sent_of<msg::Refusal>();
    if (c.refused) {
      ASSERT_EQ(refusals.size(), 1u);
      EXPECT_EQ(refusals[0].reason, *c.refused);
      EXPECT_TRUE(b.link->sent_of<msg::Ready>().empty());
    } else {
      EXPECT_TRUE(refusals.empty());
      EXPECT_EQ(b.link->sent_of<msg::Ready>().size(), 1u);
    }
    if (c.warning) {
      EXPECT_EQ(logs.count(Level::warn, *c.warning), 1);
    }
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
