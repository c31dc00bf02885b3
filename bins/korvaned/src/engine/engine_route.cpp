#include <type_traits>
#include <variant>

#include "engine/aimed_seat.hpp"

namespace korvaned::engine {

namespace {

namespace gate = kr_core::gate;

}  // namespace

// The seat a move or route aims at: from the ask to the wait for reconnection, and the seat
// input is coming back from.
std::optional<kr_core::id::SeatId> aimed_seat(const gate::GatePhase& phase) {
  return std::visit(
      [](const auto& p) -> std::optional<kr_core::id::SeatId> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, gate::phase::Returning>) {
          return p.seat;
        } else if constexpr (std::is_same_v<P, gate::phase::Idle> ||
                             std::is_same_v<P, gate::phase::CheckingKeys>) {
          return std::nullopt;
        } else {
          return p.move.seat;
        }
      },
      phase);
}

}  // namespace korvaned::engine
