#include "workers/display_watch.hpp"

#include <optional>

namespace korvaned::workers {

bool reading_differs(const DisplayReading& last, const DisplayReading& next) {
  if (last.ok() != next.ok()) return true;
  if (!last.ok()) return last.error() != next.error();
  // Order counts: the same displays in another order are a change.
  return last->physical != next->physical || last->displays != next->displays;
}

void run_display_watch(kr_rt::Receiver<kr_core::Unit> requests, DisplaySource& source,
                       kr_rt::Sender<engine::WorkerEvent> events,
                       std::chrono::milliseconds period) {
  std::optional<DisplayReading> last;
  for (;;) {
    DisplayReading next = source.list();
    if (!last || reading_differs(*last, next)) {
      if (!events.try_send(engine::WorkerEvent{engine::worker::DisplayList{next}})) return;
      last = std::move(next);
    }
    auto asked = requests.recv_for(period);
    if (!asked && asked.error() == kr_rt::RecvError::closed) return;
  }
}

}  // namespace korvaned::workers
