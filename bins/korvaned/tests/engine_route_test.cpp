#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include "kr_test/engine_fixture.hpp"
#include "route_view.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_rt::log::Level;

// A route to "desk" with keyboard and mouse taken, and the capture side's messages at hand.
struct RouteBench : GateBench {
  std::uint64_t epoch = 0;
  explicit RouteBench(kr_core::Platform desk = kr_core::Platform::Linux) {
    roster->roster.peers[0].platform = desk;
    epoch = route_by_chord();
  }
  std::uint64_t generation() const { return pointer_route(*engine)->generation; }
  void key(bool down, std::uint16_t id, std::uint64_t taken_at, std::uint64_t generation) {
    kr_input::KeyEvent k;
    k.down = down;
    k.usage_page = 7;
    k.usage_id = id;
    k.pointer_count = 2;
    k.pointer_x = -5;
    k.pointer_y = 9;
    k.generation = generation;
    k.time = taken_at;
    engine->on_capture(k);
  }
};

TEST(EngineRoute, KeysGoInOrderWithTheRouteFields) {
  LogLines logs;
  RouteBench b(kr_core::Platform::Macos);
  EXPECT_TRUE(logs.has(Level::info,
                       "keys typed here follow the system of desk (macos): [keys] "
                       "other_os = \"ctrl_cmd\""));
  b.clock->advance(70000);  // room for a key taken long ago
  const std::uint64_t now = b.clock->now_ms();
  const std::uint64_t g = b.generation();
  b.key(true, 0x46, now - 3, g);  // PrintScreen, 3 ms old
  b.key(true, 0xE0, now + 5, g);  // LeftControl, stamped ahead
  b.key(false, 0xE0, now - 70000, g);
  b.key(true, 0x04, now, g + 1);  // a press of another generation
  b.key(false, 0x46, now, g);
  ASSERT_EQ(b.link->keys.size(), 4u);
  struct Want {
    std::uint32_t seq;
    std::uint16_t usage;
    bool down;
    std::uint16_t age;
  };
  const std::vector<Want> want = {
      {1, 0x68, true, 3}, {2, 0xE3, true, 0}, {3, 0xE3, false, 65535}, {4, 0x68, false, 0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const kr_link::KeyRecord& r = b.link->keys[i].second;
    EXPECT_EQ(b.link->keys[i].first, b.host);
    EXPECT_EQ(r.epoch, static_cast<std::uint32_t>(b.epoch));
    EXPECT_EQ(r.seq, want[i].seq) << i;
    EXPECT_EQ(r.page, 7);
    EXPECT_EQ(r.usage, want[i].usage) << i;
    EXPECT_EQ(r.down, want[i].down) << i;
    EXPECT_EQ(r.waited_ms, want[i].age) << i;
    EXPECT_EQ(key_pointer(r), (KeyPointer{2, -5, 9}));
  }
}

TEST(EngineRoute, KeysOutsideARouteOrOfAnotherOneGoNowhere) {
  GateBench b;
  kr_input::KeyEvent k;
  k.down = true;
  k.usage_page = 7;
  k.usage_id = 4;
  b.engine->on_capture(k);
  EXPECT_TRUE(b.link->keys.empty());

  RouteBench r;
  // A release of an older generation than the route's is dropped too.
  r.key(false, 4, r.clock->now_ms(), r.generation() - 1);
  EXPECT_TRUE(r.link->keys.empty());
}

TEST(EngineRoute, AKeyTheLinkRefusesEndsTheRoute) {
  LogLines logs;
  RouteBench b;
  b.link->refuse_keys = kr_link::LinkError::of(kr_link::LinkError::Kind::NotConnected);
  b.key(true, 4, b.clock->now_ms(), b.generation());
  EXPECT_FALSE(pointer_route(*b.engine).has_value());
  EXPECT_EQ(b.word(), gate::GatePosition::Local);
}

TEST(EngineRoute, TheLeaseIsRenewedEvery20MsWithOneMessagePerFlag) {
  RouteBench b;
  auto& word = *b.gate_word;
  auto& cells = *b.cells;
  b.capture->clear();
  cells.renew.store(0);
  b.advance(1);
  EXPECT_EQ(word.deadline(), b.clock->now_ms() + gate::GateWord::kLeaseMs);
  EXPECT_EQ(b.capture->requests_of<capture::LeaseRenewed>().size(), 1u);
  const std::uint64_t renewed = b.clock->now_ms();
  // Within 20 ms nothing is renewed however often the step runs.
  for (int i = 0; i < 19; ++i) b.advance(1);
  EXPECT_EQ(word.deadline(), renewed + gate::GateWord::kLeaseMs);
  b.advance(1);
  EXPECT_EQ(word.deadline(), b.clock->now_ms() + gate::GateWord::kLeaseMs);
  // The flag is still up: the capture side has not taken the last message yet.
  EXPECT_EQ(b.capture->requests_of<capture::LeaseRenewed>().size(), 1u);
  cells.renew.store(0);
  b.advance(20);
  EXPECT_EQ(b.capture->requests_of<capture::LeaseRenewed>().size(), 2u);

  // At home nothing is renewed.
  b.ask(kr_api::Request::Home{});
  b.from_host(msg::Released{b.epoch});
  ASSERT_TRUE(b.engine->gate_home());
  cells.renew.store(0);
  b.capture->clear();
  b.advance(100);
  EXPECT_TRUE(b.capture->requests_of<capture::LeaseRenewed>().empty());
}

TEST(EngineRoute, AGenerationThatLeftTheRouteFor10MsEndsItOnce) {
  LogLines logs;
  const std::string line =
      "the keyboard came home without a word from capture (its notice was lost); ending the "
      "route";
  RouteBench b;
  auto& word = *b.gate_word;
  // The input thread brought input home by itself and its message was lost.
  (void)word.end(false, b.clock->now_ms());
  b.advance(1);
  b.advance(9);
  EXPECT_FALSE(b.engine->gate_home());
  EXPECT_EQ(logs.count(Level::warn, line), 0);
  b.advance(1);
  EXPECT_EQ(logs.count(Level::warn, line), 1);
  b.advance(20);
  EXPECT_EQ(logs.count(Level::warn, line), 1);
  EXPECT_FALSE(pointer_route(*b.engine).has_value());
}

TEST(EngineRoute, CaptureReportsFeedTheGateAndTheLog) {
  struct Case {
    CaptureMessage message;
    Level level;
    std::string line;
    bool route_ends;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {kr_input::LeaseExpired{true}, Level::warn,
       "korvaned stopped renewing its lease, so capture brought the keyboard home", true,
       std::nullopt},
      {kr_input::LeaseExpired{false}, Level::warn,
       "the other computer's answers stopped renewing the lease, so capture brought the keyboard "
       "home",
       true, std::nullopt},
      {kr_input::CaptureLost{"the grab broke"}, Level::warn,
       "keyboard capture stopped working: the grab broke", true,
       "keyboard capture stopped working: the grab broke"},
      {kr_input::CaptureNotice{"a key stuck"}, Level::warn, "keyboard capture: a key stuck", false,
       "keyboard capture: a key stuck"},
      {kr_input::LockedAway{}, Level::warn,
       "this computer locked its screen while its keyboard was on another computer, so the "
       "keyboard and mouse come back to it: its password is typed here, never on the other "
       "computer",
       true, std::nullopt},
  };
  for (const Case& c : cases) {
    LogLines logs;
    RouteBench b;
    b.engine->on_capture(c.message);
    EXPECT_TRUE(logs.has(c.level, c.line)) << c.line;
    EXPECT_EQ(!pointer_route(*b.engine).has_value(), c.route_ends) << c.line;
    if (c.problem) {
      EXPECT_NE(b.engine->problems().said(*c.problem), nullptr) << c.line;
    }
  }
  // The capture stop reason is kept.
  RouteBench b;
  b.engine->on_capture(kr_input::CaptureLost{"the grab broke"});
  EXPECT_EQ(capture_stop_reason(*b.engine), "the grab broke");
}

TEST(EngineRoute, ChordsSayWhatWasPressed) {
  struct Case {
    gate::Target target;
    bool routed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {gate::Target::next(), false, "the next-seat chord was pressed"},
      {gate::Target::seat(*kr_core::id::SeatName::parse("desk")), false,
       "the chord for desk was pressed"},
      {gate::Target::home(), false, "the home chord was pressed"},
      {gate::Target::panic(), false, "the panic chord was pressed with nothing to end"},
      {gate::Target::panic(), true, "the panic chord brought keyboard and mouse home"},
  };
  for (const Case& c : cases) {
    LogLines logs;
    std::optional<RouteBench> routed;
    std::optional<GateBench> home;
    GateBench* b = nullptr;
    if (c.routed) {
      b = &routed.emplace();
    } else {
      b = &home.emplace();
    }
    kr_input::ChordEvent chord;
    chord.target = c.target;
    b->engine->on_capture(chord);
    EXPECT_TRUE(logs.has(Level::info, c.line)) << c.line;
  }
}

TEST(EngineRoute, TheCaptureKeysChangeWithTheTargetsPanicChord) {
  const kr_core::chord::KeyChord desk_panic{7, 0x29, 0x0F};
  struct Case {
    std::optional<kr_core::chord::KeyChord> panic;
    std::vector<kr_core::chord::KeyChord> extra;
  };
  const std::vector<Case> cases = {
      {desk_panic, {desk_panic}},
      // A panic chord that is one of this computer's own adds nothing.
      {kr_core::chord::Bindings{}.panic, {}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    GateBench b;
    msg::Hello hello;
    hello.seat_name = "desk";
    hello.panic = c.panic;
    b.link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), b.host});
    // At home, the setup without a target's chord.
    b.advance(1);
    b.route_by_chord();
    b.advance(20);
    b.ask(kr_api::Request::Home{});
    b.from_host(msg::Released{b.last_epoch()});
    b.advance(20);
    b.advance(20);
    b.route_by_chord();
    std::vector<std::vector<kr_core::chord::KeyChord>> sent;
    for (const auto& k : b.capture->requests_of<capture::Keys>()) {
      EXPECT_EQ(k.keys.panic, kr_core::chord::Bindings{}.panic);
      sent.push_back(k.keys.also_panic);
    }
    // Sent only when it changed: each route's Take and each return home, when the target's
    // chord adds something.
    std::vector<std::vector<kr_core::chord::KeyChord>> want = {{}};
    if (!c.extra.empty()) want = {{}, c.extra, {}, c.extra};
    EXPECT_EQ(sent, want);
  }
}

