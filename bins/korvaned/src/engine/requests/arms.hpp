#pragma once
// The request arms for paired computers, the on/off settings and the status report.
// They run on the engine task and reach into the engine's record as its own code does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/requests/done.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/response.hpp"
#include "kr_core/id.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/result.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"

namespace korvaned::engine {
class Engine;
namespace edge {
struct LayoutSources;
}
}  // namespace korvaned::engine

namespace korvaned::engine::requests {

using Reply = kr_rt::OnceSender<kr_api::Response>;

struct Arms {
  // Answers `item` when its op is one of these arms; false leaves it to the caller.
  static bool dispatch(Engine& e, kr_api::RequestItem& item);

  // Settings turned on or off. The arms that save a setting answer through `answer` once the
  // file holds it.
  static void bluetooth_receiver(Engine& e, bool on, Answer answer);
  static void locate(Engine& e, bool on, Answer answer);
  static kr_api::Response firewall_check(Engine& e);
  // The screens side by side: a new layout, the pause of crossing at edges, the shared monitor
  // marked by hand, and the answers that show the layout and every computer's displays.
  static void apply_layout(Engine& e, const kr_api::LayoutSet& set, Answer answer);
  static void edge_pause(Engine& e, bool paused, Answer answer);
  static void mark_shared(Engine& e, const kr_api::Request::LayoutMarkShared& request,
                          Answer answer);
  // Their checks and saves, at the save's turn.
  static ArmTurn layout_turn(Engine& e, const kr_api::LayoutSet& set, const Answer& answer);
  static ArmTurn mark_turn(Engine& e, const kr_api::Request::LayoutMarkShared& request,
                           const Answer& answer);
  static std::vector<kr_api::LayoutSeat> layout_seats(Engine& e);
  static kr_api::LayoutView layout_view(Engine& e);
  static std::vector<kr_api::UnpairedView> unpaired_views(Engine& e);
  // This computer's displays as the layout shows them: the shared monitor's display carries the
  // text of how it was chosen, by its key or by hand.
  static std::optional<kr_core::layout::Screens> own_layout_displays(
      const edge::LayoutSources& sources);
  static bool own_or_paired(const Engine& e, std::string_view name);

  // What a switch carries: keyboard, mouse, the monitor and the sound with its microphone.
  static void travel(Engine& e, const kr_api::Travel& travel, Answer answer);
  // The sentence of what a switch moves.
  static std::string travel_text(const kr_api::Travel& travel);

  // The status report.
  static kr_api::Status status(Engine& e);
  // The status's screen edges: whether this computer is placed, whether the edges are watched,
  // and the first problem that keeps them from working.
  static kr_api::EdgeView edge_view(Engine& e, const edge::LayoutSources& sources);
};

}  // namespace korvaned::engine::requests
