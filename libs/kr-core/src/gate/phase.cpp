#include "kr_core/gate/phase.hpp"

#include <type_traits>

namespace kr_core::gate {

std::optional<id::SeatId> aimed_seat(const GatePhase& phase) {
  return std::visit(
      [](const auto& p) -> std::optional<id::SeatId> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, phase::Returning>) {
          return p.seat;
        } else if constexpr (std::is_same_v<P, phase::Idle> ||
                             std::is_same_v<P, phase::CheckingKeys>) {
          return std::nullopt;
        } else {
          return p.move.seat;
        }
      },
      phase);
}

}  // namespace kr_core::gate
