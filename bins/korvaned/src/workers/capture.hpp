#pragma once

// The thread "korvaned-capture": carries out the engine's capture requests on the input
// backend, one at a time and in order, reports the outcomes the engine waits for and keeps the
// capture cells current. The engine never blocks on the input side this way.

#include <memory>

#include "engine/ports/capture.hpp"
#include "engine/worker_event.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_rt/queue.hpp"
#include "workers/queue_channel.hpp"

namespace korvaned::workers {

// The engine's end of the thread's request queue.
using CaptureWorkerChannel = QueueChannel<engine::CaptureChannel, engine::CaptureRequest>;

// Reads the backend's state into the cells (done once before the thread starts).
void read_capture_cells(kr_input::InputBackend& backend, engine::CaptureCells& cells);

// Runs until the engine's senders are gone (then ends capture without touching the cells) or
// until a Stop, which it answers once capture has ended.
void run_capture(kr_rt::Receiver<engine::CaptureRequest> requests, kr_input::InputBackend& backend,
                 kr_rt::Sender<engine::WorkerEvent> events,
                 std::shared_ptr<engine::CaptureCells> cells);

}  // namespace korvaned::workers