TEST(EngineRoute, PointerStateGoesOutAndAgainAfterAPing) {
  RouteBench b;
  auto& cell = *b.pointer;
  kr_input::PointerSums sums(b.pointer);
  // What each step sent: 'P' a ping, 'S' a pointer state.
  auto kinds = [&] {
    std::string k;
    for (const auto& [to, sent] : b.link->datagrams) {
      EXPECT_EQ(to, b.host);
      k += std::holds_alternative<kr_link::PointerDatagram>(sent) ? 'S' : 'P';
    }
    b.link->datagrams.clear();
    return k;
  };
  sums.publish(b.generation(), 4, -2, 1, 0, b.clock->now_us());
  b.advance(1);
  // The route's first ping goes at once, the state right after it.
  ASSERT_EQ(kinds(), "PS");
  b.advance(1);
  EXPECT_EQ(kinds(), "");
  sums.publish(b.generation(), 1, 1, 0, 0, b.clock->now_us());
  b.advance(4);
  ASSERT_EQ(b.link->datagrams.size(), 1u);
  auto d = std::get<kr_link::PointerDatagram>(b.link->datagrams[0].second);
  EXPECT_EQ(d.route_stamp, static_cast<std::uint32_t>(b.epoch));
  EXPECT_EQ(d.count, 2u);
  EXPECT_EQ(d.x, 5);
  EXPECT_EQ(d.y, -1);
  EXPECT_EQ(d.wheel_v, 1);
  EXPECT_EQ(cell.consumed(), cell.seq());
  EXPECT_EQ(kinds(), "S");
  // The next ping carries the last state once more, after the ping itself.
  b.advance(250);
  auto repeated =
      b.link->datagrams.size() == 2 ? b.link->datagrams[1].second : kr_link::InputDatagram{};
  EXPECT_EQ(kinds(), "PS");
  EXPECT_EQ(std::get<kr_link::PointerDatagram>(repeated), d);
  b.advance(250);
  EXPECT_EQ(kinds(), "P");
  // Held back (returning), nothing is sent from the cell.
  b.ask(kr_api::Request::Home{});
  sums.publish(b.generation(), 1, 1, 0, 0, b.clock->now_us());
  b.advance(1);
  EXPECT_EQ(kinds().find('S'), std::string::npos);
}

}  // namespace
}  // namespace korvaned::engine::testing
