// The source end of a route, built alone with a recording context on a clock the test sets: the
// keys it forwards, what capture's reports feed the gate, the generation watch, the route's
// messages, the capture keys, and capture's start and the pointer's figures in the status.

#include <gtest/gtest.h>

#include <functional>

#include "engine/features.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "engine/route/source_route.hpp"
#include "kr_api/status.hpp"
#include "kr_rt/clock.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/log_lines.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_rt::log::Level;

// The source route on "lap", whose "desk" is paired and connected; the gate word and the sim
// capture thread are the test's.
struct SourceBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::shared_ptr<kr_rt::ManualClock> clock = std::make_shared<kr_rt::ManualClock>(1000);
  std::shared_ptr<gate::GateWord> word = gate::GateWord::make();
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::shared_ptr<sim::SimCapture> capture = std::make_shared<sim::SimCapture>(workers.first);
  std::shared_ptr<CaptureCells> cells = std::make_shared<CaptureCells>();
  std::shared_ptr<PointerCell> pointer = std::make_shared<PointerCell>();
  std::unique_ptr<route::SourceRoute> part;

  SourceBench() {
    ctx.pair(host, "desk");
    ctx.connect(host, {"input.gesture.v1"});
    route::SourceParts parts;
    parts.clock = clock;
    parts.gate_word = word;
    parts.capture = capture;
    parts.cells = cells;
    parts.pointer = pointer;
    parts.power = std::make_shared<std::atomic<std::uint8_t>>(1);
    part = std::make_unique<route::SourceRoute>(ctx, ctx, ctx, ctx, ctx, ctx, ctx.problems,
                                                std::move(parts));
  }
  // Begins a route to the host at the gate's epoch 7; the generation the gate word gave it.
  std::uint64_t begin() {
    ctx.gate_view.epoch = 7;
    auto generation = word->begin(ctx.now_ms);
    EXPECT_TRUE(generation.ok());
    part->begin(host, generation.value());
    return generation.value().value;
  }
  kr_input::KeyEvent key(std::uint64_t generation, bool down = true) const {
    kr_input::KeyEvent k;
    k.down = down;
    k.usage_page = 7;
    k.usage_id = 4;
    k.generation = generation;
    k.time = ctx.now_ms;
    return k;
  }
  template <class E>
  int fed() const {
    int n = 0;
    for (const auto& e : ctx.fed) n += std::holds_alternative<E>(e) ? 1 : 0;
    return n;
  }
};

TEST(SourceRoute, KeysOfTheRouteGenerationGoToTheTargetUnderItsEpoch) {
  SourceBench b;
  std::uint64_t generation = b.begin();
  b.part->forward_key(b.key(generation), b.ctx.now_ms);
  b.part->forward_key(b.key(generation, false), b.ctx.now_ms);
  // A key read under another generation is not the route's.
  b.part->forward_key(b.key(generation + 1), b.ctx.now_ms);
  ASSERT_EQ(b.ctx.recording->keys.size(), 2u);
  EXPECT_EQ(b.ctx.recording->keys[0].first, b.host);
  EXPECT_EQ(b.ctx.recording->keys[0].second.epoch, 7u);
  EXPECT_EQ(b.ctx.recording->keys[0].second.seq, 1u);
  EXPECT_TRUE(b.ctx.recording->keys[0].second.down);
  EXPECT_EQ(b.ctx.recording->keys[1].second.seq, 2u);
  EXPECT_FALSE(b.ctx.recording->keys[1].second.down);
  EXPECT_TRUE(b.ctx.fed.empty());
  // A key the link refuses tells the gate.
  b.ctx.recording->refuse_keys = kr_link::LinkError::of(kr_link::LinkError::Kind::NotConnected);
  b.part->forward_key(b.key(generation), b.ctx.now_ms);
  EXPECT_EQ(b.fed<gate::event::KeyNotSent>(), 1);
  // Without a route nothing goes.
  b.part->end();
  b.ctx.recording->refuse_keys.reset();
  b.part->forward_key(b.key(generation), b.ctx.now_ms);
  EXPECT_EQ(b.ctx.recording->keys.size(), 2u);
}

