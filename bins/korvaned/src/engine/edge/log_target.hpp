#pragma once

#include <string_view>

namespace korvaned::engine::edge {

// The log target of the screen edges' lines.
inline constexpr std::string_view kEdgeTarget = "korvaned::engine::edge";

}  // namespace korvaned::engine::edge
