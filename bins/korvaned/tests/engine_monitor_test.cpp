// The shared monitor inside the whole engine: the moves that write it, the status and the
// layout that show it, the reads the engine's step asks for and the route pings along a move.

#include <gtest/gtest.h>

#include <functional>

#include "desk_monitor.hpp"
#include "engine/ports/sim/sim_panel.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_rt::log::Level;

// An engine with a shared monitor (this computer on input 15, "desk" on 17) behind a sim
// monitor thread that reports to the engine's worker queue.
struct MonitorBench : GateBench {
  std::shared_ptr<sim::SimPanel> panel;

  explicit MonitorBench(SharedMonitor monitor = desk_monitor())
      : MonitorBench(std::make_shared<std::shared_ptr<sim::SimPanel>>(), std::move(monitor)) {}
  // The panel reports to the bench's worker queue and is handed to the engine as it is made.
  MonitorBench(std::shared_ptr<std::shared_ptr<sim::SimPanel>> made, SharedMonitor monitor)
      : GateBench({},
                  [made, monitor](EngineParts& parts, kr_store::Grants&) {
                    *made = std::make_shared<sim::SimPanel>(*parts.worker_tx);
                    parts.panel = *made;
                    parts.monitor = monitor;
                  }),
        panel(*made) {}
  // Who the layout says the monitor shows.
  std::optional<std::string> owner() {
    auto got = ask(kr_api::Request::Layout{}).try_recv();
    EXPECT_TRUE(got.ok());
    if (!got.ok()) return std::nullopt;
    return std::get<kr_api::LayoutView>(got.value().value).owner;
  }
  std::size_t reads() const { return reads_asked(*panel); }
  // A move to desk whose monitor this computer writes.
  void move_with_monitor() {
    gate::Move m;
    m.seat = host;
    m.settle = gate::SettleTime{1, 0};
    m.monitor_mode = 0;
    m.monitor_input = kOwnInput;
    m.target_input = kDeskInput;
    engine->feed_gate(gate::event::Move{m});
    deliver();
    from_host(msg::Ready{last_epoch()});
    deliver();
  }
};

TEST(EngineMonitor, AMoveWhoseWriteAnswers0SettlesAndActivates) {
  LogLines logs;
  MonitorBench b;
  b.move_with_monitor();
  ASSERT_TRUE(std::holds_alternative<gate::phase::WritingMonitor>(b.engine->gate().phase));
  ASSERT_EQ(b.panel->unanswered_writes(), 1u);
  EXPECT_EQ(b.panel->pending.load(), 1u);
  EXPECT_EQ(std::get<panel::Write>(b.panel->asked.back()).code, kDeskInput);
  // No answer: the write stays in flight and the move waits.
  b.advance(100);
  EXPECT_TRUE(std::holds_alternative<gate::phase::WritingMonitor>(b.engine->gate().phase));

  ASSERT_TRUE(b.panel->answer_write(0, 5));
  b.deliver();
  EXPECT_EQ(b.panel->pending.load(), 0u);
  EXPECT_TRUE(logs.has(Level::warn, "monitor input 17 of unknown outcome in 5 ms"));
  ASSERT_TRUE(std::holds_alternative<gate::phase::Settling>(b.engine->gate().phase));
  EXPECT_TRUE(b.link->sent_of<msg::Activate>().empty());
  b.advance(kSettleMs);
  EXPECT_EQ(b.link->sent_of<msg::Activate>().size(), 1u);
  b.from_host(msg::Active{b.last_epoch()});
  EXPECT_TRUE(std::holds_alternative<gate::phase::Forwarding>(b.engine->gate().phase));
}

TEST(EngineMonitor, AMoveWhoseWriteFailsGoesNowhere) {
  MonitorBench b;
  b.move_with_monitor();
  ASSERT_TRUE(b.panel->answer_write(2, 5, "no reply"));
  b.deliver();
  EXPECT_TRUE(b.engine->gate_home());
  EXPECT_TRUE(b.link->sent_of<msg::Activate>().empty());
}

