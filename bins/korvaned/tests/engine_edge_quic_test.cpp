// Crossing at screen edges with three engines on real links on 127.0.0.1. The desk plane holds
// desk, study and den in a row; study touches desk's right side and den's left side, and a portal
// joins desk's left edge to den's right edge. Study's keyboard and mouse cross into desk at the
// edge, and desk's edges lead back to study or on through the portal to den.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

#include "engine/edge/push_out.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/running_engine.hpp"
#include "watched_ports.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
namespace layout = kr_core::layout;
using kr_core::id::SeatName;

layout::Display display(std::uint32_t id, std::int32_t x) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  return d;
}

// Whether `injector` was asked to put the pointer at x, y.
bool placed_at(const sim::SimInjector& injector, std::int32_t x, std::int32_t y) {
  const auto& calls = injector.calls();
  return std::any_of(calls.begin(), calls.end(), [&](const sim::SimInjector::Call& c) {
    return c.op == sim::SimInjector::Call::Op::Place && c.x == x && c.y == y;
  });
}

// One computer of the three: its link, its engine on its own displays and its watched ports.
struct EdgeComputer {
  LoopbackComputer computer;
  std::vector<layout::Display> displays;
  std::shared_ptr<WatchedInjector> injector = std::make_shared<WatchedInjector>();
  std::shared_ptr<WatchedCapture> capture;
  std::unique_ptr<RunningEngine> engine;

  EdgeComputer(std::string name, std::vector<layout::Display> shown)
      : computer(std::move(name)), displays(std::move(shown)) {}

  void run(const std::function<void(kr_store::settings::LayoutSettings&)>& place = {}) {
    engine = std::make_unique<RunningEngine>(computer, injector, [&](EngineParts& parts) {
      parts.own_name = computer.name;
      if (place) place(parts.settings.layout);
      capture = std::make_shared<WatchedCapture>(*parts.worker_tx);
      parts.capture = capture;
      (void)parts.worker_tx->try_send(
          worker::DisplayList{worker::DisplayList::Displays{displays, false}});
    });
  }
};

struct ThreeComputers : ::testing::Test {
  asio::thread_pool pool{3};
  EdgeComputer den{"den", {display(1, 0)}};
  EdgeComputer desk{"desk", {display(1, 0), display(2, 1920)}};
  EdgeComputer study{"study", {display(1, 0)}};

  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    for (EdgeComputer* c : {&den, &desk}) {
      c->computer.pair_with(study.computer, std::nullopt);
      ASSERT_TRUE(c->computer.start(pool.get_executor())) << c->computer.start_error;
      study.computer.pair_with(c->computer, c->computer.link->listen_addr()->port());
      c->run();
    }
    ASSERT_TRUE(study.computer.start(pool.get_executor())) << study.computer.start_error;
    // 1920 pixels without a physical size span 5080 tenths of a millimetre.
    study.run([](kr_store::settings::LayoutSettings& l) {
      l.seats[*SeatName::parse("den")] = {20320, 0};
      l.seats[*SeatName::parse("desk")] = {5080, 0};
      l.seats[*SeatName::parse("study")] = {15240, 0};
      l.portals.push_back(kr_store::settings::Portal{
          {*SeatName::parse("desk"), 1, layout::Side::left, std::nullopt, {}},
          {*SeatName::parse("den"), 1, layout::Side::right, std::nullopt, {}}});
    });
  }
  void TearDown() override {
    for (EdgeComputer* c : {&study, &desk, &den}) {
      if (c->engine) c->engine->stop();
    }
    for (EdgeComputer* c : {&study, &desk, &den}) {
      if (c->computer.link) c->computer.link->shutdown();
    }
    pool.join();
  }

  // Study's pointer pushed past its left edge at pixel row 540: input moves to desk.
  void push_into_desk() {
    // Once study knows both other computers' displays, its watch has a way out on each side.
    auto both_sides = [](const kr_input::EdgeWatchRecord& w) {
      auto on = [&](layout::Side side) {
        return std::any_of(w.portals.begin(), w.portals.end(), [&](const auto& p) {
          return p.side == static_cast<std::uint8_t>(side);
        });
      };
      return on(layout::Side::left) && on(layout::Side::right);
    };
    ASSERT_TRUE(study.capture->wait_until([&](const sim::SimCapture& c) {
      auto w = c.requests_of<capture::WatchEdges>();
      return !w.empty() && both_sides(w.back().watch);
    }));
    const auto watch = study.capture->requests_of<capture::WatchEdges>().back().watch;
    std::uint64_t row = 0;
    while (watch.portals[row].side != static_cast<std::uint8_t>(layout::Side::left)) ++row;
    ASSERT_TRUE(study.engine->capture(kr_input::EdgePushEvent{watch.watch_id, 540, row, 0}));
    ASSERT_TRUE(study.engine->word_reaches(gate::GatePosition::Remote));
    // Desk puts the pointer 2 pixels inside its right display's right edge. It does so only for
    // an edge route that came before the route's activation.
    ASSERT_TRUE(desk.injector->wait_until(
        [](const sim::SimInjector& i) { return placed_at(i, 3837, 540); }));
  }
  // Study's mouse moves by `dx` a step until `done` holds, desk's pointer standing at `edge_x`:
  // after the quiet time following its arrival, the moves push it on past that edge.
  template <class P>
  bool push_desk_pointer(std::int32_t edge_x, std::int32_t dx, P done) {
    // The pointer came in at study's side and lies still for longer than the arrival grace: the
    // placing was seen after it happened, so this wait is at least that long on desk's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(edge::kArrivalGraceMs + 100));
    desk.injector->put(PointerAt{edge_x, 540});
    const std::uint64_t generation = study.engine->word->load().generation.value;
    kr_input::PointerSums sums(study.engine->pointer);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      sums.publish(generation, dx, 0, 0, 0, study.engine->clock->now_us());
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
};

TEST_F(ThreeComputers, PushedBackOutOfDeskStudyGetsItsInputAndPointerBack) {
  push_into_desk();
  // Desk's right edge is the way back: study ends the route and puts its pointer back 2 pixels
  // inside its left edge, at the row it left by.
  ASSERT_TRUE(push_desk_pointer(
      3839, 30, [&] { return !study.capture->requests_of<capture::PutBack>().empty(); }));
  const auto put = study.capture->requests_of<capture::PutBack>();
  ASSERT_EQ(put.size(), 1U);
  EXPECT_EQ(put[0].x, 2);
  EXPECT_EQ(put[0].y, 540);
  EXPECT_TRUE(study.engine->word_reaches(gate::GatePosition::Local));
}

TEST_F(ThreeComputers, PushedOutOfDeskThroughThePortalInputCrossesOnToDen) {
  push_into_desk();
  const std::uint64_t at_desk = study.engine->word->load().generation.value;
  // Desk's left edge leads through the portal into den's right edge.
  ASSERT_TRUE(push_desk_pointer(0, -30, [&] {
    return den.injector->locked([&] { return placed_at(den.injector->sim(), 1917, 540); });
  }));
  // Den activated the route; study's gate settles on it as a new route, without going home.
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!(study.engine->word->load().kind == gate::GatePosition::Remote &&
           study.engine->word->load().generation.value != at_desk) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(study.engine->word->load().kind, gate::GatePosition::Remote);
  EXPECT_NE(study.engine->word->load().generation.value, at_desk);
  EXPECT_TRUE(study.capture->requests_of<capture::PutBack>().empty());
}

}  // namespace
}  // namespace korvaned::engine::testing
