#include "workers/power_poll.hpp"

#include <thread>

namespace korvaned::workers {

void run_power_poll(std::weak_ptr<PowerSourceCell> cell, kr_sys::PowerSourceReader& reader,
                    std::chrono::milliseconds every) {
  for (;;) {
    const auto reading = static_cast<std::uint8_t>(reader.read());
    {
      auto held = cell.lock();
      if (!held) return;
      held->store(reading, std::memory_order_relaxed);
    }
    std::this_thread::sleep_for(every);
  }
}

}  // namespace korvaned::workers