TEST(EngineMonitor, StatusShowsWhoHasTheMonitorFromItsSwitchToTheReturn) {
  MonitorBench b;
  auto monitor = [&] {
    auto got = b.ask(kr_api::Request::Status{}).try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? std::get<kr_api::Status>(got.value().value).devices.monitor : std::nullopt;
  };
  const std::optional<std::string> here = b.own_name();
  EXPECT_EQ(monitor(), here) << "set up here, shown here";
  b.move_with_monitor();
  ASSERT_TRUE(std::holds_alternative<gate::phase::WritingMonitor>(b.engine->gate().phase));
  EXPECT_EQ(monitor(), "desk") << "switched at the move's monitor step";
  ASSERT_TRUE(b.panel->answer_write(0, 5));
  b.deliver();
  b.advance(kSettleMs);
  b.from_host(msg::Active{b.last_epoch()});
  ASSERT_TRUE(std::holds_alternative<gate::phase::Forwarding>(b.engine->gate().phase));
  EXPECT_EQ(monitor(), "desk");

  // A move whose write failed leaves the monitor here.
  MonitorBench failed;
  failed.move_with_monitor();
  ASSERT_TRUE(failed.panel->answer_write(2, 5, "no reply"));
  failed.deliver();
  ASSERT_TRUE(failed.engine->gate_home());
  auto got = failed.ask(kr_api::Request::Status{}).try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::get<kr_api::Status>(got.value().value).devices.monitor, here);
}

