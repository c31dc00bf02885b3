#pragma once

// The locate ring's log target and its report back to the engine: the one-shot callback the
// input side calls when it has set the ring up (or could not).

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/worker_event.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine::locate {

inline constexpr const char* kTarget = "korvaned::engine::locate";

// Puts `WorkerEvent::RingRecorded` with the value on the engine's queue, once; after the
// engine ended (the queue closed) the value is dropped without a word.
std::function<void(std::uint8_t)> report_ring_recorded(
    std::optional<kr_rt::Sender<WorkerEvent>> events);

}  // namespace korvaned::engine::locate
