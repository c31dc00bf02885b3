#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/ports/capture.hpp"
#include "engine/worker_event.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine::sim {

// A capture thread that records every request and answers takes and readiness checks with the
// outcomes the test chose, as the real thread does: on the worker-event queue.
class SimCapture final : public CaptureChannel {
 public:
  explicit SimCapture(kr_rt::Sender<WorkerEvent> events) : events_(std::move(events)) {}

  // How the next takes and readiness checks come out.
  kr_core::Result<worker::CaptureStarted::Locks, std::string> take_outcome =
      worker::CaptureStarted::Locks{};
  // Readiness: whether a key is held, or why capture cannot begin.
  kr_core::Result<bool, std::string> held_outcome = false;
  // While set, takes and readiness checks are recorded but not answered.
  bool silent = false;
  // A closed thread refuses every send.
  bool closed = false;

  bool send(CaptureRequest request) override;

  const std::vector<CaptureRequest>& requests() const { return requests_; }
  template <class T>
  std::vector<T> requests_of() const {
    std::vector<T> out;
    for (const CaptureRequest& r : requests_) {
      if (const T* x = std::get_if<T>(&r)) out.push_back(*x);
    }
    return out;
  }
  void clear() { requests_.clear(); }

 private:
  kr_rt::Sender<WorkerEvent> events_;
  std::vector<CaptureRequest> requests_;
};

}  // namespace korvaned::engine::sim
