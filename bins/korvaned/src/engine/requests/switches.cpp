#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/words.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;

}  // namespace

Response Arms::seat_pause(Engine& e, const kr_api::Request::SeatPause& request) {
  std::optional<kr_core::id::SeatName> name;
  {
    std::shared_lock lock(e.parts_.roster->lock);
    if (const auto* p = e.parts_.roster->roster.find_by_name(request.name)) name = p->name;
  }
  if (!name) {
    return Response::failed(fmt::format("no paired computer is called {}", request.name),
                            Said::make("peer_unknown").with("seat", request.name));
  }
  std::vector<kr_core::id::SeatName> list = e.parts_.settings.keys.paused;
  std::erase(list, *name);
  if (request.paused) list.push_back(*name);
  if (auto failed = save_first(
          e.parts_.settings_path, fmt::format("the pause of {}", request.name),
          [&](const auto& path) { return kr_store::settings::set_seat_paused(path, list); })) {
    return std::move(*failed);
  }
  e.parts_.settings.keys.paused = std::move(list);
  return done(request.paused ? fmt::format("{} is paused: the next-computer key and the screens' "
                                           "edges pass it by",
                                           request.name)
                             : fmt::format("{} takes part again", request.name));
}

Response Arms::bluetooth_receiver(Engine& e, bool on) {
  if (auto failed = save_first(e.parts_.settings_path, "the phone receiver", [&](const auto& path) {
        return kr_store::settings::set_bluetooth_receiver(path, on);
      })) {
    return std::move(*failed);
  }
  // The Bluetooth worker, which takes the setting over, arrives with the sound part.
  e.parts_.settings.bluetooth.receiver = on;
  return done(on ? "paired phones may play their sound here now: connect one from its Bluetooth "
                   "menu"
                 : "phones no longer play their sound here");
}

Response Arms::locate(Engine& e, bool on) {
  if (auto failed = save_first(
          e.parts_.settings_path, "the ring around the pointer",
          [&](const auto& path) { return kr_store::settings::set_pointer_locate(path, on); })) {
    return std::move(*failed);
  }
  bool was = e.parts_.settings.pointer.locate;
  e.parts_.settings.pointer.locate = on;
  if (on && !was) {
    e.set_up_ring();
  }
  return done(on ? "a shake of the mouse, and input arriving by a key, show where the pointer is"
                 : "no ring shows around the pointer from now on");
}

Response Arms::firewall_check(Engine& e) {
  if (e.parts_.ask_firewall && e.parts_.ask_firewall()) {
    return Response::Done{"korvaned looks at the firewall again"};
  }
  return Response::Done{"this computer's firewall is not korvaned's to look at"};
}

}  // namespace korvaned::engine::requests
