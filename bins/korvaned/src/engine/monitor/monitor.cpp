// The shared monitor: what it shows, the monitor thread's answers and the read timer.

#include "engine/monitor/monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/guest/guest_route.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_inputs.hpp"
#include "engine/problems.hpp"
#include "kr_api/status.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/text_case.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine::monitor {

namespace {

constexpr std::string_view kShownTarget = "korvaned::engine::shown";
constexpr std::string_view kWriteNoticePrefix = "monitor_write_";

}  // namespace

Monitor::Monitor(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
                 ProblemList& problems, const guest::GuestRoute& guest_route,
                 std::optional<SharedMonitor> shared, std::shared_ptr<PanelChannel> panel)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      gate_driver_(gate_driver),
      problems_(problems),
      guest_route_(guest_route),
      shared_(std::move(shared)),
      panel_(std::move(panel)) {}

MonitorShows Monitor::input_owner(std::uint8_t code) const {
  const kr_ddc::config::MonitorConfig* config = shared_ ? shared_->chosen() : nullptr;
  if (!config) return MonitorShows::nobody();
  if (config->own_input == code) return MonitorShows::here();
  std::optional<std::string> name;
  for (const auto& [named, input] : shared_->inputs) {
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
  const kr_store::SharedRoster& roster = seats_.roster();
  std::shared_lock lock(roster.lock);
  for (const auto& peer : roster.roster.peers) {
    if (kr_core::equal_ignoring_ascii_case(peer.name.view(), *name)) {
      return MonitorShows::of(peer.id);
    }
  }
  return MonitorShows::nobody();
}

std::string Monitor::shows_text(const MonitorShows& shows) {
  switch (shows.kind) {
    case MonitorShows::Kind::Here:
      return "this computer";
    case MonitorShows::Kind::Seat:
      return who_.seat_name(shows.seat);
    case MonitorShows::Kind::Nobody:
      break;
  }
  return "no computer it knows";
}

bool Monitor::in_flight() const {
  return panel_ && panel_->pending.load(std::memory_order_acquire) != 0;
}

std::uint64_t Monitor::settle_ms() const {
  if (!shared_) return 0;
  const auto ms = shared_->settle.count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void Monitor::start_settle(std::uint64_t now) {
  reads_.hold_off(now, settle_ms());
}

void Monitor::note_written(std::uint8_t code, std::uint8_t outcome) {
  shows_ = shows_after_write(shows_, write_outcome(outcome), input_owner(code));
  monitor_layout_->layout_moved();
}

bool Monitor::on_worker_event(WorkerEvent& event) {
  if (auto* written = std::get_if<worker::MonitorWritten>(&event)) {
    on_written(*written);
    return true;
  }
  if (auto* read = std::get_if<worker::MonitorRead>(&event)) {
    on_read(*read);
    return true;
  }
  if (auto* moved = std::get_if<worker::MonitorKeyMoved>(&event)) {
    on_key_moved(*moved);
    return true;
  }
  return false;
}

void Monitor::on_written(const worker::MonitorWritten& written) {
  const std::uint64_t now = who_.now();
  // The byte as it came goes on to the gate or the other computer; the texts read it in range.
  const auto sent_on = static_cast<std::uint8_t>(written.outcome);
  const WriteOutcome outcome = write_outcome(sent_on);
  const std::string line =
      monitor_write_line(written.input, outcome, written.took_ms, written.error);
  if (outcome == WriteOutcome::Sent) {
    gate_driver_.trace(line);
    problems_.clear_passing_prefix(kWriteNoticePrefix);
  } else {
    kr_rt::log::warn(kTarget, line);
    kr_api::Said said = kr_api::Said::make(std::string(*write_outcome_notice(outcome)))
                            .with("input", std::to_string(written.input))
                            .with("why", written.error.value_or(""));
    problems_.note(line, std::move(said), now);
  }
  note_written(written.input, sent_on);
  start_settle(now);
  if (outcome == WriteOutcome::Sent) {
    reads_.failures = 0;
    reads_.busy = false;
  }
  gate_driver_.monitor_write_ended(written.origin, written.number, sent_on);
}

void Monitor::on_read(const worker::MonitorRead& read) {
  const std::uint64_t now = who_.now();
  std::optional<MonitorNote> note;
  if (!read.outcome.ok()) {
    note = reads_.read_failed(read.outcome.error(), now);
  } else if (!read.outcome.value()) {
    reads_.read_empty();
  } else {
    const std::uint8_t input = *read.outcome.value();
    const bool settled = monitor_layout_->edges_lead_into_monitor() && !in_flight();
    note = reads_.read_input(input, input_owner(input), shows_, settled, now,
                             [this](const MonitorShows& s) { return shows_text(s); });
  }
  if (note) kr_rt::log::write(kTarget, note->level, note->text);
}

void Monitor::on_key_moved(const worker::MonitorKeyMoved& moved) {
  if (!shared_) return;
  auto* config = std::get_if<kr_ddc::config::MonitorConfig>(&shared_->state);
  if (!config) return;
  config->key = moved.key;
  config->label = moved.label;
  if (auto source = kr_ddc::config::key_source_named(moved.source)) config->key_source = *source;
  // The shared monitor's key picks its display among this computer's.
  monitor_layout_->refresh_own_displays();
}

void Monitor::step(std::uint64_t now) {
  MonitorReads& r = reads_;
  if (!monitor_layout_->edges_lead_into_monitor() || r.busy) {
    r.armed = false;
    return;
  }
  if (!r.armed) {
    r.armed = true;
    r.interval = kMonitorReadFirstMs;
    r.at = now;
  }
  if (!r.due(now, in_flight()) || !panel_) return;
  if (panel_->send(panel::Read{})) {
    r.pending = true;
    r.asked_at = now;
  }
}

std::optional<std::uint64_t> Monitor::deadline() const {
  if (reads_.armed && !reads_.pending && reads_.failures <= kMonitorReadFailuresAllowed) {
    return std::max(reads_.at, reads_.not_before.value_or(0));
  }
  return std::nullopt;
}

void Monitor::fill_status(kr_api::Status& out) {
  namespace phase = kr_core::gate::phase;
  const kr_core::gate::Gate& gate = gate_view_.gate();
  // The shared monitor shows the target from the move's monitor step while the move stands;
  // else this computer when the monitor is set up here or a guest's move brought it.
  std::optional<kr_core::id::SeatId> shown;
  if (const auto* f = std::get_if<phase::Forwarding>(&gate.phase)) shown = f->move.seat;
  if (const auto* r = std::get_if<phase::Reconnecting>(&gate.phase)) shown = r->move.seat;
  if (const auto* w = std::get_if<phase::WritingMonitor>(&gate.phase)) shown = w->move.seat;
  if (const auto* set = std::get_if<phase::Settling>(&gate.phase)) shown = set->move.seat;
  if (const auto* a = std::get_if<phase::Activating>(&gate.phase)) shown = a->move.seat;
  const guest::GuestRoute& guest = guest_route_;
  if (shown && gate.picture_away) {
    out.devices.monitor = who_.seat_name(*shown);
  } else if (shared_ || (guest.state != guest::RouteState::Vacant && guest.monitor_written)) {
    out.devices.monitor = who_.own_name();
  }
}

bool Monitor::input_known(std::uint8_t code) const {
  return shared_ && monitor_input_known(*shared_, code);
}

void Monitor::write_for_move(std::uint32_t number, std::uint8_t code) {
  if (panel_) (void)panel_->write(number, code);
}

bool Monitor::write_for_guest(std::uint8_t code) {
  if (!panel_) return false;
  return panel_->write(++write_number_, code, kPeerWriteOrigin);
}

void Monitor::peer_asked_to_write(const kr_core::id::SeatId& seat, std::uint64_t epoch,
                                  std::uint8_t code) {
  peer_write_ = PeerWrite{seat, epoch, code};
}

void Monitor::peer_wrote(const kr_core::id::SeatId& sender, std::uint64_t epoch,
                         std::uint8_t outcome) {
  if (!peer_write_ || peer_write_->seat != sender || peer_write_->epoch != epoch) return;
  const std::uint8_t code = peer_write_->code;
  peer_write_.reset();
  note_written(code, outcome);
  start_settle(who_.now());
}

void Monitor::watch_move() {
  namespace phase = kr_core::gate::phase;
  const kr_core::gate::Gate& gate = gate_view_.gate();
  if (gate.picture_away && !gate.picture_back &&
      (std::holds_alternative<phase::WritingMonitor>(gate.phase) ||
       std::holds_alternative<phase::Settling>(gate.phase) ||
       std::holds_alternative<phase::Activating>(gate.phase) ||
       std::holds_alternative<phase::Forwarding>(gate.phase) ||
       std::holds_alternative<phase::Reconnecting>(gate.phase))) {
    switched_ = true;
  }
}

bool Monitor::read_at_edge_push(std::uint64_t now) {
  const MonitorReads& r = reads_;
  if (in_flight() || r.pending || r.busy || (r.not_before && now < *r.not_before) || !panel_) {
    return false;
  }
  kr_rt::log::info(kShownTarget,
                   fmt::format("the pointer was pushed at an edge that leads on only if the "
                               "shared monitor shows this computer, and this computer has it "
                               "showing {}: the monitor's input is read again",
                               shows_text(shows_)));
  if (!panel_->send(panel::Read{})) return false;
  reads_.pending = true;
  reads_.asked_at = now;
  return true;
}

void Monitor::set_follow(bool follow) {
  if (shared_) shared_->follow = follow;
}

}  // namespace korvaned::engine::monitor