TEST(EngineMonitor, AReadThatShowsThisComputerStopsTheReads) {
  LogLines logs;
  MonitorBench b;
  b.advance(1);
  ASSERT_TRUE(b.panel->answer_read(std::optional<std::uint8_t>{kOwnInput}));
  b.deliver();
  EXPECT_EQ(b.owner(), b.own_name());
  EXPECT_TRUE(logs.has(Level::info, "the monitor shows input 15 now, the input of this computer"));
  b.advance(60'000);
  EXPECT_EQ(b.reads(), 1u);
}

TEST(EngineMonitor, APeersPanelWrittenSettlesThePendingWrite) {
  MonitorBench b;
  gate::Move m;
  m.seat = b.host;
  m.settle = gate::SettleTime{1, 0};
  m.monitor_mode = 1;  // desk writes the monitor
  m.monitor_input = kOwnInput;
  m.target_input = kDeskInput;
  b.engine->feed_gate(gate::event::Move{m});
  b.deliver();
  const std::uint64_t epoch = b.last_epoch();
  b.from_host(msg::Ready{epoch});
  b.deliver();
  b.advance(kSettleMs);
  b.from_host(msg::Active{epoch});
  // Coming home, desk is asked to write this computer's input back.
  auto home = b.ask(kr_api::Request::Home{});
  b.from_host(msg::Released{epoch});
  b.deliver();
  ASSERT_EQ(b.link->sent_of<msg::PanelWrite>().size(), 1u);
  EXPECT_EQ(b.link->sent_of<msg::PanelWrite>()[0].code, kOwnInput);
  // Another epoch leaves the write pending; the matching answer says the monitor shows this
  // computer.
  b.from_host(msg::PanelWritten{epoch + 1, 1});
  EXPECT_EQ(b.owner(), std::nullopt);
  b.clock->advance(10);
  b.from_host(msg::PanelWritten{epoch, 1});
  EXPECT_EQ(b.owner(), b.own_name());
}

// Route pings go to the move's target from the ask until the route ends, and to the computer
// being returned from while input comes home; never at home or while the keys are checked.
TEST(EngineMonitor, RoutePingsFollowEachPhase) {
  MonitorBench b;
  auto pings = [&b] {
    std::vector<kr_link::OtherDatagram> out;
    for (const auto& [to, d] : b.link->datagrams) {
      const auto* o = std::get_if<kr_link::OtherDatagram>(&d);
      if (o && !o->flag && to == b.host) out.push_back(*o);
    }
    b.link->datagrams.clear();
    return out;
  };
  gate::Move m;
  m.seat = b.host;
  m.settle = gate::SettleTime{1, 0};
  m.monitor_input = kOwnInput;
  m.target_input = kDeskInput;
  struct Case {
    std::string phase;
    std::function<void()> enter;
    std::size_t phase_index;
    bool pinged;
  };
  std::vector<Case> cases = {
      {"Idle", [] {}, 0, false},
      // The capture side has not answered whether a key is held.
      {"CheckingKeys",
       [&] {
         b.capture->silent = true;
         b.engine->feed_gate(gate::event::Move{m});
       },
       1, false},
      {"AwaitingReady",
       [&] {
         b.capture->silent = false;
         b.engine->on_worker_event(worker::CaptureAnswer{0, false, false});
         b.deliver();
       },
       2, true},
      {"WritingMonitor",
       [&] {
         b.from_host(msg::Ready{b.last_epoch()});
         b.deliver();
       },
       4, true},
      {"Settling",
       [&] {
         ASSERT_TRUE(b.panel->answer_write(0, 5));
         b.deliver();
       },
       5, true},
      {"Activating", [&] { b.advance(kSettleMs); }, 6, true},
      {"Forwarding", [&] { b.from_host(msg::Active{b.last_epoch()}); }, 7, true},
      // Silence with the monitor switched: keys wait for the seat to answer again.
      {"Reconnecting", [&] { b.advance(1'300); }, 8, true},
      {"Returning", [&] { b.engine->feed_gate(gate::event::Home{}); }, 9, true},
  };
  std::uint64_t epoch = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    c.enter();
    ASSERT_EQ(b.engine->gate().phase.index(), c.phase_index);
    if (c.phase == "AwaitingReady") {
      // The move's target is pinged at once, not a period later.
      epoch = b.last_epoch();
      b.link->datagrams.clear();
      b.engine->step(b.clock->now_ms());
      auto first = pings();
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].word_a, static_cast<std::uint32_t>(epoch));
    }
    pings();
    b.advance(250);
    ASSERT_EQ(b.engine->gate().phase.index(), c.phase_index);
    auto sent = pings();
    ASSERT_EQ(sent.size(), c.pinged ? 1u : 0u);
    if (c.pinged) {
      EXPECT_EQ(sent[0].word_a, static_cast<std::uint32_t>(epoch));
    }
  }
  // Once home, the pings stop.
  b.from_host(msg::Released{epoch});
  b.advance(kSettleMs);
  b.advance(5'000);
  ASSERT_TRUE(b.engine->gate_home());
  pings();
  b.advance(250);
  EXPECT_TRUE(pings().empty());
}

// A `move` request that carries the monitor, from the request through the monitor's questions,
// the write and its outcome to the answer and the log.
TEST(EngineMonitor, AMoveRequestCarriesTheMonitorThroughItsWrite) {
  using kr_api::Response;
  const kr_api::Travel with_input{true, true, false, false, true};
  const kr_api::Travel monitor_alone{false, false, false, false, true};
  auto monitor_with = [](std::function<void(kr_ddc::config::MonitorConfig&)> change) {
    SharedMonitor m = desk_monitor();
    change(std::get<kr_ddc::config::MonitorConfig>(m.state));
    return m;
  };
  const SharedMonitor no_input = monitor_with([](auto& c) { c.peers.clear(); });
  const SharedMonitor same_input = monitor_with([](auto& c) { c.peers[0].input = kOwnInput; });
  const SharedMonitor unconfirmed = monitor_with([](auto& c) { c.peers[0].confirmed = false; });
  const SharedMonitor no_pull = monitor_with([](auto& c) { c.can_pull = false; });
  const std::string not_sent =
      "keyboard and mouse stayed on this computer: moving them to desk was refused, the monitor "
      "switch could not be sent, so nothing moved; check the monitor setup";
  struct Case {
    std::string what;
    SharedMonitor monitor;
    kr_api::Travel travel;
    // The panel's answer to the write, when one is asked.
    std::optional<std::uint8_t> outcome;
    bool asks_ready;       // a Prepare goes out, with the monitor flag as `prepare_monitor`
    bool prepare_monitor;  // ... and the home code with it when the monitor moves
    std::optional<std::uint8_t> home_code;
    bool takes_input;  // the capture side is asked to take keyboard and mouse
    bool done;         // the answer is Done, else Failed
    std::string answer;
    std::optional<std::string> said;
    Level level;
    std::string line;  // a log line the move writes
  };
  const std::vector<Case> cases = {
      {"keyboard, mouse and the monitor, sent", desk_monitor(), with_input, 1, true, true,
       kOwnInput, true, true, "keyboard and mouse are on desk now, and the monitor switch was sent",
       std::nullopt, Level::info, "monitor input 17 sent in 5 ms"},
      {"the monitor alone, sent", desk_monitor(), monitor_alone, 1, true, true, kOwnInput, false,
       true, "the monitor switch to desk was sent; keyboard and mouse stay here", std::nullopt,
       Level::info, "taking nothing: only the monitor moves"},
      {"the monitor alone, not sent", desk_monitor(), monitor_alone, 2, true, true, kOwnInput,
       false, false, not_sent, "switch_monitor_not_sent", Level::warn,
       "monitor input 17 not sent, so the monitor did not move in 5 ms: no reply"},
      {"keyboard, mouse and the monitor, failed on the bus", desk_monitor(), with_input, 3, true,
       true, kOwnInput, true, true,
       "keyboard and mouse are on desk now, and the monitor switch was sent", std::nullopt,
       Level::warn,
       "monitor input 17 failed on the bus, so the monitor may or may not have moved in 5 ms: "
       "no reply"},
      {"this computer cannot pull the monitor back: desk writes it", no_pull, with_input, 1, true,
       true, kOwnInput, true, true,
       "keyboard and mouse are on desk now, and the monitor switch was sent", std::nullopt,
       Level::info,
       "asked desk to get ready, with this computer's input for the picture's way "
       "back"},
      {"the monitor alone to a computer without an input", no_input, monitor_alone, std::nullopt,
       false, false, std::nullopt, false, false,
       "nothing moved: only the monitor was chosen, and desk has no input on the monitor "
       "(Settings, Monitor)",
       "monitor_no_input", Level::info,
       "nothing moved: only the monitor was chosen, and desk has no input on the monitor"},
      {"a computer on this computer's input", same_input, with_input, std::nullopt, false, false,
       std::nullopt, false, false,
       "nothing moved: the switch to desk was refused, the monitor config puts desk on input 15, "
       "the input of this computer: correct one of them in Settings, Monitor",
       "monitor_same_input", Level::warn, "nothing moved: the switch to desk was refused"},
      {"an unconfirmed input: keyboard and mouse go without the picture", unconfirmed, with_input,
       std::nullopt, true, false, std::nullopt, true, true, "keyboard and mouse are on desk now",
       std::nullopt, Level::info,
       "moving to desk; the picture stays: desk's input 17 is not confirmed yet (Test it in "
       "Settings, Monitor)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines logs;
    MonitorBench b(c.monitor);
    auto answer = b.ask(kr_api::Request::Move{"desk", c.travel});
    b.deliver();
    const auto prepares = b.link->sent_of<msg::Prepare>();
    ASSERT_EQ(prepares.size(), c.asks_ready ? 1u : 0u);
    if (c.asks_ready) {
      EXPECT_EQ(prepares[0].monitor, c.prepare_monitor);
      EXPECT_EQ(prepares[0].home_code, c.home_code);
      EXPECT_EQ(prepares[0].keyboard, c.travel.keyboard);
      const std::uint64_t epoch = b.last_epoch();
      b.from_host(msg::Ready{epoch});
      b.deliver();
      EXPECT_EQ(b.capture->requests_of<capture::Take>().size(), c.takes_input ? 1u : 0u);
      ASSERT_EQ(b.panel->unanswered_writes(), c.outcome ? 1u : 0u);
      if (c.outcome) {
        EXPECT_EQ(std::get<panel::Write>(b.panel->asked.back()).code, kDeskInput);
        ASSERT_TRUE(b.panel->answer_write(*c.outcome, 5, std::string("no reply")));
        b.deliver();
        b.advance(kSettleMs);
      }
      if (!b.link->sent_of<msg::Activate>().empty()) b.from_host(msg::Active{epoch});
    }
    auto got = answer.try_recv();
    ASSERT_TRUE(got.ok());
    if (c.done) {
      const auto* done = std::get_if<Response::Done>(&got.value().value);
      ASSERT_NE(done, nullptr);
      EXPECT_EQ(done->message, c.answer);
    } else {
      const auto* failed = std::get_if<Response::Failed>(&got.value().value);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, c.answer);
      ASSERT_TRUE(failed->said.has_value());
      EXPECT_EQ(failed->said->code, c.said);
    }
    EXPECT_TRUE(logs.mentions(c.level, c.line)) << c.line;
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
