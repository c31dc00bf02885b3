#include "render/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iostream>

#include "ask.hpp"
#include "kr_api/words.hpp"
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
  out += unpaired_lines(view.unpaired);
  out += "Place the computers and draw portals in the [layout] section of korvaned.toml.\n";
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
