#pragma once

// An engine port onto a worker thread's request queue: a send fails once the thread is gone
// (or never started), as its receiver is then dropped.

#include <utility>

#include "kr_rt/queue.hpp"

namespace korvaned::workers {

template <class Port, class Request>
class QueueChannel final : public Port {
 public:
  explicit QueueChannel(kr_rt::Sender<Request> requests) : requests_(std::move(requests)) {}
  bool send(Request request) override { return requests_.try_send(std::move(request)).ok(); }

 private:
  kr_rt::Sender<Request> requests_;
};

}  // namespace korvaned::workers
