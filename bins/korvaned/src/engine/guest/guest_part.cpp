#include "engine/guest/guest_part.hpp"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "engine/edge/guest_crossing.hpp"
#include "engine/key_state.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/problems.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_link/link.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine::guest {

GuestPart::GuestPart(Identity& who, Seats& seats, const GateView& gate_view,
                     GateDriver& gate_driver, LinkSender& link, ProblemList& problems,
                     guest::GuestRoute& guest_route, std::shared_ptr<const kr_rt::Clock> clock,
                     std::shared_ptr<Injector> injector, monitor::MonitorHandle& monitor,
                     edge::GuestCrossing& crossing, std::function<void(bool)> show_ring)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      gate_driver_(gate_driver),
      link_(link),
      problems_(problems),
      clock_(std::move(clock)),
      injector_(std::move(injector)),
      monitor_(monitor),
      crossing_(crossing),
      show_ring_(std::move(show_ring)),
      driver_(*clock_, *injector_, *this, guest_route),
      injector_tick_(clock_->now_ms()) {}

void GuestPart::set_pointer_scale(double scale) {
  GuestRoute& g = driver_.route();
  g.pointer_scale = scale;
  g.carry_x = 0;
  g.carry_y = 0;
}

void GuestPart::keep_alive(std::uint64_t now) {
  if (route().state == RouteState::Vacant || now < injector_tick_) return;
  injector_->keep_alive();
  injector_tick_ = kr_core::gate::add_ms(now, kKeepAliveMs);
}

void GuestPart::tick(std::uint64_t now) {
  if (auto due = route().next_deadline(); due && now >= *due) process_events(event::Tick{});
}

std::optional<std::uint64_t> GuestPart::deadline() const {
  if (route().state == RouteState::Vacant) return std::nullopt;
  std::optional<std::uint64_t> due = route().next_deadline();
  if (!due || injector_tick_ < *due) return injector_tick_;
  return due;
}

bool GuestPart::on_peer_message(const kr_core::id::SeatId& sender,
                                const kr_core::msg::ControlMessage& message) {
  namespace msg = kr_core::msg;
  if (const auto* p = message.as<msg::Prepare>()) {
    prepare(sender, *p);
    return true;
  }
  if (message.as<msg::Activate>() || message.as<msg::Release>() || message.as<msg::Abort>() ||
      message.as<msg::PanelWrite>() || message.as<msg::Gesture>()) {
    const bool activates = message.as<msg::Activate>() != nullptr;
    process_events(event::Peer{sender, message});
    if (activates) crossing_.place();
    return true;
  }
  return false;
}

void GuestPart::prepare(const kr_core::id::SeatId& sender, const kr_core::msg::Prepare& p) {
  kr_store::Grants grants;
  bool paired = false;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    for (const auto& peer : roster.roster.peers) {
      if (peer.id == sender) {
        grants = peer.grants;
        paired = true;
      }
    }
  }
  if (!paired) grants = kr_store::Grants{false, false, false, false, false, false};
  event::Prepare e;
  e.sender = sender;
  e.epoch = p.epoch;
  e.unknown_devices = p.other_devices;
  const std::string name = who_.seat_name(sender);
  // A picture's way back through an input the monitor setup here does not know is not written.
  if (p.home_code && monitor_.input_known(*p.home_code)) {
    e.home_input = p.home_code;
  } else if (p.home_code) {
    kr_rt::log::warn(kTarget, fmt::format("{0} asked this computer to bring the picture back with "
                                          "input {1}, which the monitor config here does not know; "
                                          "it will not be written. Give {0} that input in "
                                          "Settings, Monitor",
                                          name, *p.home_code));
  }
  kr_rt::log::info(kTarget, fmt::format("{} asks to move its keyboard and mouse here", name));
  e.pointer_accelerated = p.pointer_accelerated;
  e.keyboard = p.keyboard;
  e.pointer = p.mouse;
  e.monitor = p.monitor;
  // This computer's own keyboard and mouse: here (0), on their way or elsewhere (1), or here with
  // their keys held back after a route (2).
  const auto& gate = gate_view_.gate();
  if (!std::holds_alternative<kr_core::gate::phase::Idle>(gate.phase)) {
    e.own_keyboard = 1;
  } else {
    e.own_keyboard = gate.guard_release ? 2 : 0;
  }
  e.keyboard_granted = grants.keyboard;
  e.pointer_granted = grants.pointer;
  e.monitor_granted = grants.monitor;
  process_events(std::move(e));
  gate_driver_.refresh_crossing();
}

bool GuestPart::on_link_event(kr_link::LinkEvent& event) {
  const auto* key = std::get_if<kr_link::event::Key>(&event);
  if (!key) return false;
  const kr_link::KeyRecord& r = key->record;
  // The pointer totals a key carries are ordered by the pointer's event count, the same count
  // pointer datagrams carry, not by the key's own place in the route.
  KeyPointer at = key_pointer(r);
  process_events(event::KeyRecord{key->peer, r.epoch, at.count,
                                  kr_core::keys::Usage{r.page, r.usage}, r.down, at.x, at.y});
  return true;
}

// --- the outlets ---------------------------------------------------------------------------------

std::optional<std::string> GuestPart::send(const kr_core::id::SeatId& to,
                                           const kr_core::msg::ControlMessage& message) {
  auto sent = link_.send(to, message);
  if (sent.ok()) return std::nullopt;
  return sent.error().message();
}

std::string GuestPart::seat_name(const kr_core::id::SeatId& seat) {
  return who_.seat_name(seat);
}

bool GuestPart::monitor_input_known(std::uint8_t input) {
  return monitor_.input_known(input);
}

bool GuestPart::write_monitor(std::uint8_t input) {
  return monitor_.write_for_guest(input);
}

void GuestPart::log(kr_rt::log::Level level, std::string line) {
  kr_rt::log::write(kTarget, level, line);
}

void GuestPart::post(std::string sentence, kr_api::Said said,
                     std::optional<kr_core::id::SeatId> seat, std::uint64_t now) {
  problems_.note(std::move(sentence), std::move(said), now, seat);
}

void GuestPart::withdraw(std::string_view sentence) {
  problems_.withdraw(sentence);
}

void GuestPart::withdraw_seat(const kr_core::id::SeatId& seat) {
  problems_.withdraw_seat(seat);
}

void GuestPart::pointer_moved(std::int32_t dx, std::int32_t dy) {
  crossing_.pointer_moved(dx, dy);
}

void GuestPart::show_ring(bool arrival) {
  show_ring_(arrival);
}

bool GuestPart::crossed_at_edge(const kr_core::id::SeatId& seat, std::uint64_t epoch) const {
  return crossing_.crossed_at_edge(seat, epoch);
}

}  // namespace korvaned::engine::guest
