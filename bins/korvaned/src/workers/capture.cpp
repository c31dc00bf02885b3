#include "workers/capture.hpp"

#include <optional>
#include <type_traits>

namespace korvaned::workers {
namespace {

using kr_input::EdgeWatchRecord;

// Hands the input side its edge watch; a started watch reports whether it was taken.
std::optional<engine::WorkerEvent> watch_edges(kr_input::InputBackend& backend,
                                               EdgeWatchRecord watch) {
  const bool stopping = watch.kind == EdgeWatchRecord::Kind::Stop;
  auto done = backend.command(kr_input::command::SetEdges{std::move(watch)});
  if (stopping) return std::nullopt;  // a refused stop has nothing to tell
  engine::worker::EdgeWatch report;
  if (!done) report.problem = done.error().message();
  return engine::WorkerEvent{std::move(report)};
}

// Carries out one request other than Stop; gives back the report it makes, if any.
std::optional<engine::WorkerEvent> carry_out(engine::CaptureRequest& request,
                                             kr_input::InputBackend& backend,
                                             engine::CaptureCells& cells) {
  namespace capture = engine::capture;
  std::optional<engine::WorkerEvent> report;
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, capture::Take>) {
          auto begun = backend.begin(r.pointer_accelerated, r.keyboard, r.mouse);
          engine::worker::CaptureStarted started;
          if (begun) {
            started.outcome = engine::worker::CaptureStarted::Locks{begun->caps, begun->num};
          } else {
            started.outcome = kr_core::Err{begun.error().message()};
          }
          report = engine::WorkerEvent{std::move(started)};
        } else if constexpr (std::is_same_v<R, capture::HoldBack>) {
          backend.end(r.on);
        } else if constexpr (std::is_same_v<R, capture::Readiness>) {
          auto held = backend.ready(r.keyboard, r.mouse);
          engine::worker::CaptureAnswer answer;
          answer.purpose = r.purpose;
          if (held) {
            answer.outcome = *held;
          } else {
            answer.outcome = kr_core::Err{held.error().message()};
            answer.permission = held.error().kind() == kr_input::CaptureError::Kind::Permission;
          }
          report = engine::WorkerEvent{std::move(answer)};
        } else if constexpr (std::is_same_v<R, capture::Keys>) {
          backend.set_keys(r.keys);
        } else if constexpr (std::is_same_v<R, capture::LeaseRenewed>) {
          cells.renew.store(0, std::memory_order_relaxed);
          backend.renew();
        } else if constexpr (std::is_same_v<R, capture::WatchEdges>) {
          report = watch_edges(backend, std::move(r.watch));
        } else if constexpr (std::is_same_v<R, capture::StopEdges>) {
          EdgeWatchRecord stop;
          stop.kind = EdgeWatchRecord::Kind::Stop;
          report = watch_edges(backend, std::move(stop));
        } else if constexpr (std::is_same_v<R, capture::ShakeWatch>) {
          backend.watch_shake(r.on);
        } else if constexpr (std::is_same_v<R, capture::PutBack>) {
          backend.put_cursor(r.x, r.y);
        } else {
          static_assert(std::is_same_v<R, capture::Stop>);
        }
      },
      request);
  return report;
}

}  // namespace

void read_capture_cells(kr_input::InputBackend& backend, engine::CaptureCells& cells) {
  cells.health.store(backend.capture_status(), std::memory_order_relaxed);
  cells.hook.store(backend.hook_state() ? 1 : 0, std::memory_order_relaxed);
}

void run_capture(kr_rt::Receiver<engine::CaptureRequest> requests, kr_input::InputBackend& backend,
                 kr_rt::Sender<engine::WorkerEvent> events,
                 std::shared_ptr<engine::CaptureCells> cells) {
  while (auto request = requests.recv()) {
    if (auto* stop = std::get_if<engine::capture::Stop>(&*request)) {
      backend.end(false);
      cells->health.store(backend.capture_status(), std::memory_order_relaxed);
      (void)stop->ack.send(kr_core::kOk);
      return;
    }
    // The cells are brought up to date before the report goes out, so the engine reads them
    // fresh once it has the report.
    auto report = carry_out(*request, backend, *cells);
    read_capture_cells(backend, *cells);
    if (report) (void)events.try_send(std::move(*report));
  }
  // The engine is gone: let go of whatever is still captured.
  backend.end(false);
}

}  // namespace korvaned::workers
