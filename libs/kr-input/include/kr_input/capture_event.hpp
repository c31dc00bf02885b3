#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "kr_core/gate/target.hpp"
#include "kr_rt/queue.hpp"

namespace kr_input {

// The capture queue holds at most this many events; the input side never waits on it.
inline constexpr std::size_t kCaptureQueueCapacity = 16384;

// A captured key or mouse button (buttons travel as page 9) for the route's seat, with the
// pointer sums of its generation at that moment.
struct KeyEvent {
  bool down = false;
  std::uint16_t usage_page = 0;
  std::uint16_t usage_id = 0;
  std::uint32_t pointer_count = 0;
  std::int32_t pointer_x = 0;
  std::int32_t pointer_y = 0;
  std::uint64_t generation = 0;
  std::uint64_t time = 0;
  bool operator==(const KeyEvent&) const = default;
};

// A gesture; this input side never produces one.
struct GestureEvent {
  std::uint8_t kind = 0;
  std::uint64_t generation = 0;
  std::uint64_t time = 0;
  bool operator==(const GestureEvent&) const = default;
};

struct ChordEvent {
  std::uint64_t time = 0;
  kr_core::gate::Target target = kr_core::gate::Target::next();
  bool operator==(const ChordEvent&) const = default;
};

// A lease ran out and input came home by itself.
struct LeaseExpired {
  bool engine_stopped = false;
  bool operator==(const LeaseExpired&) const = default;
};

// A key went down too soon after input came home by itself and was swallowed.
struct EarlyKey {
  bool operator==(const EarlyKey&) const = default;
};

// The first local key after input came home by itself cleared the gate's came-home bit.
struct HomeConfirmed {
  bool operator==(const HomeConfirmed&) const = default;
};

struct CaptureLost {
  std::string sentence;
  bool operator==(const CaptureLost&) const = default;
};

struct CaptureNotice {
  std::string text;
  bool operator==(const CaptureNotice&) const = default;
};

// The session locked while keyboard and mouse were away.
struct LockedAway {
  bool operator==(const LockedAway&) const = default;
};

struct ShakeEvent {
  std::uint64_t time = 0;
  bool operator==(const ShakeEvent&) const = default;
};

struct EdgePushEvent {
  std::uint32_t watch_id = 0;
  std::uint32_t along = 0;
  std::uint64_t portal = 0;
  std::uint64_t time = 0;
  bool operator==(const EdgePushEvent&) const = default;
};

// One message of the capture queue; the alternatives are in the order of their kind bytes.
using CaptureEvent =
    std::variant<KeyEvent, GestureEvent, ChordEvent, LeaseExpired, EarlyKey, HomeConfirmed,
                 CaptureLost, CaptureNotice, LockedAway, ShakeEvent, EdgePushEvent>;

// The input side's end of the capture queue.
class CaptureSink {
 public:
  explicit CaptureSink(kr_rt::Sender<CaptureEvent> sender) : sender_(std::move(sender)) {}

  // Queues the event when there is room and the queue is open, never waiting.
  bool offer(CaptureEvent event) { return sender_.try_send(std::move(event)).ok(); }

 private:
  kr_rt::Sender<CaptureEvent> sender_;
};

}  // namespace kr_input
