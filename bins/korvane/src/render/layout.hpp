#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exit.hpp"
#include "kr_api/answer_records.hpp"

namespace korvane::render {

// One end of a portal: "desk #2, left edge", with " from 0 to 50 %" unless it spans the edge.
std::string portal_end(const kr_api::PortalEnd& end);

// The desk's screen layout: crossing, the shared monitor, each computer with its displays, the
// portals, the computers not paired here and where to change it.
std::string layout(const kr_api::LayoutView& view);

// Asks korvaned for the layout, changing nothing, and prints it.
Outcome show_layout();

// Marks `display` of `seat` (or the seat's only candidate) as the shared monitor and prints the
// layout korvaned answers with.
Outcome mark_shared(const std::string& seat, std::optional<std::uint32_t> display);

}  // namespace korvane::render
