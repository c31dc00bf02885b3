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

  // Paired computers.
  static std::vector<kr_api::PeerView> peer_views(const Engine& e);
  static kr_api::Response peer_forget(Engine& e, const std::string& name);
  static kr_api::Response peer_address(Engine& e, const kr_api::Request::PeerAddress& request);
  // Changes the roster under its write lock and, when it changed or an earlier change is not on
  // disk yet, has peers.toml written and waits for that write. Answers why the roster in memory
  // is not what peers.toml holds, or none when it is.
  static std::optional<kr_store::RosterNotSaved> change_roster(
      Engine& e, const std::function<void(kr_store::Roster&)>& change);

  // Settings turned on or off.
  static kr_api::Response seat_pause(Engine& e, const kr_api::Request::SeatPause& request);
  static kr_api::Response bluetooth_receiver(Engine& e, bool on);
  static kr_api::Response locate(Engine& e, bool on);
  static kr_api::Response firewall_check(Engine& e);
  // The screens side by side: a new layout, the pause of crossing at edges, the shared monitor
  // marked by hand, and the answers that show the layout and every computer's displays.
  static kr_api::Response apply_layout(Engine& e, const kr_api::LayoutSet& set);
  static kr_api::Response edge_pause(Engine& e, bool paused);
  static kr_api::Response mark_shared(Engine& e, const kr_api::Request::LayoutMarkShared& request);
  static std::vector<kr_api::LayoutSeat> layout_seats(Engine& e);
  static kr_api::LayoutView layout_view(Engine& e);
  static std::vector<kr_api::UnpairedView> unpaired_views(Engine& e);
  // This computer's displays as the layout shows them: the shared monitor's display carries the
  // text of how it was chosen, by its key or by hand.
  static std::optional<kr_core::layout::Screens> own_layout_displays(
      const edge::LayoutSources& sources);
  static bool own_or_paired(const Engine& e, std::string_view name);

  // Another computer's sound alone in the headset.
  static kr_api::Response sound_only(Engine& e, const std::string& from);
  static kr_api::Response sound_alone(Engine& e, const kr_core::id::SeatId& seat, bool mic);
  static kr_api::Response sound_stop(Engine& e);
  // A name that is this computer's or a paired one's; a paired computer's seat, never this one.
  static kr_core::Result<kr_core::id::SeatName, kr_api::Response> own_or_paired_name(
      const Engine& e, std::string_view text);
  static kr_core::Result<kr_core::id::SeatId, kr_api::Response> paired_seat(const Engine& e,
                                                                            std::string_view text);

  // What a switch carries, where the headset listens with its microphone, a computer's volume
  // here, and where sound comes from while no switch carries it.
  static kr_api::Response travel(Engine& e, const kr_api::Travel& travel);
  static kr_api::Response audio(Engine& e, const kr_api::Request::Audio& request);
  static kr_api::Response peer_volume(Engine& e, const kr_api::Request::PeerVolume& request);
  static kr_api::Response sound_follows(Engine& e, const kr_api::Request::SoundFollows& request);
  // A new microphone setting: the running sound takes it up afresh.
  static void refresh_mic(Engine& e, bool mic);
  // The sentence of what a switch moves.
  static std::string travel_text(const kr_api::Travel& travel);
  // The status's sound: what plays now, its problems, and where the desk listens.
  static void sound_status(Engine& e, kr_api::Status& out);

  // The status report.
  static kr_api::Status status(Engine& e);
  // The status's screen edges: whether this computer is placed, whether the edges are watched,
  // and the first problem that keeps them from working.
  static kr_api::EdgeView edge_view(Engine& e, const edge::LayoutSources& sources);
};

}  // namespace korvaned::engine::requests
