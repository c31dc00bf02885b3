#pragma once

// Wall-clock time, for settings that carry the time they were made at across computers. Kept
// apart from the steady clock the engine schedules by: wall time may jump, and tests set it.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kr_rt {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Milliseconds since 1970; 0 when the clock reads earlier than that.
  virtual std::uint64_t wall_ms() const = 0;
};

// The system's precise time.
class SystemWallClock final : public WallClock {
 public:
  std::uint64_t wall_ms() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
};

// Wall time that moves only when a test sets it.
class ManualWallClock final : public WallClock {
 public:
  explicit ManualWallClock(std::uint64_t ms) : ms_(ms) {}
  std::uint64_t wall_ms() const override { return ms_.load(std::memory_order_acquire); }
  void set(std::uint64_t ms) { ms_.store(ms, std::memory_order_release); }

 private:
  std::atomic<std::uint64_t> ms_;
};

}  // namespace kr_rt
