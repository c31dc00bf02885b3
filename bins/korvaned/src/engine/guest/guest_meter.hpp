#pragma once
// The guest's pointer figures: the pointer reports of another computer that this computer's
// guest route took, measured while the route stands, told in ping answers and the status and
// summed up in the log once the route is over.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/guest/guest_stats.hpp"
#include "engine/subsystem.hpp"

namespace kr_rt {
class Clock;
}

namespace korvaned::engine::guest {

// Owns the meter of the guest route's pointer. The engine calls it where it handles the guest's
// datagrams and at its step, in their order; it is kept among the engine's parts.
class GuestMeter final : public Subsystem {
 public:
  // `clock`: the engine clock, whose microseconds the figures are taken in.
  GuestMeter(Identity& who, const guest::GuestRoute& guest_route,
             std::shared_ptr<const kr_rt::Clock> clock);

  // Measures `sender`'s pointer datagram `seq` of route `epoch`, which the link read at
  // `read_at`, when the guest route took it as its last.
  void meter(const kr_core::id::SeatId& sender, std::uint32_t epoch, std::uint32_t seq,
             std::chrono::steady_clock::time_point read_at);
  // Sums the figures up in the log once the guest route they measure is over.
  void sum_up();
  // The waits a ping answer to `asker` carries: those of the guest route standing now when
  // `asker` is its guest; (0, 0) otherwise.
  WaitFigures wait_figures(const kr_core::id::SeatId& asker) const;
  // The guest's pointer among the status's latency figures, while the figures are of the guest
  // route standing now.
  void fill_status(kr_api::Status& out) override;
  // The figures of the route measured; none while none is.
  const std::optional<GuestStats>& stats() const { return stats_; }

 private:
  Identity& who_;
  const guest::GuestRoute& guest_route_;
  std::shared_ptr<const kr_rt::Clock> clock_;
  std::optional<GuestStats> stats_;
};

}  // namespace korvaned::engine::guest
