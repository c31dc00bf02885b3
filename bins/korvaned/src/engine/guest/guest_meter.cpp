// The guest's pointer figures: the pointer reports of another computer that this computer's
// guest route took, measured while the route stands, told in ping answers and the status and
// summed up in the log once the route is over.

#include "engine/guest/guest_meter.hpp"

#include "engine/guest/guest_route.hpp"
#include "engine/log_target.hpp"
#include "engine/requests/latency.hpp"
#include "kr_api/status.hpp"
#include "kr_rt/clock.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::guest {

namespace {

std::optional<MeteredGuest> current_guest(const GuestRoute& route) {
  if (route.state == RouteState::Vacant) return std::nullopt;
  return MeteredGuest{route.seat, route.epoch};
}

}  // namespace

GuestMeter::GuestMeter(Identity& who, const guest::GuestRoute& guest_route,
                       std::shared_ptr<const kr_rt::Clock> clock)
    : who_(who), guest_route_(guest_route), clock_(std::move(clock)) {}

void GuestMeter::meter(const kr_core::id::SeatId& sender, std::uint32_t epoch, std::uint32_t seq,
                       std::chrono::steady_clock::time_point read_at) {
  const GuestRoute& route = guest_route_;
  if (route.state != RouteState::Active || route.seat != sender ||
      static_cast<std::uint32_t>(route.epoch) != epoch || route.last_pointer_seq != seq) {
    return;
  }
  const auto waited = std::chrono::steady_clock::now() - read_at;
  const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
  const std::uint64_t now_us = clock_->now_us();
  GuestStats::start(stats_, {route.seat, route.epoch}, now_us)
      .record(now_us, wait_us > 0 ? static_cast<std::uint64_t>(wait_us) : 0);
}

void GuestMeter::sum_up() {
  if (!stats_ || stats_->guest == current_guest(guest_route_)) return;
  const GuestStats stats = std::move(*stats_);
  stats_.reset();
  if (auto line = guest_summary(stats, who_.seat_name(stats.guest.seat), clock_->now_us())) {
    kr_rt::log::info(kTarget, *line);
  }
}

WaitFigures GuestMeter::wait_figures(const kr_core::id::SeatId& asker) const {
  return GuestStats::wait_figures(GuestStats::for_asker(stats_, current_guest(guest_route_), asker),
                                  clock_->now_us());
}

void GuestMeter::fill_status(kr_api::Status& out) {
  // Figures of an earlier route, or of a guest no longer here, wait for the next step's sum.
  if (!stats_ || stats_->guest != current_guest(guest_route_)) return;
  const std::uint64_t now_us = clock_->now_us();
  const auto gaps = stats_->gaps.snapshot(now_us);
  out.latency.pointer_here = kr_api::PointerTaken{
      who_.seat_name(stats_->guest.seat), requests::per_second(gaps), requests::spread(gaps),
      requests::spread(stats_->waits.snapshot(now_us))};
}

}  // namespace korvaned::engine::guest
