#pragma once
// What the tests of another computer's pointer crossing here share: the edge route "desk" sends
// and where the injector put the pointer.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/ports/sim/sim_injector.hpp"
#include "kr_core/msg/control_message.hpp"

namespace korvaned::engine::testing {

// The edge route of route `epoch`: the pointer enters display 2 halfway down its right edge, and
// that whole edge is its way back.
inline kr_core::msg::EdgeRoute right_edge_route(std::uint64_t epoch) {
  kr_core::msg::EdgeRoute r;
  r.epoch = epoch;
  r.entry = kr_core::msg::EdgePoint{2, kr_core::layout::Side::right, 32768};
  r.exits = {{2, 0, 65536, kr_core::layout::Side::right, kr_core::msg::EdgeSpanKind::Plain}};
  return r;
}

// Where the injector put the pointer, in order.
inline std::vector<std::pair<std::int32_t, std::int32_t>> places_of(
    const sim::SimInjector& injector) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& c : injector.calls()) {
    if (c.op == sim::SimInjector::Call::Op::Place) out.emplace_back(c.x, c.y);
  }
  return out;
}

}  // namespace korvaned::engine::testing
