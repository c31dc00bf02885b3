#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/injector.hpp"

namespace korvaned::engine::sim {

// An injector that records every call and answers as the test set it up.
class SimInjector final : public Injector {
 public:
  // One recorded call, in the order made.
  struct Call {
    enum class Op : std::uint8_t { Begin, Locks, Inject, Repeat, Flush, KeepAlive, Place };
    Op op = Op::Inject;
    InputEvent event;            // Inject
    bool a = false;              // Begin: pointer accelerated; Locks: caps
    bool b = false;              // Begin: keyboard; Locks: num
    bool c = false;              // Begin: pointer
    kr_core::keys::Usage usage;  // Repeat
    std::int32_t x = 0;          // Place
    std::int32_t y = 0;
    bool operator==(const Call&) const = default;
  };

  // What begin answers: flags, or the error text when `begin_error` is set.
  BeginFlags begin_flags{true, false, true};
  std::optional<std::string> begin_error;
  std::optional<std::string> locks_error;
  std::optional<std::string> place_error;
  // Failures handed out by the next injections or repeats, one each, in order.
  std::deque<InjectError> inject_failures;
  std::optional<PointerAt> pointer;

  kr_core::Result<BeginFlags, std::string> begin(bool pointer_accelerated, bool keyboard,
                                                 bool pointer_on) override;
  kr_core::Status<std::string> set_locks(bool caps_lock, bool num_lock) override;
  kr_core::Status<InjectError> inject(const InputEvent& event) override;
  kr_core::Status<InjectError> repeat(kr_core::keys::Usage usage) override;
  void flush() override;
  void keep_alive() override;
  kr_core::Status<std::string> place_pointer(std::int32_t x, std::int32_t y,
                                             std::span<const kr_core::layout::Rect> rects) override;
  std::optional<PointerAt> cursor() override { return pointer; }

  const std::vector<Call>& calls() const { return calls_; }
  // Only the injected events, in order.
  std::vector<InputEvent> injected() const;
  // The keys (and buttons) this injector pressed and has not let go, in press order.
  const std::vector<kr_core::keys::Usage>& down() const { return down_; }
  void clear() { calls_.clear(); }

 private:
  std::optional<InjectError> next_failure();

  std::vector<Call> calls_;
  std::vector<kr_core::keys::Usage> down_;
};

}  // namespace korvaned::engine::sim
