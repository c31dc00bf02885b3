#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ports/panel.hpp"
#include "engine/worker_event.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine::sim {

// A monitor thread the test drives: it records every request, and answers a write or a read
// only when the test says so, with the outcome, input and time taken it chooses. A write left
// unanswered stays in flight, as a hung monitor keeps it.
class SimPanel final : public PanelChannel {
 public:
  explicit SimPanel(kr_rt::Sender<WorkerEvent> events) : events_(std::move(events)) {}

  // While set, requests cannot be handed over.
  bool refuse = false;
  std::vector<PanelRequest> asked;

  bool send(PanelRequest request) override {
    if (refuse) return false;
    if (const auto* w = std::get_if<panel::Write>(&request)) writes_.push_back(*w);
    if (std::holds_alternative<panel::Read>(request)) ++reads_;
    asked.push_back(std::move(request));
    return true;
  }

  std::size_t unanswered_writes() const { return writes_.size(); }

  // Answers the oldest unanswered write; `input` stands for what the thread says it wrote
  // (the asked input when absent). False when no write waits.
  bool answer_write(std::uint8_t outcome, std::uint64_t took_ms,
                    std::optional<std::string> error = std::nullopt,
                    std::optional<std::uint8_t> input = std::nullopt) {
    if (writes_.empty()) return false;
    const panel::Write w = writes_.front();
    writes_.pop_front();
    pending.fetch_sub(1, std::memory_order_acq_rel);
    worker::MonitorWritten written;
    written.error = std::move(error);
    written.origin = w.origin;
    written.number = w.number;
    written.took_ms = took_ms;
    written.outcome = static_cast<WriteOutcome>(outcome);
    written.input = input.value_or(w.code);
    return events_.try_send(WorkerEvent{std::move(written)}).ok();
  }

  // Answers the oldest unanswered read. False when no read waits.
  bool answer_read(kr_core::Result<std::optional<std::uint8_t>, std::string> outcome) {
    if (reads_ == 0) return false;
    --reads_;
    return events_.try_send(WorkerEvent{worker::MonitorRead{std::move(outcome)}}).ok();
  }

 private:
  kr_rt::Sender<WorkerEvent> events_;
  std::deque<panel::Write> writes_;
  std::size_t reads_ = 0;
};

}  // namespace korvaned::engine::sim
