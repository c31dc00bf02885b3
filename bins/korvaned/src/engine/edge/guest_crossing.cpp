#include "engine/edge/guest_crossing.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/edge/home_watch.hpp"
#include "engine/edge/log_target.hpp"
#include "engine/guest/guest_route.hpp"
#include "engine/log_target.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine::edge {
namespace {

namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

std::uint8_t firmness(msg::EdgeSpanKind kind) {
  return static_cast<std::uint8_t>(kind);
}

std::string way_out(const WatchedSpan& s) {
  std::string kind = "ordinary";
  std::string more;
  if (s.kind == msg::EdgeSpanKind::Firm) {
    kind = "firm";
    more = ", 3 times over, held 400 ms";
  } else if (s.kind == msg::EdgeSpanKind::Corner) {
    kind = "corner";
    more = ", 5 times over, held 700 ms";
  }
  return fmt::format("{} edge {}..{} ({} push{})", layout::side_word(s.side), s.from, s.to, kind,
                     more);
}

}  // namespace

GuestCrossing::GuestCrossing(Identity& who, SettingsStore& settings, LinkSender& link,
                             const guest::GuestRoute& guest_route, const LayoutView& layout,
                             std::shared_ptr<Injector> injector)
    : who_(who),
      settings_(settings),
      link_(link),
      guest_route_(guest_route),
      layout_(layout),
      injector_(std::move(injector)) {}

bool GuestCrossing::on_peer_message(const kr_core::id::SeatId& sender,
                                    const msg::ControlMessage& message) {
  const auto* route = message.as<msg::EdgeRoute>();
  if (route == nullptr) return false;
  const auto& g = guest_route_;
  const std::string name = who_.seat_name(sender);
  if (g.state != guest::RouteState::Waiting || g.seat != sender || g.epoch != route->epoch ||
      !g.pointer_on) {
    kr_rt::log::info(
        kTarget, fmt::format("{} said where its pointer enters, for no route here; ignored", name));
    return true;
  }
  if (!layout_.own_screens()) {
    kr_rt::log::info(kTarget,
                     fmt::format("{}'s pointer crossed at an edge, but this computer's displays "
                                 "are not known: its way back opens once they are read",
                                 name));
  }
  drop();
  route_in_ = RouteIn{sender, *route};
  set_up();
  return true;
}

void GuestCrossing::drop() {
  watch_.reset();
  push_out_.uninstall();
}

void GuestCrossing::set_up() {
  const auto& g = guest_route_;
  if (watch_ || !route_in_ || g.state == guest::RouteState::Vacant) return;
  if (route_in_->sender != g.seat || route_in_->route.epoch != g.epoch) return;
  const auto own = layout_.own_screens();
  if (!own) return;
  auto plan = plan_exits(route_in_->route, *own);
  if (!plan) {
    kr_rt::log::info(kTarget, fmt::format("{}'s pointer would enter a display this computer "
                                          "does not show",
                                          who_.seat_name(g.seat)));
    return;
  }
  Watch w;
  w.seat = g.seat;
  w.epoch = g.epoch;
  w.push_px = watch_push_px(settings_.settings().layout.push_px);
  PushOutRoute out;
  out.epoch = g.epoch;
  out.push_px = static_cast<std::int32_t>(w.push_px);
  for (const auto& s : plan->spans) {
    out.exits.push_back({s.rect, s.from, s.to, s.side, firmness(s.kind), s.display});
  }
  out.hidden = plan->hidden;
  push_out_.install(std::move(out));
  w.plan = std::move(*plan);
  watch_ = std::move(w);
}

void GuestCrossing::place() {
  const auto& g = guest_route_;
  if (!watch_ || g.state != guest::RouteState::Active || watch_->seat != g.seat ||
      watch_->epoch != g.epoch || watch_->placed) {
    return;
  }
  const std::uint64_t now = who_.now();
  Watch& w = *watch_;
  w.placed = true;
  w.arrived_at = now;
  w.quiet_until = kr_core::gate::add_ms(now, kArrivalQuietMs);
  const auto& at = w.plan.entry;
  auto placed = injector_->place_pointer(at.x, at.y, w.plan.visible);
  if (!placed) {
    kr_rt::log::warn(
        kTarget, fmt::format("the pointer could not be put where it crossed: {}", placed.error()));
    drop();
    return;
  }
  push_out_.placed(true, static_cast<std::uint8_t>(w.plan.entry_side), now);
  kr_rt::log::info(kTarget,
                   fmt::format("the other computer's pointer came in at {},{}", at.x, at.y));
}

void GuestCrossing::refresh() {
  if (watch_) return;
  set_up();
  place();
}

void GuestCrossing::step(std::uint64_t /*now*/) {
  sum_up();
  place();
}

void GuestCrossing::pointer_moved(std::int32_t dx, std::int32_t dy) {
  if (!watch_ || !watch_->placed) return;
  const auto& g = guest_route_;
  std::optional<layout::PixelPoint> cursor;
  if (auto at = injector_->cursor()) cursor = layout::PixelPoint{at->x, at->y};
  const std::uint64_t now = who_.now();
  const bool busy = !g.held.held.empty() || (now - g.last_key_down) < kBusyAfterKeyMs;
  auto out = push_out_.on_move(dx, dy, cursor, busy, now);
  if (!out) return;
  if (auto sent = link_.send(watch_->seat, *out); !sent.ok()) {
    kr_rt::log::warn(kEdgeTarget,
                     fmt::format("the push out at an edge could not be told to {}: {}",
                                 who_.seat_name(watch_->seat), sent.error().message()));
    return;
  }
  push_out_.sent(now);
  watch_->edge_out_sent = true;
}

void GuestCrossing::sum_up() {
  if (!watch_) return;
  const auto& g = guest_route_;
  if (g.state != guest::RouteState::Vacant && g.seat == watch_->seat && g.epoch == watch_->epoch) {
    return;
  }
  Watch w = std::move(*watch_);
  const auto counters = push_out_.counters();
  const auto last = push_out_.last_cursor();
  drop();
  if (!w.placed || w.edge_out_sent) return;
  std::string ways;
  for (const auto& s : w.plan.spans) {
    if (!ways.empty()) ways += ", ";
    ways += way_out(s);
  }
  if (ways.empty()) ways = "none";
  kr_rt::log::info(
      kTarget,
      fmt::format("{}'s pointer left this computer by another way than its edges: {}; the ways "
                  "out were {}; {} moves pushed at one, the longest push came to {} of the {} an "
                  "ordinary push takes; {} pushes far enough were refused while a key or button "
                  "was held here, and {} moves came in the quiet after it entered",
                  who_.seat_name(w.seat),
                  last ? fmt::format("last at {},{}", last->x, last->y) : "never moved", ways,
                  counters.pushes, counters.largest, w.push_px, counters.held_back,
                  counters.ignored));
}

}  // namespace korvaned::engine::edge