TEST(SourceRoute, CaptureReportsFeedTheGate) {
  struct Case {
    const char* name;
    CaptureMessage message;
    std::size_t fed_index;  // the gate event's kind; none fed: the variant's size
    bool taken;
  };
  constexpr std::size_t kNone = std::variant_size_v<gate::GateEvent>;
  const std::vector<Case> cases = {
      {"lease lapsed", kr_input::LeaseExpired{true},
       gate::GateEvent{gate::event::LeaseLapsed{}}.index(), true},
      {"early key", kr_input::EarlyKey{}, gate::GateEvent{gate::event::GuardKeyDown{}}.index(),
       true},
      {"home confirmed", kr_input::HomeConfirmed{},
       gate::GateEvent{gate::event::GuardKeysUp{}}.index(), true},
      {"capture lost", kr_input::CaptureLost{"the session ended"},
       gate::GateEvent{gate::event::CaptureStopped{"x"}}.index(), true},
      {"screen locked", kr_input::LockedAway{},
       gate::GateEvent{gate::event::ScreenLocked{}}.index(), true},
      {"notice", kr_input::CaptureNotice{"slow"}, kNone, true},
      {"edge push", kr_input::EdgePushEvent{}, kNone, false},
      {"shake", kr_input::ShakeEvent{}, kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceBench b;
    EXPECT_EQ(b.part->on_capture_report(c.message), c.taken);
    if (c.fed_index == kNone) {
      EXPECT_TRUE(b.ctx.fed.empty());
    } else {
      ASSERT_EQ(b.ctx.fed.size(), 1u);
      EXPECT_EQ(b.ctx.fed[0].index(), c.fed_index);
    }
  }
}

TEST(SourceRoute, LostCaptureIsShownAndSaidWhy) {
  LogLines logs;
  SourceBench b;
  b.cells->health.store(static_cast<std::uint8_t>(CaptureHealth::Off));
  EXPECT_TRUE(b.part->on_capture_report(kr_input::CaptureLost{"the session ended"}));
  ASSERT_EQ(b.ctx.fed.size(), 1u);
  EXPECT_EQ(std::get<gate::event::CaptureStopped>(b.ctx.fed[0]).text, "the session ended");
  EXPECT_EQ(b.part->capture_stop_reason(), "the session ended");
  const std::string text = "keyboard capture stopped working: the session ended";
  EXPECT_EQ(logs.count(Level::warn, text), 1);
  const kr_api::Said* said = b.ctx.problems.said(text);
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(*said, kr_api::Said::make("input_capture_lost").with("why", "the session ended"));
  kr_api::Status status;
  b.part->fill_status(status);
  EXPECT_EQ(status.capture, "off; the last attempt said: the session ended");
}

TEST(SourceRoute, CaptureStartFeedsTheGateAndClearsTheLastFailure) {
  SourceBench b;
  b.ctx.problems.raise("keyboard capture cannot work now: no seat",
                       kr_api::Said::make("input_capture_failed").with("why", "no seat"));
  WorkerEvent failed = worker::CaptureStarted{kr_core::Err{std::string("no seat")}};
  EXPECT_TRUE(b.part->on_worker_event(failed));
  EXPECT_EQ(b.part->capture_stop_reason(), "no seat");
  WorkerEvent started = worker::CaptureStarted{worker::CaptureStarted::Locks{true, false}};
  EXPECT_TRUE(b.part->on_worker_event(started));
  EXPECT_EQ(b.part->capture_stop_reason(), std::nullopt);
  EXPECT_EQ(b.ctx.problems.said("keyboard capture cannot work now: no seat"), nullptr);
  ASSERT_EQ(b.fed<gate::event::CaptureStarted>(), 2);
  // The move's trace shows each outcome.
  EXPECT_EQ(b.ctx.traced,
            (std::vector<std::string>{"capture could not start: no seat", "capture taken"}));
  kr_api::Status status;
  b.cells->health.store(static_cast<std::uint8_t>(CaptureHealth::Ok));
  b.part->fill_status(status);
  EXPECT_EQ(status.capture, "ok");
  // Reports of other parts are left to them.
  WorkerEvent other = worker::EdgeWatch{};
  EXPECT_FALSE(b.part->on_worker_event(other));
}

TEST(SourceRoute, AGenerationThatLeftTheRouteEndsItAfterItsGrace) {
  LogLines logs;
  SourceBench b;
  b.begin();
  // The gate word moves on without a word from capture.
  (void)b.word->end(false, b.ctx.now_ms);
  ASSERT_TRUE(b.word->begin(b.ctx.now_ms).ok());
  b.part->watch_generation(1000);
  EXPECT_EQ(b.part->deadline(), 1000u + route::kCaptureMismatchMs);
  b.part->watch_generation(1000 + route::kCaptureMismatchMs - 1);
  EXPECT_TRUE(b.ctx.fed.empty());
  b.part->watch_generation(1000 + route::kCaptureMismatchMs);
  ASSERT_EQ(b.ctx.fed.size(), 1u);
  EXPECT_EQ(std::get<gate::event::CaptureStopped>(b.ctx.fed[0]).text, "its notice was lost");
  EXPECT_EQ(logs.count(Level::warn,
                       "the keyboard came home without a word from capture (its notice was "
                       "lost); ending the route"),
            1);
}

TEST(SourceRoute, TheRouteKeysAreActivatedOnceAndLetGoAtTheSameEpoch) {
  SourceBench b;
  b.ctx.gate_view.epoch = 3;
  auto sent = [&](gate::OutMessage message) {
    return b.part->on_route_sent(gate::command::Send{std::move(message), b.host});
  };
  EXPECT_EQ(sent(gate::out::Release{3}), route::RouteKeys::Same);
  EXPECT_EQ(sent(gate::out::Activate{3, {}}), route::RouteKeys::Activated);
  EXPECT_EQ(sent(gate::out::Activate{3, {}}), route::RouteKeys::Same);
  EXPECT_EQ(sent(gate::out::Release{3}), route::RouteKeys::LetGo);
  EXPECT_EQ(sent(gate::out::Release{3}), route::RouteKeys::Same);
  // A new epoch activates again.
  b.ctx.gate_view.epoch = 4;
  EXPECT_EQ(sent(gate::out::Activate{4, {}}), route::RouteKeys::Activated);
}

TEST(SourceRoute, CaptureWatchesTheTargetsPanicChordOnceWhileAimedAtIt) {
  SourceBench b;
  b.part->update_capture_keys();
  ASSERT_EQ(b.capture->requests_of<capture::Keys>().size(), 1u);
  EXPECT_TRUE(b.capture->requests_of<capture::Keys>()[0].keys.also_panic.empty());
  const auto chord = kr_core::chord::KeyChord::parse("ctrl+alt+f12");
  ASSERT_TRUE(chord.ok());
  kr_core::msg::Hello hello;
  SeatEntry entry = SeatEntry::from_hello(hello);
  entry.panic = chord.value();
  b.ctx.seats.insert_or_assign(b.host, entry);
  gate::phase::Returning back;
  back.seat = b.host;
  b.ctx.gate_view.phase = back;
  b.part->update_capture_keys();
  b.part->update_capture_keys();
  auto sent = b.capture->requests_of<capture::Keys>();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].keys.also_panic.size(), 1u);
  EXPECT_EQ(sent[1].keys.also_panic[0], chord.value());
}

