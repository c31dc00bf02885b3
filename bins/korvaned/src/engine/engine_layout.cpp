// The engine's screen layout: what it is built from, and the display lists that paired computers
// tell.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "engine/engine.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

namespace msg = kr_core::msg;

}  // namespace

bool display_differs(const kr_core::layout::Display& a, const kr_core::layout::Display& b) {
  return !(a == b);
}

edge::LayoutSources Engine::layout_sources() const {
  edge::LayoutSources s;
  s.own_name = parts_.own_name;
  if (displays_read_ && displays_read_->outcome.ok()) {
    const auto& own = displays_read_->outcome.value();
    s.own_displays = kr_core::layout::Screens{own.physical, own.displays};
  }
  s.peer_displays = &peer_displays_;
  {
    std::shared_lock lock(parts_.roster->lock);
    for (const auto& peer : parts_.roster->roster.peers) {
      s.roster.push_back({peer.id, peer.name.str()});
    }
  }
  s.settings = &parts_.settings.layout;
  if (const auto& monitor = monitor_->shared()) {
    if (const auto* config = monitor->chosen()) {
      edge::MonitorFacts facts{config->key, config->label, {}, {}};
      for (const auto& [name, code] : monitor->inputs) facts.input_names.push_back(name.str());
      for (const auto& peer : config->peers) facts.config_peers.push_back(peer.name);
      s.monitor = std::move(facts);
    }
  }
  switch (monitor_->shows().kind) {
    case MonitorShows::Kind::Here:
      s.monitor_shows = edge::SeatRef::this_computer();
      break;
    case MonitorShows::Kind::Seat:
      s.monitor_shows = edge::SeatRef::peer(monitor_->shows().seat);
      break;
    case MonitorShows::Kind::Nobody:
      break;
  }
  return s;
}

edge::ScreenLayout Engine::build_layout() const {
  return edge::build_layout(layout_sources());
}

bool Engine::is_paired(const SeatId& seat) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.id == seat) return true;
  }
  return false;
}

void Engine::on_displays_message(const SeatId& sender, const msg::Displays& message) {
  if (!is_paired(sender)) return;
  const std::string name = seat_name(sender);
  const auto& got = message.screens;
  if (auto old = peer_displays_.find(sender); old != peer_displays_.end()) {
    const auto& had = old->second;
    bool same = had.physical == got.physical && had.displays.size() == got.displays.size();
    for (std::size_t i = 0; same && i < got.displays.size(); ++i) {
      same = !display_differs(had.displays[i], got.displays[i]);
    }
    if (same) return;
  }
  peer_displays_[sender] = got;
  layout_moved();
  if (guest_.route().state != guest::RouteState::Vacant && guest_.route().seat == sender) {
    refresh_crossing();
  }

  for (const auto& d : got.displays) {
    if (d.panel) return;
  }
  const auto sources = layout_sources();
  const auto marked = edge::seat_displays(sources, sender, name);
  if (!marked) {
    kr_rt::log::warn(kTarget,
                     fmt::format("{} marks none of its displays as the shared monitor; the monitor "
                                 "setup here has an input for it, and more than one of its "
                                 "displays may be that monitor, so no edge leads into it",
                                 name));
    return;
  }
  for (const auto& d : marked->displays) {
    if (!d.panel) continue;
    kr_rt::log::info(kTarget,
                     fmt::format("{} marks none of its displays as the shared monitor; the monitor "
                                 "setup here has an input for it, so its display {} is taken as "
                                 "the shared monitor",
                                 name, d.id));
    return;
  }
}

}  // namespace korvaned::engine
