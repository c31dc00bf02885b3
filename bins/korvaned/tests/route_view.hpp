#pragma once
// The source end of the route in a whole engine, as the engine tests read it. Defined in one
// file, so that only it depends on the part's header.

#include <optional>
#include <string>

#include "engine/pointer_pace.hpp"
#include "engine/route/pointer_route.hpp"

namespace korvaned::engine {
class Engine;
}

namespace korvaned::engine::testing {

const std::optional<PointerRoute>& pointer_route(const Engine& engine);
PaceReason pace_reason(const Engine& engine);
const std::optional<std::string>& capture_stop_reason(const Engine& engine);

}  // namespace korvaned::engine::testing
