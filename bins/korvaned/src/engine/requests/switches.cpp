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

void Arms::bluetooth_receiver(Engine& e, bool on, Answer answer) {
  e.save_settings([&e, on, answer] {
    return save_then(
        "the phone receiver",
        [on](const auto& path) { return kr_store::settings::set_bluetooth_receiver(path, on); },
        [&e, on] {
          // The headset part reads it from here as it connects or lets go of a device and in
          // the Bluetooth status.
          e.parts_.settings.bluetooth.receiver = on;
          return done(on ? "paired phones may play their sound here now: connect one from its "
                           "Bluetooth menu"
                         : "phones no longer play their sound here");
        },
        answer);
  });
}

Response Arms::firewall_check(Engine& e) {
  if (e.parts_.ask_firewall && e.parts_.ask_firewall()) {
    return Response::Done{"korvaned looks at the firewall again"};
  }
  return Response::Done{"this computer's firewall is not korvaned's to look at"};
}

}  // namespace korvaned::engine::requests
