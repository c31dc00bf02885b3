#include <gtest/gtest.h>

#include "kr_input/pointer_share.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"
#include "route_view.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;

constexpr std::string_view kSteadyLine =
    "the pointer goes to desk up to 1000 times a second: the link to it is steady and neither "
    "computer is on battery";

// A route to "desk", which takes the fast pointer and answers pings as a computer on mains.
struct PaceBench : GateBench {
  std::uint64_t epoch = 0;
  explicit PaceBench(bool adaptive = true)
      : GateBench({"input.pointer.fast.v1"}, [adaptive](EngineParts& parts, kr_store::Grants&) {
          parts.settings.game.adaptive = adaptive;
        }) {
    epoch = route_by_chord();
  }

  std::optional<kr_link::OtherDatagram> last_ping() const {
    for (auto it = link->datagrams.rbegin(); it != link->datagrams.rend(); ++it) {
      if (const auto* o = std::get_if<kr_link::OtherDatagram>(&it->second)) return *o;
    }
    return std::nullopt;
  }
  // Answers the last ping `rtt_us` after it left.
  void answer_last_ping(std::uint64_t rtt_us) {
    auto ping = last_ping();
    ASSERT_TRUE(ping);
    kr_link::OtherDatagram reply = *ping;
    reply.flag = true;
    reply.yes_no = false;
    reply.first = 2;
    reply.word_a = static_cast<std::uint32_t>(epoch);
    clock->advance_us(rtt_us);
    link_event(kr_link::event::Datagram{host, reply, std::chrono::steady_clock::now()});
  }
};

TEST(EnginePace, SteadyAtThePingAfterTheEighthRoundTripWithOneLine) {
  LogLines logs;
  PaceBench b;
  b.advance(1);  // the route's first ping
  for (int i = 0; i < 8; ++i) {
    b.answer_last_ping(500);
    EXPECT_EQ(pace_reason(*b.engine), PaceReason::Measuring) << "after round trip " << i + 1;
    b.advance(250);
  }
  EXPECT_EQ(pace_reason(*b.engine), PaceReason::Steady);
  EXPECT_EQ(logs.count(Level::info, kSteadyLine), 1);
  // A steady link stays steady while its pings keep coming back in time.
  for (int i = 0; i < 4; ++i) {
    b.answer_last_ping(500);
    b.advance(250);
  }
  EXPECT_EQ(pace_reason(*b.engine), PaceReason::Steady);
  EXPECT_EQ(logs.count(Level::info, kSteadyLine), 1);
}

TEST(EnginePace, GameModeSendsAtTheFastPaceWhileItIsOn) {
  LogLines logs;
  PaceBench b;
  b.advance(1);
  EXPECT_EQ(pace_reason(*b.engine), PaceReason::Measuring);
  (void)b.ask(kr_api::Request::Game{true});
  b.advance(1);
  EXPECT_EQ(pace_reason(*b.engine), PaceReason::Game);
  (void)b.ask(kr_api::Request::Game{false});
  b.advance(1);
  EXPECT_EQ(pace_reason(*b.engine), PaceReason::Measuring);
}

TEST(EnginePace, WithoutTheAdaptivePaceTheRouteSendsAtTheFixedPace) {
  PaceBench b(false);
  b.advance(1);
  EXPECT_EQ(pace_reason(*b.engine), PaceReason::Fixed);
}

TEST(EnginePace, TheRouteSumsUpItsFiguresWhenItEnds) {
  LogLines logs;
  PaceBench b;
  kr_input::PointerSums sums(b.pointer);
  sums.publish(pointer_route(*b.engine)->generation, 4, -2, 0, 0, b.clock->now_us());
  b.advance(1);
  b.answer_last_ping(700);
  auto home = b.ask(kr_api::Request::Home{});
  EXPECT_FALSE(logs.has(Level::info, "the pointer went to desk")) << "not before the route ends";
  b.from_host(msg::Released{b.epoch});
  ASSERT_TRUE(b.engine->gate_home());
  EXPECT_FALSE(pointer_route(*b.engine));
  EXPECT_TRUE(logs.has(Level::info,
                       "the pointer went to desk in 1 reports over 0 s, at most one every 4.0 ms; "
                       "while the mouse moved, one left every not measured; motion waited "));
}

