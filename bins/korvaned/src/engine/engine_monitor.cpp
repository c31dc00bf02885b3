// The shared monitor: what it shows, the monitor thread's answers and the read timer.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "engine/engine.hpp"
#include "kr_core/text_case.hpp"

namespace korvaned::engine {

namespace {

constexpr std::string_view kTarget = "korvaned::engine";
constexpr std::string_view kWriteNoticePrefix = "monitor_write_";

}  // namespace

MonitorShows Engine::input_owner(std::uint8_t code) const {
  const kr_ddc::config::MonitorConfig* config = parts_.monitor ? parts_.monitor->chosen() : nullptr;
  if (!config) return MonitorShows::nobody();
  if (config->own_input == code) return MonitorShows::here();
  std::optional<std::string> name;
  for (const auto& [named, input] : parts_.monitor->inputs) {
    if (input == code) {
      name = std::string(named.view());
      break;
    }
  }
  if (!name) {
    for (const auto& peer : config->peers) {
      if (peer.input == code) {
        name = peer.name;
        break;
      }
    }
  }
  if (!name) return MonitorShows::nobody();
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (kr_core::equal_ignoring_ascii_case(peer.name.view(), *name)) {
      return MonitorShows::of(peer.id);
    }
  }
  return MonitorShows::nobody();
}

std::string Engine::monitor_shows_text(const MonitorShows& shows) {
  switch (shows.kind) {
    case MonitorShows::Kind::Here:
      return "this computer";
    case MonitorShows::Kind::Seat:
      return seat_name(shows.seat);
    case MonitorShows::Kind::Nobody:
      break;
  }
  return "no computer it knows";
}

bool Engine::monitor_edge_applies(const edge::ScreenLayout* built) const {
  const auto* returning = std::get_if<kr_core::gate::phase::Returning>(&gate_.phase);
  const bool home_phase = std::holds_alternative<kr_core::gate::phase::Idle>(gate_.phase) ||
                          (returning && !returning->queued);
  if (!home_phase || guest_.route().state != guest::RouteState::Vacant || stop_) return false;
  if (!parts_.monitor || !parts_.monitor->chosen() || monitor_reads_.busy) return false;
  switch (monitor_shows_.kind) {
    case MonitorShows::Kind::Nobody:
      return true;
    case MonitorShows::Kind::Here:
      return false;
    case MonitorShows::Kind::Seat:
      break;
  }
  // A monitor that shows another seat leads on only when the layout holds this computer and a
  // display that shows the monitor.
  std::optional<edge::ScreenLayout> own;
  if (!built) built = &own.emplace(build_layout());
  const edge::ScreenLayout& layout = *built;
  if (!layout.index_of(edge::SeatRef::this_computer())) return false;
  for (const auto& seat : layout.placed) {
    for (const auto& d : seat.screens.displays) {
      if (d.panel) return true;
    }
  }
  return false;
}

bool Engine::monitor_in_flight() const {
  return parts_.panel && parts_.panel->pending.load(std::memory_order_acquire) != 0;
}

std::uint64_t Engine::monitor_settle_ms() const {
  if (!parts_.monitor) return 0;
  const auto ms = parts_.monitor->settle.count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void Engine::start_monitor_settle(std::uint64_t now) {
  monitor_reads_.hold_off(now, monitor_settle_ms());
}

void Engine::note_panel_written(std::uint8_t code, std::uint8_t outcome) {
  monitor_shows_ = shows_after_write(monitor_shows_, write_outcome(outcome), input_owner(code));
  layout_moved();
}

void Engine::on_monitor_written(const worker::MonitorWritten& written) {
  const std::uint64_t now = now_ms();
  const WriteOutcome outcome = write_outcome(written.outcome);
  const std::string line =
      monitor_write_line(written.input, outcome, written.took_ms, written.error);
  if (outcome == WriteOutcome::Sent) {
    trace(line);
    problems_.clear_passing_prefix(kWriteNoticePrefix);
  } else {
    kr_rt::log::warn(kTarget, line);
    kr_api::Said said = kr_api::Said::make(std::string(*write_outcome_notice(outcome)))
                            .with("input", std::to_string(written.input))
                            .with("why", written.error.value_or(""));
    problems_.note(line, std::move(said), now);
  }
  note_panel_written(written.input, written.outcome);
  start_monitor_settle(now);
  if (outcome == WriteOutcome::Sent) {
    monitor_reads_.failures = 0;
    monitor_reads_.busy = false;
  }
  if (written.origin == 0) {
    feed_gate(kr_core::gate::event::MonitorWritten{written.number, written.outcome});
  } else {
    process_events(guest::event::MonitorWritten{written.outcome});
  }
}

void Engine::on_monitor_read(const worker::MonitorRead& read) {
  const std::uint64_t now = now_ms();
  std::optional<MonitorNote> note;
  if (!read.outcome.ok()) {
    note = monitor_reads_.read_failed(read.outcome.error(), now);
  } else if (!read.outcome.value()) {
    monitor_reads_.read_empty();
  } else {
    const std::uint8_t input = *read.outcome.value();
    const bool settled = monitor_edge_applies() && !monitor_in_flight();
    note =
        monitor_reads_.read_input(input, input_owner(input), monitor_shows_, settled, now,
                                  [this](const MonitorShows& s) { return monitor_shows_text(s); });
  }
  if (note) kr_rt::log::write(kTarget, note->level, note->text);
}

void Engine::on_monitor_key_moved(const worker::MonitorKeyMoved& moved) {
  if (!parts_.monitor) return;
  auto* config = std::get_if<kr_ddc::config::MonitorConfig>(&parts_.monitor->state);
  if (!config) return;
  config->key = moved.key;
  config->label = moved.label;
  if (auto source = kr_ddc::config::key_source_named(moved.source)) config->key_source = *source;
  // The shared monitor's key picks its display among this computer's.
  refresh_own_displays();
}

void Engine::monitor_read_step(std::uint64_t now) {
  MonitorReads& r = monitor_reads_;
  if (!monitor_edge_applies() || r.busy) {
    r.armed = false;
    return;
  }
  if (!r.armed) {
    r.armed = true;
    r.interval = kMonitorReadFirstMs;
    r.at = now;
  }
  if (!r.due(now, monitor_in_flight()) || !parts_.panel) return;
  if (parts_.panel->send(panel::Read{})) {
    r.pending = true;
    r.asked_at = now;
  }
}

}  // namespace korvaned::engine
