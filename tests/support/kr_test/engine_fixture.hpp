#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/key_state.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "engine/ports/sim/sim_chords.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_rt/log.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/key_record.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/recording_link.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine::testing {

namespace msg = kr_core::msg;

// The settings in force in an engine.
inline const kr_store::settings::Settings& settings_in_force(const Engine& engine) {
  return engine.settings_in_force();
}

// An engine on a manual clock with sim ports, a recording link and its queues.
struct EngineBench {
  std::shared_ptr<kr_rt::ManualClock> clock = std::make_shared<kr_rt::ManualClock>(1000);
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  std::shared_ptr<sim::SimInjector> injector = std::make_shared<sim::SimInjector>();
  std::shared_ptr<sim::SimChords> chords = std::make_shared<sim::SimChords>();
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::shared_ptr<sim::SimCapture> capture = std::make_shared<sim::SimCapture>(workers.first);
  std::pair<kr_rt::Sender<CaptureMessage>, kr_rt::Receiver<CaptureMessage>> captured =
      kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
  std::pair<kr_link::LinkEventSender, kr_link::LinkEventReceiver> link_events =
      kr_rt::make_unbounded_queue<kr_link::LinkEvent>();
  std::pair<kr_api::RequestSender, kr_api::RequestReceiver> requests =
      kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
  std::pair<kr_rt::Sender<power::DaemonEvent>, kr_rt::Receiver<power::DaemonEvent>> daemon =
      kr_rt::make_unbounded_queue<power::DaemonEvent>();
  std::shared_ptr<kr_store::SharedRoster> roster = std::make_shared<kr_store::SharedRoster>();
  // The gate word and the capture cells the engine shares with the input side.
  std::shared_ptr<kr_core::gate::GateWord> gate_word = kr_core::gate::GateWord::make();
  std::shared_ptr<CaptureCells> cells = std::make_shared<CaptureCells>();
  // The pointer's totals the input side writes while keyboard and mouse are away.
  std::shared_ptr<PointerCell> pointer = std::make_shared<PointerCell>();
  // The worker queue's receiving end: the test hands the reports over by hand, or gives it to
  // the engine's task when it runs it.
  std::optional<kr_rt::Receiver<WorkerEvent>> worker_rx;
  std::unique_ptr<Engine> engine;
  SeatId host = seat(1);

  // What a bench may change before its engine is made: the parts (a sound system, a name, a sim
  // thread that reports to the worker queue the parts already hold, the settings, another link),
  // and what desk was granted.
  using Adjust = std::function<void(EngineParts&, kr_store::Grants&)>;

  explicit EngineBench(std::vector<std::string> notes = {}, const Adjust& adjust = {}) {
    kr_store::Grants grants;
    EngineParts parts;
    parts.worker_tx = workers.first;
    parts.gate_word = gate_word;
    parts.cells = cells;
    parts.pointer = pointer;
    parts.clock = clock;
    parts.own_id = seat(9);
    parts.link = link;
    parts.injector = injector;
    parts.capture = capture;
    parts.chords = chords;
    parts.roster = roster;
    if (adjust) adjust(parts, grants);
    roster->roster.peers.push_back(kr_store::PeerRecord{host, *kr_core::id::SeatName::parse("desk"),
                                                        kr_core::Platform::Linux, grants,
                                                        std::nullopt, std::nullopt, 0});
    worker_rx.emplace(std::move(workers.second));
    parts.start_notes = std::move(notes);
    engine = std::make_unique<Engine>(std::move(parts));
  }

  // Runs the engine task to its end on this thread.
  void run() {
    asio::io_context io;
    EngineInputs inputs{std::move(captured.second), std::move(link_events.second),
                        std::move(requests.second), std::move(daemon.second),
                        std::move(*worker_rx)};
    worker_rx.reset();
    asio::co_spawn(io, engine->run(std::move(inputs)), asio::detached);
    io.run();
  }

  // A request and the receiving end of its answer.
  kr_rt::OnceReceiver<kr_api::Response> ask(
      kr_api::Request request, std::chrono::milliseconds left = std::chrono::milliseconds(37000)) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    engine->handle_request(kr_api::RequestItem{
        std::move(request), std::chrono::steady_clock::now() + left, std::move(made.first)});
    return std::move(made.second);
  }

  void link_event(kr_link::LinkEvent e) { engine->on_link_event(std::move(e)); }

  // This computer's name as the status shows it, and the settings in force.
  std::string own_name() {
    auto got = ask(kr_api::Request::Status{}).try_recv();
    return got.ok() ? std::get<kr_api::Status>(got.value().value).seat : "no answer";
  }
  const kr_store::settings::Settings& settings() const { return settings_in_force(*engine); }

  // A key record of the host's route `epoch` arriving over the link.
  void key(std::uint32_t epoch, std::uint32_t seq, kr_core::keys::Usage usage, bool down,
           KeyPointer at = {}) {
    link_event(kr_link::event::Key{host, key_record(epoch, seq, usage, down, at)});
  }

  // Brings the host's keyboard and mouse here over the link's own events.
  void guest_route(std::uint64_t epoch = 5) {
    msg::Prepare p;
    p.epoch = epoch;
    link_event(kr_link::event::Message{host, p});
    link_event(kr_link::event::Message{host, msg::Activate{epoch, false, false}});
  }
};

// An engine whose host seat "desk" is connected, with the worker events delivered by hand.
struct GateBench : EngineBench {
  explicit GateBench(std::vector<std::string> features = {}, const Adjust& adjust = {})
      : EngineBench({}, adjust) {
    msg::Hello hello;
    hello.seat_name = "desk";
    hello.platform = kr_core::Platform::Linux;
    hello.features = std::move(features);
    link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), host});
  }
  // Hands the engine every report the sim capture thread made.
  void deliver() {
    auto& rx = *worker_rx;
    for (;;) {
      auto e = rx.try_recv();
      if (!e.ok()) return;
      engine->on_worker_event(std::move(e).value());
    }
  }
  std::uint64_t last_epoch() const { return link->sent_of<msg::Prepare>().back().epoch; }
  void from_host(msg::ControlMessage m) { link_event(kr_link::event::Message{host, std::move(m)}); }
  void advance(std::uint64_t ms) {
    clock->advance(ms);
    engine->step(clock->now_ms());
    deliver();
  }
  // A route to the host, by a chord for its seat.
  std::uint64_t route_by_chord() {
    kr_input::ChordEvent chord;
    chord.target = kr_core::gate::Target::seat(*kr_core::id::SeatName::parse("desk"));
    engine->on_capture(chord);
    deliver();
    std::uint64_t epoch = last_epoch();
    from_host(msg::Ready{epoch});
    deliver();
    from_host(msg::Active{epoch});
    return epoch;
  }
  kr_core::gate::GatePosition word() const { return gate_word->load().kind; }
};

// The engine's standing problems, newest first.
inline std::vector<std::string> problem_list(const Engine& e) {
  return {e.problems().texts().begin(), e.problems().texts().end()};
}

}  // namespace korvaned::engine::testing
