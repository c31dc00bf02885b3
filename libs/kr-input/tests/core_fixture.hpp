#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kr_core/gate/word.hpp"
#include "kr_input/capture_event.hpp"
#include "kr_input/lease.hpp"
#include "kr_input/pointer_share.hpp"
#include "kr_input/router.hpp"
#include "kr_rt/queue.hpp"

namespace kr_input::testing {

// A gate word, a capture queue of the given room, and the router over them.
struct Core {
  explicit Core(std::size_t room = kCaptureQueueCapacity)
      : queue_(kr_rt::make_queue<CaptureEvent>(room)),
        sink(std::make_shared<CaptureSink>(queue_.first)) {}

  // Every event queued so far, oldest first.
  std::vector<CaptureEvent> drain() {
    std::vector<CaptureEvent> out;
    while (auto e = queue_.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Starts a route at `now` and moves it to Remote; gives its generation.
  std::uint64_t remote(std::uint64_t now) {
    auto g = gate->begin(now);
    EXPECT_TRUE(gate->forward(*g, now).ok());
    return g->value;
  }

  std::shared_ptr<kr_core::gate::GateWord> gate = kr_core::gate::GateWord::make();

 private:
  std::pair<kr_rt::Sender<CaptureEvent>, kr_rt::Receiver<CaptureEvent>> queue_;

 public:
  std::shared_ptr<CaptureSink> sink;
  std::shared_ptr<PointerShare> share = PointerShare::make();
  PointerSums sums{share};
  Lease lease{gate, sink};
  Router router{lease, sums};
};

}  // namespace kr_input::testing
