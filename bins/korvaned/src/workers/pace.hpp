#pragma once

// The pace thread: wakes the engine at a precise moment with the system's high-resolution
// timer, for reports that must leave at their turn rather than on the runtime's coarser timer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"

namespace korvaned::workers {

using Instant = std::chrono::steady_clock::time_point;

// Microseconds from `start` to `now`: 0 when `now` is earlier, saturating at the largest u64.
std::uint64_t elapsed_us(Instant start, Instant now);

// The moment to wake for `wake_us` after `start`, read at `now`; none when it is not later than
// now. Moments too far off to express are capped at a century from now.
std::optional<Instant> pace_deadline(Instant start, Instant now, std::uint64_t wake_us);

// Takes wake times (microseconds since `start`); for the last one queued, sleeps until it and
// wakes `wake`. Runs until every sender of `times` is gone.
void run_pace(kr_rt::Receiver<std::uint64_t> times, Instant start,
              std::shared_ptr<kr_rt::Signal> wake);

}  // namespace korvaned::workers
