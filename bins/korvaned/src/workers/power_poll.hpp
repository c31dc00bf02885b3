#pragma once

// The thread "korvane power": reads whether this computer runs on mains or battery every 30 s
// into a one-byte cell the engine reads (0 no verdict, 1 mains, 2 battery).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "kr_sys/power_source.hpp"

namespace korvaned::workers {

using PowerSourceCell = std::atomic<std::uint8_t>;

inline constexpr std::chrono::milliseconds kPowerPollEvery{30'000};

// The first reading is at once; ends once the owner has released the cell.
void run_power_poll(std::weak_ptr<PowerSourceCell> cell, kr_sys::PowerSourceReader& reader,
                    std::chrono::milliseconds every = kPowerPollEvery);

}  // namespace korvaned::workers
