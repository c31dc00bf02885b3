#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <thread>

#include "engine/engine.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "engine/ports/sim/sim_chords.hpp"
#include "kr_test/loopback_computer.hpp"
#include "workers/pace.hpp"

namespace korvaned::engine::testing {

// An engine on its own thread over a computer's link, with sim capture and the pace thread, on
// real time; the capture queue, the pointer cell and the gate word are the caller's to drive.
struct RunningEngine {
  std::shared_ptr<kr_rt::SteadyClock> clock = std::make_shared<kr_rt::SteadyClock>();
  std::shared_ptr<kr_core::gate::GateWord> word = kr_core::gate::GateWord::make();
  std::shared_ptr<PointerCell> pointer = PointerCell::make();
  std::pair<kr_rt::Sender<CaptureMessage>, kr_rt::Receiver<CaptureMessage>> captured =
      kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
  std::pair<kr_rt::Sender<power::DaemonEvent>, kr_rt::Receiver<power::DaemonEvent>> daemon =
      kr_rt::make_unbounded_queue<power::DaemonEvent>();
  std::pair<kr_api::RequestSender, kr_api::RequestReceiver> requests =
      kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
  std::unique_ptr<Engine> engine;
  std::thread pacer;
  std::thread runner;

  // `adjust` may change the parts before the engine is made of them.
  RunningEngine(LoopbackComputer& computer, std::shared_ptr<Injector> injector,
                const std::function<void(EngineParts&)>& adjust = {}) {
    auto workers = kr_rt::make_unbounded_queue<WorkerEvent>();
    auto pace = kr_rt::make_unbounded_queue<std::uint64_t>();
    EngineParts parts;
    parts.clock = clock;
    parts.own_id = computer.key;
    parts.link = computer.link;
    parts.injector = injector;
    parts.capture = std::make_shared<sim::SimCapture>(workers.first);
    parts.chords = std::make_shared<sim::SimChords>();
    parts.roster = computer.roster;
    parts.gate_word = word;
    parts.pointer = pointer;
    parts.worker_tx = workers.first;
    parts.pace_thread = std::move(pace.first);
    pacer = std::thread(
        [rx = std::move(pace.second), start = clock->start(), wake = parts.pace]() mutable {
          workers::run_pace(std::move(rx), start, wake);
        });
    if (adjust) adjust(parts);
    engine = std::make_unique<Engine>(std::move(parts));
    runner = std::thread(
        [this, inputs = EngineInputs{std::move(captured.second), std::move(*computer.events),
                                     std::move(requests.second), std::move(daemon.second),
                                     std::move(workers.second)}]() mutable {
          asio::io_context io;
          asio::co_spawn(io, engine->run(std::move(inputs)), asio::detached);
          io.run();
        });
  }
  ~RunningEngine() {
    if (runner.joinable()) stop();
  }
  void stop() {
    (void)daemon.first.try_send(power::Stop{"the run ends", std::nullopt});
    runner.join();
    engine.reset();  // closes the pace thread's channel
    pacer.join();
  }
  bool capture(CaptureMessage m) { return captured.first.try_send(std::move(m)).ok(); }
  // Asks the engine something and waits for the answer. The engine reads the link's events
  // before requests, so an answer also means every link event queued before the ask was seen.
  std::optional<kr_api::Response> ask(kr_api::Request request) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    const auto until = std::chrono::steady_clock::now() + kLimit;
    if (!requests.first
             .try_send(kr_api::RequestItem{std::move(request), until, std::move(made.first)})
             .ok()) {
      return std::nullopt;
    }
    auto answer = made.second.recv_for(kLimit);
    if (!answer.ok()) return std::nullopt;
    return std::move(answer).value();
  }
  // Waits until the gate word is at `kind`.
  bool word_reaches(kr_core::gate::GatePosition kind) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < until) {
      if (word->load().kind == kind) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

// Waits until the two computers are connected both ways and each engine has seen the other
// come up; false when that did not happen within the limit.
inline bool engines_meet(LoopbackComputer& a, RunningEngine& a_engine, LoopbackComputer& b,
                         RunningEngine& b_engine) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!(a.connected_to(b.key) && b.connected_to(a.key)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  // The engine reads link events before requests: an answer means it saw the other come up.
  return a_engine.ask(kr_api::Request::Home{}).has_value() &&
         b_engine.ask(kr_api::Request::Home{}).has_value();
}

}  // namespace korvaned::engine::testing
