#include "route_view.hpp"

#include "engine/engine.hpp"
#include "engine/route/source_route.hpp"

namespace korvaned::engine::testing {

const std::optional<PointerRoute>& pointer_route(const Engine& engine) {
  return engine.part<route::SourceRoute>().pointer_route();
}

PaceReason pace_reason(const Engine& engine) {
  return engine.part<route::SourceRoute>().pace_reason();
}

const std::optional<std::string>& capture_stop_reason(const Engine& engine) {
  return engine.part<route::SourceRoute>().capture_stop_reason();
}

}  // namespace korvaned::engine::testing