TEST(SourceRoute, TheLeaseIsRenewedEvery20MsWhileCaptureIsHeld) {
  SourceBench b;
  // At home with no guard nothing is held.
  b.part->renew_lease(1000);
  EXPECT_TRUE(b.capture->requests_of<capture::LeaseRenewed>().empty());
  EXPECT_EQ(b.part->deadline(), std::nullopt);
  b.ctx.gate_view.phase = gate::phase::Returning{};
  b.part->renew_lease(1000);
  EXPECT_EQ(b.capture->requests_of<capture::LeaseRenewed>().size(), 1u);
  EXPECT_EQ(b.part->deadline(), 1000u + route::kLeaseRenewMs);
  // Not before its time, and capture is told again only once it took the last renewal.
  b.part->renew_lease(1000 + route::kLeaseRenewMs - 1);
  b.part->renew_lease(1000 + route::kLeaseRenewMs);
  EXPECT_EQ(b.capture->requests_of<capture::LeaseRenewed>().size(), 1u);
  b.cells->renew.store(0);
  b.part->renew_lease(1000 + 2 * route::kLeaseRenewMs);
  EXPECT_EQ(b.capture->requests_of<capture::LeaseRenewed>().size(), 2u);
}

TEST(SourceRoute, ThePaceFollowsGameModeAndTheAdaptiveSetting) {
  SourceBench b;
  b.ctx.connect(b.host, {"input.pointer.fast.v1"});
  b.begin();
  struct Step {
    bool game;
    bool adaptive;
    PaceReason reason;
  };
  const std::vector<Step> steps = {{false, true, PaceReason::Measuring},
                                   {true, true, PaceReason::Game},
                                   {false, true, PaceReason::Measuring},
                                   {false, false, PaceReason::Fixed}};
  for (const Step& s : steps) {
    b.ctx.settings_view.game.mode = s.game;
    b.ctx.settings_view.game.adaptive = s.adaptive;
    b.part->watch_pace_inputs();
    EXPECT_EQ(b.part->pace_reason(), s.reason) << "game " << s.game << " adaptive " << s.adaptive;
  }
}

