#include "render/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iostream>

#include "ask.hpp"
#include "kr_api/words.hpp"
#include "kr_core/layout/geometry.hpp"
#include "render/clean.hpp"
#include "render/peer_table.hpp"

namespace korvane::render {
namespace {

constexpr double kPlacementPerCm = 100.0;
constexpr std::uint8_t kWholeEdge = 100;

std::string place_text(const kr_api::LayoutSeat& seat) {
  if (!seat.at) return "not placed: it takes no part";
  return fmt::format("at {:.1f}, {:.1f} cm on the desk",
                     static_cast<double>((*seat.at)[0]) / kPlacementPerCm,
                     static_cast<double>((*seat.at)[1]) / kPlacementPerCm);
}

std::string tags_text(const kr_api::LayoutSeat& seat, const kr_api::Display& display) {
  std::string tags;
  if (display.builtin) append_item(tags, "its own");
  if (seat.shared_by_hand && *seat.shared_by_hand == display.id) {
    append_item(tags, "the shared monitor, marked by hand");
  } else if (display.panel) {
    append_item(tags, "the shared monitor");
  }
  if (std::find(seat.hidden.begin(), seat.hidden.end(), display.id) != seat.hidden.end()) {
    append_item(tags, "hidden now");
  }
  return tags.empty() ? std::string() : " (" + tags + ")";
}

std::string seat_lines(const kr_api::LayoutSeat& seat) {
  const char* state = seat.this_seat ? "this computer" : seat.online ? "online" : "offline";
  std::string out = clean(seat.name) + " (" + state + "), " + place_text(seat) + ":\n";
  if (!seat.screens) return out + "  its displays are not known yet\n";
  for (const auto& d : seat.screens->displays) {
    const std::string mm = d.mm ? fmt::format(", {} by {} mm", d.mm->first, d.mm->second) : "";
    out += fmt::format("  #{} {}: {} by {} at {}, {}, {} %{}{}\n", d.id, clean(d.name), d.rect.w,
                       d.rect.h, d.rect.x, d.rect.y, d.scale, mm, tags_text(seat, d));
  }
  return out;
}

// A placed computer's displays where the layout puts them on the desk.
std::vector<kr_core::layout::DeskRect> on_desk(const kr_api::LayoutSeat& seat) {
  if (!seat.at || !seat.screens) return {};
  kr_core::layout::Screens screens;
  screens.physical = seat.screens->physical;
  for (const auto& d : seat.screens->displays) {
    kr_core::layout::Display display;
    display.id = d.id;
    display.rect = d.rect;
    display.scale = d.scale;
    if (d.mm) display.mm = kr_core::layout::SizeMm{d.mm->first, d.mm->second};
    screens.displays.push_back(std::move(display));
  }
  return kr_core::layout::desk_rects(screens, {(*seat.at)[0], (*seat.at)[1]});
}

// Whether two displays overlap on the desk by more than a tenth of a millimetre both ways:
// displays that touch along an edge, give or take the rounding of their sizes, do not.
bool overlap(const kr_core::layout::DeskRect& a, const kr_core::layout::DeskRect& b) {
  constexpr double kTouch = 1;
  return std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x) > kTouch &&
         std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y) > kTouch;
}

// A line for each two placed computers whose displays lie on top of each other on the desk,
// where no edge can be crossed as the person sees it.
std::string overlap_lines(const std::vector<kr_api::LayoutSeat>& seats) {
  std::vector<std::vector<kr_core::layout::DeskRect>> rects;
  for (const auto& seat : seats) rects.push_back(on_desk(seat));
  std::string out;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    for (std::size_t j = i + 1; j < seats.size(); ++j) {
      [&] {
        for (const auto& a : rects[i]) {
          for (const auto& b : rects[j]) {
            if (!overlap(a, b)) continue;
            out += fmt::format(
                "Warning: {} #{} and {} #{} lie on top of each other on the desk: place the "
                "two computers apart under [layout.seats] in korvaned.toml\n",
                clean(seats[i].name), a.id, clean(seats[j].name), b.id);
            return;
          }
        }
      }();
    }
  }
  return out;
}

}  // namespace

std::string portal_end(const kr_api::PortalEnd& end) {
  const auto side =
      kr_api::describe::Words<kr_core::layout::Side>::words.at(static_cast<std::size_t>(end.side));
  std::string span;
  if (end.span[0] != 0 || end.span[1] != kWholeEdge) {
    span = fmt::format(" from {} to {} %", end.span[0], end.span[1]);
  }
  return fmt::format("{} #{}, {} edge{}", clean(end.seat), end.display, side, span);
}

std::string layout(const kr_api::LayoutView& view) {
  std::string out = fmt::format(
      "Crossing at a screen's edge: {}; a push of {} px crosses, {} px at each corner never do\n",
      view.paused ? "paused (`korvane edge on` ends the pause)" : "on", view.push_px,
      view.corner_px);
  out += "The shared monitor shows: " +
         (view.owner ? clean(*view.owner)
                     : std::string("nobody knows yet, so its edges stay closed until it is "
                                   "switched")) +
         "\n";
  for (const auto& seat : view.seats) out += seat_lines(seat);
  for (const auto& portal : view.portals) {
    out += "Portal: " + portal_end(portal.a) + " <-> " + portal_end(portal.b) + "\n";
  }
  out += overlap_lines(view.seats);
  out += unpaired_lines(view.unpaired);
  out +=
      "Place the computers and draw portals in the [layout] section of korvaned.toml (places in "
      "tenths of a millimetre: 100 is 1 cm).\n";
  return out;
}

Outcome show_layout() {
  auto view = ask_for<kr_api::LayoutView>(kr_api::Request::Layout{std::nullopt}, "for the layout");
  if (auto* failure = std::get_if<Failure>(&view)) return std::move(*failure);
  std::cout << layout(std::get<kr_api::LayoutView>(view)) << std::flush;
  return std::nullopt;
}

Outcome mark_shared(const std::string& seat, std::optional<std::uint32_t> display) {
  auto view = ask_for<kr_api::LayoutView>(kr_api::Request::LayoutMarkShared{seat, display},
                                          "for the shared monitor's mark");
  if (auto* failure = std::get_if<Failure>(&view)) return std::move(*failure);
  std::cout << layout(std::get<kr_api::LayoutView>(view)) << std::flush;
  return std::nullopt;
}

}  // namespace korvane::render
