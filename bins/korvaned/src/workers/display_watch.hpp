#pragma once

// The display watcher: polls this computer's display list and reports to the engine only what
// is new, a list that differs from the last one or an error text that differs from the last.

#include <chrono>
#include <string>

#include "engine/worker_event.hpp"
#include "kr_core/result.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::workers {

using DisplayReading = kr_core::Result<engine::worker::DisplayList::Displays, std::string>;

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // The displays in the system's order, or why they could not be listed.
  virtual DisplayReading list() = 0;
};

// True when `next` must be reported after `last`: a list and an error differ; two lists differ
// in their flag, length or any record at the same place; two errors in their text.
bool reading_differs(const DisplayReading& last, const DisplayReading& next);

// Reads at once, then after every request or `period`; ends when every sender of `requests` is
// gone or the engine's queue is closed.
void run_display_watch(kr_rt::Receiver<kr_core::Unit> requests, DisplaySource& source,
                       kr_rt::Sender<engine::WorkerEvent> events,
                       std::chrono::milliseconds period = std::chrono::seconds(3));

}  // namespace korvaned::workers