TEST(EnginePace, AGuestsPointerIsMeasuredAnsweredAndSummedUp) {
  LogLines logs;
  GateBench b;
  b.guest_route(5);
  kr_link::PointerDatagram d;
  d.route_stamp = 5;
  d.count = 1;
  d.x = 3;
  const auto read_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(3);
  b.link_event(kr_link::event::Datagram{b.host, d, read_at});

  // The host's ping: the answer carries the waits measured here and this computer's power.
  kr_link::OtherDatagram ping;
  ping.wide = 7;
  ping.word_a = 5;
  b.link->datagrams.clear();
  b.link_event(kr_link::event::Datagram{b.host, ping, std::chrono::steady_clock::now()});
  ASSERT_EQ(b.link->datagrams.size(), 1u);
  const auto reply = std::get<kr_link::OtherDatagram>(b.link->datagrams[0].second);
  EXPECT_TRUE(reply.flag);
  EXPECT_EQ(reply.yes_no, std::optional<bool>(false));
  const std::uint32_t median = reply.word_b & 0xffff;
  const std::uint32_t p99 = reply.word_b >> 16;
  EXPECT_GE(median, 3'000u);
  EXPECT_EQ(median, p99) << "one sample";

  // Another asker hears no figures of this guest.
  b.link->datagrams.clear();
  b.link_event(kr_link::event::Datagram{seat(3), ping, std::chrono::steady_clock::now()});
  ASSERT_EQ(b.link->datagrams.size(), 1u);
  EXPECT_EQ(std::get<kr_link::OtherDatagram>(b.link->datagrams[0].second).word_b, 0u);

  // The guest route ends: the next step sums its pointer up once.
  b.link_event(kr_link::event::Message{b.host, msg::Abort{5, msg::AbortReason::Cancelled}});
  b.advance(1);
  EXPECT_TRUE(logs.has(Level::info,
                       "desk's pointer came in 1 reports over 0 s; while its mouse "
                       "moved, one arrived every not measured; each was injected "));
}

TEST(EnginePace, TheStatusShowsThePointerSentWhileTheRouteForwardsIt) {
  PaceBench b;
  ASSERT_EQ(b.word(), kr_core::gate::GatePosition::Remote);
  kr_input::PointerSums sums(b.pointer);
  sums.publish(pointer_route(*b.engine)->generation, 4, -2, 0, 0, b.clock->now_us());
  b.advance(1);  // the report leaves 1 ms after the motion, with the route's first ping
  b.answer_last_ping(700);
  kr_api::PointerSent shown;
  shown.to = "desk";
  shown.every_us = 4'000;
  shown.wait = kr_api::Spread{1'000, 1'000};
  shown.round_trip = kr_api::Spread{700, 700};
  shown.total_us = 1'000 + 700 / 2;
  shown.pace = kr_api::Pace::measuring;
  EXPECT_EQ(b.engine->status().latency.pointer, shown);

  // Home again: nothing is sent, so nothing is shown.
  (void)b.ask(kr_api::Request::Home{});
  b.from_host(msg::Released{b.epoch});
  ASSERT_TRUE(b.engine->gate_home());
  EXPECT_EQ(b.engine->status().latency.pointer, std::nullopt);
}

TEST(EnginePace, TheStatusShowsAGuestsPointerOfItsOwnRouteOnly) {
  GateBench b;
  b.guest_route(5);
  auto report = [&](std::uint32_t count) {
    kr_link::PointerDatagram d;
    d.route_stamp = 5;
    d.count = count;
    d.x = static_cast<std::int32_t>(count);
    b.link_event(kr_link::event::Datagram{
        b.host, d, std::chrono::steady_clock::now() - std::chrono::milliseconds(3)});
  };
  report(1);
  b.clock->advance_us(2'000);
  report(2);
  const auto here = b.engine->status().latency.pointer_here;
  ASSERT_TRUE(here);
  EXPECT_EQ(here->from, "desk");
  EXPECT_EQ(here->gap, (kr_api::Spread{2'000, 2'000}));
  EXPECT_EQ(here->per_second, 500u);
  ASSERT_TRUE(here->wait);
  EXPECT_GE(here->wait->p50_us, 3'000u);

  // The host's next route, before the engine's step summed up the last one: not its figures.
  b.from_host(msg::Abort{5, msg::AbortReason::Cancelled});
  EXPECT_EQ(b.engine->status().latency.pointer_here, std::nullopt);
  b.guest_route(6);
  ASSERT_NE(b.engine->guest_route().state, guest::RouteState::Vacant);
  EXPECT_EQ(b.engine->status().latency.pointer_here, std::nullopt);
}

}  // namespace
}  // namespace korvaned::engine::testing
