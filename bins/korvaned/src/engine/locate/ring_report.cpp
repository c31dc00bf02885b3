#include "engine/locate/ring_report.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace korvaned::engine::locate {

std::function<void(std::uint8_t)> report_ring_recorded(
    std::optional<kr_rt::Sender<WorkerEvent>> events) {
  // The sender lives in one shared cell, so copies of the callback still report once between
  // them, from whichever thread calls first; the call releases it.
  struct Held {
    std::mutex mu;
    std::optional<kr_rt::Sender<WorkerEvent>> tx;
  };
  auto held = std::make_shared<Held>();
  held->tx = std::move(events);
  return [held](std::uint8_t recorded) {
    std::optional<kr_rt::Sender<WorkerEvent>> tx;
    {
      std::lock_guard lock(held->mu);
      tx = std::exchange(held->tx, std::nullopt);
    }
    if (tx) (void)tx->try_send(worker::RingRecorded{recorded});
  };
}

}  // namespace korvaned::engine::locate
