#include "engine/edge/home_watch.hpp"

#include <algorithm>

#include "kr_core/gate/word.hpp"
#include "kr_core/layout/geometry.hpp"

namespace korvaned::engine::edge {
namespace {

namespace layout = kr_core::layout;

const layout::Display* find(const layout::Screens& screens, std::uint32_t id) {
  for (const auto& d : screens.displays) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::optional<kr_input::EdgePortal> span_of(const layout::Screens& screens,
                                            const layout::EdgeExit& exit) {
  const layout::Display* d = find(screens, exit.display);
  if (d == nullptr) return std::nullopt;
  return kr_input::EdgePortal{d->rect.x,
                              d->rect.y,
                              d->rect.w,
                              d->rect.h,
                              exit.from,
                              exit.to,
                              static_cast<std::uint8_t>(exit.side),
                              static_cast<std::uint8_t>(exit.kind())};
}

bool same_span(const kr_input::EdgePortal& a, const kr_input::EdgePortal& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.from == b.from && a.to == b.to && a.side == b.side && a.resistance == b.resistance;
}

bool same_rect(const kr_input::EdgeRect& a, const kr_input::EdgeRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::uint32_t watch_push_px(std::uint32_t setting) {
  return std::clamp(setting, kMinPushPx, kMaxPushPx);
}

std::int32_t watch_corner_px(std::uint32_t setting) {
  return static_cast<std::int32_t>(std::min(setting, kMaxCornerPx));
}

std::optional<HomeWatch> compose_home_watch(ScreenLayout built, std::uint32_t push_px,
                                            std::uint32_t corner_px, bool monitor_rows,
                                            const std::optional<Arrival>& arrival) {
  const auto own = built.index_of(SeatRef::this_computer());
  if (!own) return std::nullopt;
  const auto& screens = built.placed[*own].screens;
  const std::int32_t corner = watch_corner_px(corner_px);

  HomeWatch w;
  for (const auto& exit :
       layout::edge_exits(built.placed, *own, built.monitor_shows, corner, built.portals)) {
    auto span = span_of(screens, exit);
    if (!span) continue;
    w.exits.push_back(exit);
    w.record.portals.push_back(*span);
  }
  w.layout_rows = w.exits.size();

  // The edges that lead on only when the shared monitor shows this computer.
  std::vector<kr_input::EdgePortal> monitor_spans;
  if (monitor_rows) {
    for (const auto& exit : layout::edge_exits(built.placed, *own, *own, corner, built.portals)) {
      auto span = span_of(screens, exit);
      if (!span) continue;
      const auto& taken = w.record.portals;
      if (std::any_of(taken.begin(), taken.end(),
                      [&](const auto& t) { return same_span(t, *span); })) {
        continue;
      }
      w.exits.push_back(exit);
      monitor_spans.push_back(*span);
    }
  }
  if (w.exits.empty()) return std::nullopt;

  for (std::uint32_t id : layout::hidden_displays(built.placed, *own, built.monitor_shows)) {
    std::optional<kr_input::EdgeRect> rect;
    for (std::size_t i = w.layout_rows; i < w.exits.size() && !rect; ++i) {
      const auto& s = monitor_spans[i - w.layout_rows];
      if (w.exits[i].display == id) rect = kr_input::EdgeRect{s.x, s.y, s.width, s.height};
    }
    if (!rect) {
      if (const layout::Display* d = find(screens, id)) {
        rect = kr_input::EdgeRect{d->rect.x, d->rect.y, d->rect.w, d->rect.h};
      }
    }
    if (rect) w.record.displays.push_back(*rect);
  }
  w.record.portals.insert(w.record.portals.end(), monitor_spans.begin(), monitor_spans.end());

  w.record.pause_ms = kHoldMs;
  w.record.push_px = watch_push_px(push_px);
  if (arrival) {
    w.record.kind = kr_input::EdgeWatchRecord::Kind::WatchQuiet;
    w.record.quiet_until = kr_core::gate::add_ms(arrival->at_ms, kArrivalQuietMs);
    w.record.waiting = true;
    if (arrival->side) w.record.remembered_side = static_cast<std::uint8_t>(*arrival->side);
    w.record.mark = arrival->put_back ? 0 : 1;
  }
  w.layout = std::move(built);
  w.own = *own;
  return w;
}

bool watch_changed(const kr_input::EdgeWatchRecord& sent, const kr_input::EdgeWatchRecord& now) {
  if (sent.push_px != now.push_px || sent.pause_ms != now.pause_ms) return true;
  if (sent.portals.size() != now.portals.size() || sent.displays.size() != now.displays.size()) {
    return true;
  }
  for (std::size_t i = 0; i < sent.portals.size(); ++i) {
    if (!same_span(sent.portals[i], now.portals[i])) return true;
  }
  for (std::size_t i = 0; i < sent.displays.size(); ++i) {
    if (!same_rect(sent.displays[i], now.displays[i])) return true;
  }
  return false;
}

}  // namespace korvaned::engine::edge
