#include "kr_input/start.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kr_rt/log.hpp"
#include "kr_rt/named_thread.hpp"
#include "sim/no_display_input.hpp"
#include "x11/input_thread.hpp"
#include "x11/texts.hpp"
#include "x11/x11_backend.hpp"

namespace kr_input {

namespace {

constexpr const char* kTarget = "kr_input";

StartedInput not_started(std::string why, InputShared shared) {
  kr_rt::log::error(kTarget, fmt::format(x11::texts::kNotStarted, why));
  StartedInput out;
  out.backend = std::make_shared<x11::X11Input>(nullptr, why, std::move(shared));
  out.chords = std::make_shared<x11::X11Chords>(nullptr, why);
  out.start_error = std::move(why);
  return out;
}

}  // namespace

InputShared InputShared::make(kr_rt::Sender<CaptureEvent> events) {
  InputShared s;
  s.gate = kr_core::gate::GateWord::make();
  s.sink = std::make_shared<CaptureSink>(std::move(events));
  s.pointer = PointerShare::make();
  s.flags = InputFlags::make();
  s.session_locked = std::make_shared<SessionLockCell>(0);
  s.clock = std::make_shared<kr_rt::SteadyClock>();
  return s;
}

StartedInput start_input(InputStart start) {
  InputShared shared = start.shared;
  auto wake = kr_sys::WakeFd::make();
  if (!wake) return not_started(fmt::format("no eventfd: {}", wake.error()), shared);
  auto [tx, rx] = kr_rt::make_unbounded_queue<InputCommand>();
  auto link = std::make_shared<x11::ThreadLink>(std::move(tx), std::move(*wake));
  auto [report_tx, report_rx] = kr_rt::make_oneshot<x11::StartReport>();

  auto thread =
      kr_rt::spawn_named("kr-input", [start = std::move(start), rx = std::move(rx),
                                      link = link.get(), report = std::move(report_tx)]() mutable {
        x11::run_input_thread(std::move(start), std::move(rx), link->wake(), std::move(report));
      });
  if (!thread) return not_started("no thread: " + thread.error().detail(), shared);
  link->keep_thread(std::move(*thread));

  auto report = report_rx.recv_until(std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(kStartWaitMs));
  if (!report) return not_started("it did not start in time", shared);
  if (report->no_display) {
    kr_rt::log::warn(kTarget, kr_sys::x11::kNoDisplay);
    StartedInput out;
    out.backend = std::make_shared<sim::NoDisplayInput>();
    out.chords = std::make_shared<sim::NoDisplayChords>();
    return out;
  }
  if (!report->conn) return not_started(report->error, shared);
  link->set_conn(report->conn);
  StartedInput out;
  out.window = report->window;
  out.backend = std::make_shared<x11::X11Input>(link, std::string(), shared);
  out.chords = std::make_shared<x11::X11Chords>(link, std::string());
  return out;
}

}  // namespace kr_input
