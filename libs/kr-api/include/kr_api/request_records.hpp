#pragma once

// The records that requests carry: what a move carries (`Travel`) and a new screen layout
// (`LayoutSet` with its portals). The layout answer writes portals with the same description.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr_api/describe.hpp"
#include "kr_api/words.hpp"
#include "kr_core/layout/side.hpp"

namespace kr_api {

// What a move carries. The defaults are those of a member left out.
struct Travel {
  bool keyboard = true;
  bool mouse = true;
  bool sound = true;
  bool mic = false;
  bool monitor = false;
  bool operator==(const Travel&) const = default;
};

// One end of a portal: a side of one display of one computer, and the stretch of that side
// (in percent of its length) that the portal covers.
struct PortalEnd {
  std::string seat;  // a valid seat name
  std::uint32_t display = 0;
  kr_core::layout::Side side = kr_core::layout::Side::left;
  std::optional<std::string> model;
  std::array<std::uint8_t, 2> span = {0, 100};
  bool operator==(const PortalEnd&) const = default;
};

struct Portal {
  PortalEnd a;
  PortalEnd b;
  bool operator==(const Portal&) const = default;
};

// A desk position: x then y, in tenths of a millimetre.
using Placement = std::array<std::int32_t, 2>;

// A new screen layout: every member left out (or null) changes nothing.
struct LayoutSet {
  // seat name -> its placement, or none to take the placement away; in byte order of the names
  std::map<std::string, std::optional<Placement>, std::less<>> seats;
  std::optional<std::uint32_t> push_px;
  std::optional<std::uint32_t> corner_px;
  std::optional<std::vector<Portal>> portals;
  bool operator==(const LayoutSet&) const = default;
};

// The seat-name sentence for a text that is no seat name.
std::optional<std::string> seat_name_fault(const std::string& text);

}  // namespace kr_api

namespace kr_api::describe {

template <>
struct Record<Travel> {
  static constexpr std::string_view name = "Travel";
  static constexpr auto fields = std::tuple{
      field("keyboard", &Travel::keyboard, Presence::defaulted),
      field("mouse", &Travel::mouse, Presence::defaulted),
      field("sound", &Travel::sound, Presence::defaulted),
      field("mic", &Travel::mic, Presence::defaulted),
      field("monitor", &Travel::monitor, Presence::defaulted),
  };
};

template <>
struct Record<PortalEnd> {
  static constexpr std::string_view name = "PortalEnd";
  static constexpr auto fields = std::tuple{
      field("seat", &PortalEnd::seat, Presence::required, &seat_name_fault),
      field("display", &PortalEnd::display),
      field("side", &PortalEnd::side),
      field("model", &PortalEnd::model, Presence::omitted),
      field("span", &PortalEnd::span, Presence::defaulted),
  };
};

template <>
struct Record<Portal> {
  static constexpr std::string_view name = "Portal";
  static constexpr auto fields = std::tuple{field("a", &Portal::a), field("b", &Portal::b)};
};

template <>
struct Record<LayoutSet> {
  static constexpr std::string_view name = "LayoutSet";
  static constexpr auto fields = std::tuple{
      field("seats", &LayoutSet::seats, Presence::defaulted),
      field("push_px", &LayoutSet::push_px, Presence::optional),
      field("corner_px", &LayoutSet::corner_px, Presence::optional),
      field("portals", &LayoutSet::portals, Presence::optional),
  };
};

}  // namespace kr_api::describe
