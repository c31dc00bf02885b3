#pragma once

// The idle thread: while the engine wants them, reads how long ago this computer was used every
// quarter second and leaves the last reading in a record the engine reads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/ports/idle.hpp"
#include "kr_core/result.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/idle_clock.hpp"
#include "workers/pace.hpp"

namespace korvaned::workers {

struct IdleReading {
  std::uint64_t read_at_ms = 0;  // since the engine's start
  std::chrono::nanoseconds idle{0};
};

// Shared by the engine and the idle thread; every field under `mu`.
struct IdleRecord {
  std::mutex mu;
  std::uint64_t wanted_until_ms = 0;  // since the engine's start
  std::optional<IdleReading> last;
  std::optional<std::string> last_error;
};

// Engine side: wants readings until `until_ms`; true when the thread may be resting and must
// be woken with one message.
bool want_idle_readings(IdleRecord& record, std::uint64_t now_ms, std::uint64_t until_ms);

// Milliseconds from `start` to `now`: 0 when earlier, the largest u64 when it does not fit.
std::uint64_t elapsed_ms(Instant start, Instant now);

// The engine's handle on the idle thread: the shared record and the thread's wake messages.
class WorkerIdleWatch final : public engine::IdleWatch {
 public:
  WorkerIdleWatch(std::shared_ptr<IdleRecord> record, kr_rt::Sender<kr_core::Unit> wakes)
      : record_(std::move(record)), wakes_(std::move(wakes)) {}
  void keep_until(std::uint64_t now_ms, std::uint64_t until_ms) override;
  std::optional<std::uint64_t> last_input_ms() override;

 private:
  std::shared_ptr<IdleRecord> record_;
  kr_rt::Sender<kr_core::Unit> wakes_;
};

struct IdleTimings {
  std::chrono::milliseconds poll{250};        // between readings while wanted
  std::chrono::milliseconds rest{3'600'000};  // the longest wait while nothing is wanted
};

// Runs until every sender of `wakes` is gone.
void run_idle(kr_rt::Receiver<kr_core::Unit> wakes, Instant start,
              std::shared_ptr<IdleRecord> record, kr_sys::IdleClock& clock,
              IdleTimings timings = {});

}  // namespace korvaned::workers
