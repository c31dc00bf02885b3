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

void Arms::locate(Engine& e, bool on, Answer answer) {
  e.save_settings([&e, on, answer] {
    return save_then(
        "the ring around the pointer",
        [on](const auto& path) { return kr_store::settings::set_pointer_locate(path, on); },
        [&e, on] {
          bool was = e.parts_.settings.pointer.locate;
          e.parts_.settings.pointer.locate = on;
          if (on && !was) {
            e.set_up_ring();
          }
          return done(on ? "a shake of the mouse, and input arriving by a key, show where the "
                           "pointer is"
                         : "no ring shows around the pointer from now on");
        },
        answer);
  });
}

}  // namespace korvaned::engine::requests
