// The locate ring: when it shows around the pointer (keyboard and mouse came home, or the mouse
// was shaken at home), the shake watch it asks of capture, its set-up and the request that turns
// it on or off.

#include "engine/locate/locate_ring.hpp"

#include <fmt/format.h>

#include "engine/guest/guest_route.hpp"
#include "engine/locate/ring_report.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/ports/capture.hpp"
#include "engine/ports/ring.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/state.hpp"

namespace korvaned::engine::locate {

using kr_core::gate::add_ms;

LocateRing::LocateRing(const GateView& gate_view, SettingsStore& settings,
                       const guest::GuestRoute& guest_route, monitor::MonitorHandle& monitor,
                       RingParts parts)
    : gate_view_(gate_view),
      settings_(settings),
      guest_route_(guest_route),
      monitor_(monitor),
      ring_(std::move(parts.ring)),
      capture_(std::move(parts.capture)),
      worker_tx_(std::move(parts.worker_tx)),
      data_dir_(std::move(parts.data_dir)),
      turned_on_(parts.turned_on) {}

bool LocateRing::at_home() const {
  return std::holds_alternative<kr_core::gate::phase::Idle>(gate_view_.gate().phase);
}

void LocateRing::show(bool arrival) {
  const auto& settings = settings_.settings();
  if (!settings.pointer.locate || settings.game.mode) return;
  kr_rt::log::debug(
      kTarget, fmt::format("the ring around the pointer shows: {}", arrival ? "arrival" : "shake"));
  if (ring_) ring_->show(arrival);
}

void LocateRing::set_up() {
  if (!settings_.settings().pointer.locate || !ring_) return;
  ring_->set_up(!turned_on_, report_ring_recorded(worker_tx_));
}

void LocateRing::route_ended() {
  settles_ = monitor_.take_switched();
}

void LocateRing::came_home(bool asked, std::uint64_t now) {
  // The ring waits for the shared monitor to settle when the move had switched it.
  if (asked) timer_ms_ = settles_ ? add_ms(now, monitor_.settle_ms()) : now;
  settles_ = false;
}

void LocateRing::step_ring(std::uint64_t now) {
  // The ring timer: keyboard and mouse came home, show where the pointer is.
  if (timer_ms_ && now >= *timer_ms_) {
    timer_ms_.reset();
    if (at_home()) show(true);
  }
  // The shake watch: capture reports shakes only while a shake may show the ring.
  const auto& settings = settings_.settings();
  const bool watch = settings.pointer.locate && !settings.game.mode && at_home() &&
                     guest_route_.state == guest::RouteState::Vacant && !gate_view_.stopping();
  if (watch != shake_watch_sent_) {
    shake_watch_sent_ = watch;
    (void)capture_->send(capture::ShakeWatch{watch});
  }
}

std::optional<std::uint64_t> LocateRing::deadline() const {
  return timer_ms_;
}

bool LocateRing::on_worker_event(WorkerEvent& event) {
  const auto* ring = std::get_if<worker::RingRecorded>(&event);
  if (!ring) return false;
  if (ring->recorded != 1 || turned_on_) return true;
  turned_on_ = true;
  if (!data_dir_) return true;
  auto noted = kr_store::state::note_ring_turned_on(kr_store::Dirs::state_file(*data_dir_));
  if (!noted) {
    kr_rt::log::warn(engine::kTarget,
                     fmt::format("that the ring around the pointer was set up could not be "
                                 "recorded ({}), so the next start sets it up again",
                                 noted.error().message()));
  }
  return true;
}

bool LocateRing::answer(kr_api::RequestItem& item) {
  const auto* locate = std::get_if<kr_api::Request::Locate>(&item.request.value);
  if (!locate) return false;
  turn(locate->on, requests::answer_to(std::move(item.reply)));
  return true;
}

void LocateRing::turn(bool on, requests::Answer answer) {
  settings_.save_settings([this, on, answer] {
    return requests::save_then(
        "the ring around the pointer",
        [on](const auto& path) { return kr_store::settings::set_pointer_locate(path, on); },
        [this, on] {
          bool was = settings_.settings().pointer.locate;
          settings_.settings_to_change().pointer.locate = on;
          if (on && !was) {
            set_up();
          }
          return requests::done(on ? "a shake of the mouse, and input arriving by a key, show "
                                     "where the pointer is"
                                   : "no ring shows around the pointer from now on");
        },
        answer);
  });
}

void LocateRing::fill_status(kr_api::Status& out) {
  out.locate.on = settings_.settings().pointer.locate;
}

}  // namespace korvaned::engine::locate
