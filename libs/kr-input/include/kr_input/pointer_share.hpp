#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kr_input {

// The pointer's state while keyboard and mouse are away, published by the input thread (the
// only writer of the sample fields) under a sequence counter and read by the engine at each
// pace tick. The fields are relaxed atomics with release stores and acquire loads, so a reader
// that sees a field of a newer sample also sees the odd counter written before it.
class PointerShare {
 public:
  // The engine tries this often to read a stable sample before giving up for that tick.
  static constexpr int kReadTries = 64;

  struct Sample {
    std::uint64_t seq = 0;
    std::uint64_t generation = 0;
    std::uint64_t first_time = 0;
    std::uint32_t count = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t wheel_v = 0;
    std::int32_t wheel_h = 0;
    std::uint32_t buttons = 0;
    bool operator==(const Sample&) const = default;
  };

  static std::shared_ptr<PointerShare> make() { return std::make_shared<PointerShare>(); }

  // Engine side. Sets the wake-up callable once; a second call keeps the first.
  void set_wake(std::function<void()> wake);
  // A stable sample, or none when nothing was written yet or no stable read came in 64 tries.
  std::optional<Sample> read() const;
  // After a read: the next published sample wakes the engine once.
  void arm() { armed_.store(1, std::memory_order_seq_cst); }
  // The `seq` the engine last sent.
  void set_consumed(std::uint64_t seq) { consumed_.store(seq, std::memory_order_release); }

  // Writer side: one sample, with `stamp` deciding whether `first_time` is rewritten.
  void write(const Sample& s, bool stamp, std::uint64_t now_us);
  std::uint64_t seq() const { return seq_.load(std::memory_order_acquire); }
  std::uint64_t consumed() const { return consumed_.load(std::memory_order_acquire); }
  // Clears the armed mark; true when it was set (the caller then wakes the engine).
  bool take_armed() { return armed_.exchange(0, std::memory_order_seq_cst) == 1; }
  void wake() const;

 private:
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> first_time_{0};
  std::atomic<std::uint64_t> consumed_{0};
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::int32_t> x_{0};
  std::atomic<std::int32_t> y_{0};
  std::atomic<std::int32_t> wheel_v_{0};
  std::atomic<std::int32_t> wheel_h_{0};
  std::atomic<std::uint32_t> buttons_{0};
  std::atomic<std::uint8_t> armed_{0};
  mutable std::once_flag wake_once_;
  std::function<void()> wake_;
  std::atomic<bool> wake_set_{false};
};

// The input thread's running sums for one generation, published into a PointerShare.
class PointerSums {
 public:
  explicit PointerSums(std::shared_ptr<PointerShare> share) : share_(std::move(share)) {}

  // Adds motion and wheel turns of a route's generation and publishes the sums.
  void publish(std::uint64_t generation, std::int32_t dx, std::int32_t dy, std::int32_t wheel_v,
               std::int32_t wheel_h, std::uint64_t now_us);

  // The sums for a generation: zero when another generation is being summed.
  struct Sums {
    std::uint32_t count = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  Sums sums_of(std::uint64_t generation) const;

 private:
  std::shared_ptr<PointerShare> share_;
  std::optional<std::uint64_t> generation_;
  bool first_of_generation_ = false;
  PointerShare::Sample sample_;
};

}  // namespace kr_input
