#pragma once

#include <optional>

#include "kr_core/gate/phase.hpp"
#include "kr_core/id.hpp"

namespace korvaned::engine {

// The computer a move is aimed at or comes back from; none at home and while keys are checked.
std::optional<kr_core::id::SeatId> aimed_seat(const kr_core::gate::GatePhase& phase);

}  // namespace korvaned::engine
