#include "workers/idle.hpp"

#include <algorithm>
#include <limits>

#include "kr_rt/log.hpp"

namespace korvaned::workers {

std::uint64_t elapsed_ms(Instant start, Instant now) {
  if (now <= start) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<std::uint64_t>(ms);
}

bool want_idle_readings(IdleRecord& record, std::uint64_t now_ms, std::uint64_t until_ms) {
  std::lock_guard lock(record.mu);
  const bool resting = now_ms >= record.wanted_until_ms;
  record.wanted_until_ms = std::max(record.wanted_until_ms, until_ms);
  return resting;
}

void WorkerIdleWatch::keep_until(std::uint64_t now_ms, std::uint64_t until_ms) {
  // A thread that did not start has no receiver: the wake is dropped.
  if (want_idle_readings(*record_, now_ms, until_ms)) (void)wakes_.try_send(kr_core::Unit{});
}

std::optional<std::uint64_t> WorkerIdleWatch::last_input_ms() {
  std::lock_guard lock(record_->mu);
  if (!record_->last) return std::nullopt;
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(record_->last->idle);
  const auto idle_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(idle.count(), 0));
  const std::uint64_t read_at = record_->last->read_at_ms;
  return read_at > idle_ms ? read_at - idle_ms : 0;
}

void run_idle(kr_rt::Receiver<kr_core::Unit> wakes, Instant start,
              std::shared_ptr<IdleRecord> record, kr_sys::IdleClock& clock, IdleTimings timings) {
  const auto wanted = [&] {
    const std::uint64_t now = elapsed_ms(start, std::chrono::steady_clock::now());
    std::lock_guard lock(record->mu);
    return now < record->wanted_until_ms;
  };
  for (;;) {
    // Reads follow a wait: a wake sent before the thread first looked is then one reading, not
    // two.
    auto woken = wakes.recv_for(wanted() ? timings.poll : timings.rest);
    if (!woken && woken.error() == kr_rt::RecvError::closed) return;
    if (!wanted()) continue;
    auto idle = clock.idle_time();
    const std::uint64_t read_at = elapsed_ms(start, std::chrono::steady_clock::now());
    std::lock_guard lock(record->mu);
    if (idle) {
      record->last = IdleReading{read_at, *idle};
      record->last_error.reset();
    } else if (record->last_error != idle.error()) {
      kr_rt::log::info("korvaned::engine::activity",
                       "this computer cannot say when it was last used, so sound cannot "
                       "follow it: " +
                           idle.error());
      record->last_error = idle.error();
    }
  }
}

}  // namespace korvaned::workers
