#pragma once
// The screen layout of the desk, built fresh from the layout settings, the display lists this
// computer knows and what is known of the shared monitor: a pure core the engine feeds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr_api/said.hpp"
#include "kr_core/id.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"
#include "kr_store/settings/layout.hpp"

namespace korvaned::engine::edge {

using kr_core::id::SeatId;
using kr_core::layout::Screens;

// Which computer a layout seat is: this one, or a paired one.
struct SeatRef {
  bool here = false;
  SeatId id;  // the paired computer's, when not here

  static SeatRef this_computer() { return {true, {}}; }
  static SeatRef peer(const SeatId& id) { return {false, id}; }
  bool operator==(const SeatRef& o) const { return here == o.here && (here || id == o.id); }
};

// One paired computer as the layout needs it.
struct RosterName {
  SeatId id;
  std::string name;
};

// What the shared monitor tells the layout: its key and label, and the names of the seats it
// knows (the settings' input names and its configuration's peers).
struct MonitorFacts {
  std::string key;
  std::string label;
  std::vector<std::string> input_names;   // compared exactly
  std::vector<std::string> config_peers;  // compared ignoring ASCII case
};

// Everything a layout is built from; the engine gathers it under the roster's read lock.
struct LayoutSources {
  std::string own_name;
  std::optional<Screens> own_displays;
  const std::map<SeatId, Screens>* peer_displays = nullptr;
  std::vector<RosterName> roster;  // roster order
  const kr_store::settings::LayoutSettings* settings = nullptr;
  std::optional<MonitorFacts> monitor;  // none: no monitor configuration
  std::optional<SeatRef> monitor_shows;
};

// The layout: seats in order (this computer first when placed, then paired computers in roster
// order), each with its displays and place, and the portals that resolved.
struct ScreenLayout {
  std::optional<std::size_t> monitor_shows;
  std::vector<SeatRef> seats;
  std::vector<kr_core::layout::PlacedSeat> placed;
  std::vector<kr_core::layout::PlacedPortal> portals;

  std::optional<std::size_t> index_of(const SeatRef& seat) const;
};

// The panel text of a display marked by hand when no monitor configuration exists.
inline constexpr std::string_view kByHandPanel = "by-hand";

ScreenLayout build_layout(const LayoutSources& sources);

// A paired computer's displays with the shared monitor's display marked; none when no list was
// received, or when the monitor's display cannot be told among its displays.
std::optional<Screens> seat_displays(const LayoutSources& sources, const SeatId& id,
                                     std::string_view name);

// The first paired computer, in roster order, that the settings place by name and whose display
// list is known, but whose shared-monitor display cannot be told; none when every one can.
std::optional<std::string> unresolved_shared_seat(const LayoutSources& sources);

// The computers the shared monitor knows: `first` when given, then, in roster order, each
// paired computer whose name the settings give an input or the configuration lists as a peer.
// Only `first` without a monitor configuration.
std::vector<std::string> monitor_seat_names(const LayoutSources& sources,
                                            std::optional<std::string> first);

// The displays of the seat of that name: this computer's own, or a paired computer's marked
// list, or else its list as it sent it.
std::optional<Screens> displays_by_name(const LayoutSources& sources, std::string_view name);

// A portal end resolved against the seats gathered so far; none when its seat or display is not
// in the layout.
std::optional<kr_core::layout::PlacedEnd> resolve_portal_end(
    const LayoutSources& sources, const ScreenLayout& layout,
    const kr_store::settings::PortalEnd& end);

// Why a layout request's portal end cannot be saved.
struct PortalRefusal {
  std::string sentence;
  kr_api::Said said;
  bool operator==(const PortalRefusal&) const = default;
};

// The portal end to save for one end a layout request asks for: a saved end unchanged, or the
// end with its display's model label; else the refusal.
kr_core::Result<kr_store::settings::PortalEnd, PortalRefusal> check_portal_end(
    std::span<const kr_store::settings::PortalEnd> saved, const LayoutSources& sources,
    const kr_store::settings::PortalEnd& end);

// The names of the seats of a prospective layout that stand apart from every other seat, in
// seat order; a paired computer no longer in the roster is skipped.
std::vector<std::string> apart_seats(const LayoutSources& sources, std::span<const SeatRef> seats,
                                     std::span<const kr_core::layout::PlacedSeat> placed,
                                     std::span<const kr_core::layout::PlacedPortal> portals);

}  // namespace korvaned::engine::edge
