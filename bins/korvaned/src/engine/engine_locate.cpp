// The locate ring: when the engine shows the ring around the pointer (keyboard and mouse
// came home, or the mouse was shaken at home) and the shake watch it asks of capture.

#include <fmt/format.h>

#include "engine/edge/guest_crossing.hpp"
#include "engine/engine.hpp"
#include "engine/locate.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {

using kr_core::gate::add_ms;

void Engine::show_ring(bool arrival) {
  if (!parts_.settings.pointer.locate || parts_.settings.game.mode) return;
  kr_rt::log::debug(locate::kTarget, fmt::format("the ring around the pointer shows: {}",
                                                 arrival ? "arrival" : "shake"));
  if (parts_.ring) parts_.ring->show(arrival);
}

void Engine::set_up_ring() {
  if (!parts_.settings.pointer.locate || !parts_.ring) return;
  parts_.ring->set_up(!parts_.ring_turned_on, locate::report_ring_recorded(parts_.worker_tx));
}

void Engine::arm_ring_timer(bool asked, std::uint64_t now) {
  // The ring waits for the shared monitor to settle when the move had switched it.
  if (asked) ring_timer_ms_ = ring_settles_ ? add_ms(now, monitor_->settle_ms()) : now;
  ring_settles_ = false;
}

void Engine::ring_step(std::uint64_t now) {
  // The ring timer: keyboard and mouse came home, show where the pointer is.
  if (ring_timer_ms_ && now >= *ring_timer_ms_) {
    ring_timer_ms_.reset();
    if (gate_home()) show_ring(true);
  }
  // The shake watch: capture reports shakes only while a shake may show the ring.
  const bool watch = parts_.settings.pointer.locate && !parts_.settings.game.mode && gate_home() &&
                     guest_route().state == guest::RouteState::Vacant && !stop_;
  if (watch != shake_watch_sent_) {
    shake_watch_sent_ = watch;
    (void)parts_.capture->send(capture::ShakeWatch{watch});
  }
}

}  // namespace korvaned::engine
