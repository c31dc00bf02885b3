// This computer's display list as the layout shows it: kept from one reading of the displays,
// or one change of the shared monitor, to the next, and told to the computers that cross at
// edges whenever it changes.

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "engine/log_target.hpp"
#include "engine/requests/arms.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

namespace layout = kr_core::layout;

std::string list_text(const layout::Screens& list) {
  std::string out;
  for (const auto& d : list.displays) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}x{} at {},{}", d.name, d.rect.w, d.rect.h, d.rect.x, d.rect.y);
    if (d.panel) out += " (the shared monitor)";
  }
  return out;
}

}  // namespace

void Engine::refresh_own_displays() {
  const edge::LayoutSources sources = layout_sources();
  if (!sources.own_displays) {
    if (!own_layout_) return;
    own_layout_.reset();
    layout_moved();
    refresh_crossing();
    return;
  }
  auto next = requests::Arms::own_layout_displays(sources);
  if (!next || own_layout_ == next) return;
  kr_rt::log::info(kTarget, fmt::format("this computer's displays: {}", list_text(*next)));
  own_layout_ = std::move(next);
  layout_moved();
  refresh_crossing();
  // Told to every computer that crosses at edges; a lost send waits for the next change or
  // connection.
  for (const auto& [seat, entry] : seats_) {
    if (entry.has(features::kEdges))
      (void)parts_.link->send(seat, kr_core::msg::Displays{*own_layout_});
  }
}

}  // namespace korvaned::engine
