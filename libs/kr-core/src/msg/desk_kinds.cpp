#include "kr_core/msg/desk_kinds.hpp"

#include "kr_core/white_space.hpp"
#include "msg/field_rules.hpp"
#include "msg/kinds.hpp"
#include "msg/screens_rules.hpp"

#include <algorithm>
#include <limits>

namespace kr_core::msg {

namespace {

constexpr std::size_t kMaxDisplays = 16;
constexpr std::size_t kMaxExits = 64;
constexpr std::size_t kMaxHidden = 16;
constexpr std::size_t kMaxDeskSeats = 16;
constexpr std::size_t kMaxAliases = 32;
constexpr std::size_t kDisplayNameLimit = 64;
constexpr std::size_t kPanelLimit = 64;
constexpr std::size_t kVendorLimit = 3;
constexpr std::size_t kModelLimit = 32;
constexpr std::size_t kAliasLimit = 64;
constexpr std::uint32_t kAlongMax = 65536;
constexpr std::int32_t kDeskCoordMax = 1000000;
constexpr std::uint32_t kDeskSizeMax = 1000000;
constexpr std::uint32_t kU16Max = 65535;

// Sides travel as 1 to 4; the program counts them from 0.
std::optional<layout::Side> side_from_wire(std::uint32_t v) {
  if (v < 1 || v > 4) return std::nullopt;
  return static_cast<layout::Side>(v - 1);
}
std::uint32_t side_to_wire(layout::Side s) {
  return static_cast<std::uint32_t>(s) + 1;
}

// Connectors travel as 1 to 6; 0, absent and unknown values mean none.
std::optional<layout::Connector> connector_from_wire(std::optional<std::uint32_t> v) {
  if (!v || *v < 1 || *v > 6) return std::nullopt;
  return static_cast<layout::Connector>(*v - 1);
}

bool on_desk(std::int32_t v) {
  return v >= -kDeskCoordMax && v <= kDeskCoordMax;
}
bool on_desk(const Place& p) {
  return on_desk(p.x) && on_desk(p.y);
}

// A received optional text: the text rule, then its own byte limit, both under one context.
Result<std::optional<std::string>, WireError> limited(std::optional<std::string> text,
                                                      std::size_t limit, std::string_view context) {
  if (!text) return std::optional<std::string>{};
  auto t = check_text(std::move(*text), context);
  if (!t) return Err{std::move(t).error()};
  if (t->size() > limit) return bad_field(context);
  return std::optional<std::string>{std::move(t).value()};
}

Result<layout::Display, WireError> display_from_wire(wire::DisplayW&& w) {
  layout::Display d;
  if (w.mm_w.has_value() != w.mm_h.has_value()) return bad_field("display.mm");
  if (w.mm_w) {
    if (*w.mm_w > kU16Max || *w.mm_h > kU16Max) return bad_field("display.mm");
    d.mm = layout::SizeMm{static_cast<std::uint16_t>(*w.mm_w), static_cast<std::uint16_t>(*w.mm_h)};
  }
  auto name = limited(std::move(w.name), kDisplayNameLimit, "display.name");
  if (!name) return Err{std::move(name).error()};
  d.name = std::move(**name);
  constexpr auto kI32Max = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (w.w > kI32Max || w.h > kI32Max) return bad_field("display.rect");
  d.rect = layout::Rect{w.x, w.y, static_cast<std::int32_t>(w.w), static_cast<std::int32_t>(w.h)};
  if (w.scale > kU16Max) return bad_field("display.scale");
  d.scale = static_cast<std::uint16_t>(w.scale);
  auto panel = limited(std::move(w.panel), kPanelLimit, "display.panel");
  if (!panel) return Err{std::move(panel).error()};
  d.panel = std::move(*panel);
  d.connector = connector_from_wire(w.connector);
  auto vendor = limited(std::move(w.vendor), kVendorLimit, "display.vendor");
  if (!vendor) return Err{std::move(vendor).error()};
  d.model.vendor = std::move(*vendor);
  if (w.product) {
    if (*w.product > kU16Max) return bad_field("display.product");
    d.model.product = static_cast<std::uint16_t>(*w.product);
  }
  auto model = limited(std::move(w.model), kModelLimit, "display.model");
  if (!model) return Err{std::move(model).error()};
  d.model.name = std::move(*model);
  d.id = w.id;
  d.builtin = w.builtin;
  return d;
}

wire::DisplayW display_to_wire(const layout::Display& d) {
  wire::DisplayW w;
  w.id = d.id;
  w.name = cut(d.name, kDisplayNameLimit);
  w.x = d.rect.x;
  w.y = d.rect.y;
  w.w = static_cast<std::uint32_t>(std::max(d.rect.w, 0));
  w.h = static_cast<std::uint32_t>(std::max(d.rect.h, 0));
  w.scale = d.scale;
  if (d.mm) {
    w.mm_w = d.mm->w;
    w.mm_h = d.mm->h;
  }
  w.builtin = d.builtin;
  if (d.panel) w.panel = cut(*d.panel, kPanelLimit);
  if (d.connector) w.connector = static_cast<std::uint32_t>(*d.connector) + 1;
  if (d.model.vendor) w.vendor = cut(*d.model.vendor, kVendorLimit);
  if (d.model.product) w.product = *d.model.product;
  if (d.model.name) w.model = cut(*d.model.name, kModelLimit);
  return w;
}

wire::EdgePointW point_to_wire(const EdgePoint& p) {
  return wire::EdgePointW{p.display, side_to_wire(p.side), p.along};
}

std::optional<wire::PlaceW> place_to_wire(const std::optional<Place>& p) {
  if (!p) return std::nullopt;
  return wire::PlaceW{p->x, p->y};
}

}  // namespace

Result<Displays, WireError> Kind<Displays>::from_wire(Wire&& w) {
  if (w.displays.size() > kMaxDisplays) return bad_field("displays");
  Displays out;
  out.screens.physical = w.physical;
  for (auto& dw : w.displays) {
    auto d = display_from_wire(std::move(dw));
    if (!d) return Err{std::move(d).error()};
    out.screens.displays.push_back(std::move(d).value());
  }
  if (auto fault = check_received_screens(out.screens)) return bad_field(*fault);
  return out;
}

wire::DisplaysW Kind<Displays>::to_wire(const Displays& v) {
  wire::DisplaysW w;
  w.physical = v.screens.physical;
  const auto& ds = v.screens.displays;
  for (std::size_t i = 0; i < ds.size() && i < kMaxDisplays; ++i) {
    w.displays.push_back(display_to_wire(ds[i]));
  }
  return w;
}

Result<EdgeRoute, WireError> Kind<EdgeRoute>::from_wire(Wire&& w) {
  if (w.exits.size() > kMaxExits) return bad_field("edge_route.exits");
  if (w.hidden.size() > kMaxHidden) return bad_field("edge_route.hidden");
  EdgeRoute out;
  for (const auto& e : w.exits) {
    if (e.to > kAlongMax || e.from > kAlongMax || e.from > e.to) return bad_field("edge.along");
    auto side = side_from_wire(e.side);
    if (!side) return bad_field("edge.side");
    const auto kind = e.corner ? EdgeSpanKind::Corner
                      : e.firm ? EdgeSpanKind::Firm
                               : EdgeSpanKind::Plain;
    out.exits.push_back(EdgeSpan{e.display, e.from, e.to, *side, kind});
  }
  if (w.entry) {
    auto side = side_from_wire(w.entry->side);
    if (!side) return bad_field("edge.side");
    if (w.entry->along > kAlongMax) return bad_field("edge.along");
    out.entry = EdgePoint{w.entry->display, *side, w.entry->along};
  }
  out.epoch = w.epoch;
  out.hidden = std::move(w.hidden);
  return out;
}

wire::EdgeRouteW Kind<EdgeRoute>::to_wire(const EdgeRoute& v) {
  wire::EdgeRouteW w;
  w.epoch = v.epoch;
  if (v.entry) w.entry = point_to_wire(*v.entry);
  for (std::size_t i = 0; i < v.exits.size() && i < kMaxExits; ++i) {
    const auto& e = v.exits[i];
    w.exits.push_back(wire::EdgeSpanW{e.display, side_to_wire(e.side), e.from, e.to,
                                      e.kind != EdgeSpanKind::Plain,
                                      e.kind == EdgeSpanKind::Corner});
  }
  const std::size_t hidden = std::min(v.hidden.size(), kMaxHidden);
  w.hidden.assign(v.hidden.begin(), v.hidden.begin() + static_cast<std::ptrdiff_t>(hidden));
  return w;
}

Result<EdgeOut, WireError> Kind<EdgeOut>::from_wire(Wire&& w) {
  if (!w.at) return bad_field("edge_out.at");
  auto side = side_from_wire(w.at->side);
  if (!side) return bad_field("edge.side");
  if (w.at->along > kAlongMax) return bad_field("edge.along");
  return EdgeOut{w.epoch, EdgePoint{w.at->display, *side, w.at->along}};
}

wire::EdgeOutW Kind<EdgeOut>::to_wire(const EdgeOut& v) {
  return wire::EdgeOutW{v.epoch, point_to_wire(v.at)};
}

Result<Desk, WireError> Kind<Desk>::from_wire(Wire&& w) {
  if (w.seats.size() > kMaxDeskSeats) return bad_field("desk.seats");
  Desk out;
  for (auto& s : w.seats) {
    if (s.id.size() != id::SeatId::kSize) return bad_field("desk.seat.id");
    id::SeatId::Bytes key;
    std::copy(s.id.begin(), s.id.end(), key.begin());
    auto name_text = check_text(std::move(s.name), "desk.seat.name");
    if (!name_text) return Err{std::move(name_text).error()};
    auto name = id::SeatName::parse(std::move(name_text).value());
    if (!name) return bad_field("desk.seat.name");
    auto platform = check_text(std::move(s.platform), "desk.seat.platform");
    if (!platform) return Err{std::move(platform).error()};
    DeskSeat seat{std::move(name).value(), id::SeatId(key), std::nullopt, std::nullopt,
                  parse_platform(*platform)};
    if (s.at) seat.at = Place{s.at->x, s.at->y};
    if (s.size) seat.size = Size{s.size->w, s.size->h};
    out.seats.push_back(std::move(seat));
  }
  if (w.at) {
    out.at = Place{w.at->x, w.at->y};
    if (!on_desk(*out.at)) return bad_field("desk.at");
  }
  for (std::size_t i = 0; i < out.seats.size(); ++i) {
    const auto& s = out.seats[i];
    if (s.at && !on_desk(*s.at)) return bad_field("desk.seat.at");
    if (s.size &&
        (s.size->w < 1 || s.size->w > kDeskSizeMax || s.size->h < 1 || s.size->h > kDeskSizeMax)) {
      return bad_field("desk.seat.size");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (out.seats[j].id == s.id) return bad_field("desk.seat.id");
    }
  }
  return out;
}

wire::DeskW Kind<Desk>::to_wire(const Desk& v) {
  wire::DeskW w;
  w.at = place_to_wire(v.at);
  for (std::size_t i = 0; i < v.seats.size() && i < kMaxDeskSeats; ++i) {
    const auto& s = v.seats[i];
    wire::DeskSeatW sw;
    sw.id.assign(s.id.bytes().begin(), s.id.bytes().end());
    sw.name = s.name.str();
    sw.platform = std::string(to_text(s.platform));
    sw.at = place_to_wire(s.at);
    if (s.size) sw.size = wire::SizeW{s.size->w, s.size->h};
    w.seats.push_back(std::move(sw));
  }
  return w;
}

Result<Aliases, WireError> Kind<Aliases>::from_wire(Wire&& w) {
  if (w.seats.size() > kMaxAliases) return bad_field("aliases.seats");
  Aliases out;
  for (auto& a : w.seats) {
    auto seat = id::SeatName::parse(std::move(a.seat));
    if (!seat) return bad_field("aliases.seat");
    auto alias = check_text(std::move(a.alias), "aliases.alias");
    if (!alias) return Err{std::move(alias).error()};
    if (alias->size() > kAliasLimit || trim_white_space(*alias).empty()) {
      return bad_field("aliases.alias");
    }
    if (!out.seats.emplace(std::move(seat).value(), std::move(alias).value()).second) {
      return bad_field("aliases.seat");
    }
  }
  out.at = w.at;
  return out;
}

wire::AliasesW Kind<Aliases>::to_wire(const Aliases& v) {
  wire::AliasesW w;
  w.at = v.at;
  for (const auto& [seat, alias] : v.seats) {
    if (w.seats.size() == kMaxAliases) break;
    w.seats.push_back(wire::AliasW{seat.str(), cut(alias, kAliasLimit)});
  }
  return w;
}

Result<Lock, WireError> Kind<Lock>::from_wire(Wire&& w) {
  return Lock{w.id};
}

wire::LockW Kind<Lock>::to_wire(const Lock& v) {
  return wire::LockW{v.id};
}

Result<LockState, WireError> Kind<LockState>::from_wire(Wire&& w) {
  auto detail = check_text(std::move(w.detail), "lock_state.detail");
  if (!detail) return Err{std::move(detail).error()};
  const auto reply =
      w.reply >= 1 && w.reply <= 4 ? static_cast<LockReply>(w.reply) : LockReply::Unknown;
  return LockState{reply, std::move(detail).value(), w.id};
}

wire::LockStateW Kind<LockState>::to_wire(const LockState& v) {
  return wire::LockStateW{static_cast<std::uint32_t>(v.reply), cut(v.detail), v.id};
}

Result<Game, WireError> Kind<Game>::from_wire(Wire&& w) {
  return Game{w.on, w.at};
}

wire::GameW Kind<Game>::to_wire(const Game& v) {
  return wire::GameW{v.on, v.at};
}

}  // namespace kr_core::msg