// A route to the host that forwards input, with figures of its own: two pointer reports 4 ms
// apart, each read 300 µs after its motion, and a ping answered after 1 ms with the host's waits
// of 150 and 600 µs.
struct FiguresBench : SourceBench {
  gate::Generation generation;
  FiguresBench() {
    generation = gate::Generation{begin()};
    gate::phase::Forwarding there;
    there.move.seat = host;
    ctx.gate_view.phase = there;
    EXPECT_TRUE(word->forward(generation, ctx.now_ms).ok());
    kr_input::PointerSums sums(pointer);
    for (int i = 0; i < 2; ++i) {
      sums.publish(generation.value, 5, 5, 0, 0, clock->now_us());
      clock->advance_us(300);
      part->send_state(ctx.now_ms);
      clock->advance_us(3'700);
    }
    part->note_ping(host, 1);
    clock->advance_us(1'000);
    part->ping_answered(host, 1, 150, 600, false);
  }
  std::optional<kr_api::PointerSent> shown() {
    kr_api::Status status;
    part->fill_status(status);
    return status.latency.pointer;
  }
};

TEST(SourceRoute, ThePointerSentIsShownWhileInputIsForwarded) {
  kr_api::PointerSent figures;
  figures.to = "desk";
  figures.every_us = 4'000;
  figures.per_second = 250;
  figures.gap = kr_api::Spread{4'000, 4'000};
  figures.wait = kr_api::Spread{300, 300};
  figures.round_trip = kr_api::Spread{1'000, 1'000};
  figures.there = kr_api::Spread{150, 600};
  figures.total_us = 300 + 1'000 / 2 + 150;
  figures.pace = kr_api::Pace::older_target;
  auto with = [&](const std::function<void(kr_api::PointerSent&)>& change) {
    kr_api::PointerSent f = figures;
    change(f);
    return f;
  };
  constexpr std::string_view kFast = "input.pointer.fast.v1";
  const std::string kGame(features::kGame);
  struct Case {
    const char* what;
    std::function<void(FiguresBench&)> setup;
    std::optional<kr_api::PointerSent> shown;
  };
  const std::vector<Case> cases = {
      {"input forwarded", [](FiguresBench&) {}, figures},
      {"the host's report 2 s old", [](FiguresBench& b) { b.clock->advance_us(2'000'000); },
       figures},
      {"the host's report older than 2 s", [](FiguresBench& b) { b.clock->advance_us(2'000'001); },
       with([](auto& f) {
         f.there.reset();
         f.total_us = 300 + 1'000 / 2;
       })},
      {"the pace being measured",
       [&](FiguresBench& b) {
         b.ctx.connect(b.host, {std::string(kFast)});
         b.part->watch_pace_inputs();
       },
       with([](auto& f) { f.pace = kr_api::Pace::measuring; })},
      {"game mode, the host takes the desk's game mode",
       [&](FiguresBench& b) {
         b.ctx.connect(b.host, {std::string(kFast), kGame});
         b.ctx.settings_view.game.mode = true;
         b.part->watch_pace_inputs();
       },
       with([](auto& f) {
         f.pace = kr_api::Pace::game;
         f.every_us = 1'000;
       })},
      {"game mode, the host's program without the desk's game mode",
       [&](FiguresBench& b) {
         b.ctx.connect(b.host, {std::string(kFast)});
         b.ctx.settings_view.game.mode = true;
         b.part->watch_pace_inputs();
       },
       with([](auto& f) {
         f.pace = kr_api::Pace::game;
         f.every_us = 1'000;
         f.slower_there = true;
       })},
      {"game mode, the host not connected",
       [](FiguresBench& b) {
         b.ctx.seats.clear();
         b.ctx.settings_view.game.mode = true;
       },
       with([](auto& f) { f.slower_there = true; })},
      {"input held back",
       [](FiguresBench& b) { EXPECT_TRUE(b.word->hold(b.generation, b.ctx.now_ms).ok()); },
       std::nullopt},
      {"input home", [](FiguresBench& b) { (void)b.word->end(false, b.ctx.now_ms); }, std::nullopt},
      {"the route's figures gone with it", [](FiguresBench& b) { b.part->end(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FiguresBench b;
    c.setup(b);
    EXPECT_EQ(b.shown(), c.shown);
  }
}

TEST(SourceRoute, TheRouteRoundTripStaysUntilTheNextRouteBegins) {
  FiguresBench b;
  const SeatId elsewhere = seat(2);
  EXPECT_EQ(b.part->link_us_to(b.host), 500u);
  EXPECT_EQ(b.part->link_us_to(elsewhere), std::nullopt);
  // Ended, the route's figures still tell the sound how far the host is.
  b.part->end();
  EXPECT_EQ(b.part->link_us_to(b.host), 500u);
  EXPECT_EQ(b.part->link_us_to(elsewhere), std::nullopt);
  // A new route starts its figures afresh: no ping of its own came back yet.
  (void)b.word->end(false, b.ctx.now_ms);
  b.begin();
  EXPECT_EQ(b.part->link_us_to(b.host), std::nullopt);
}

}  // namespace
}  // namespace korvaned::engine::testing
