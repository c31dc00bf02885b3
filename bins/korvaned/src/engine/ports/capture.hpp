#pragma once

#include <atomic>
#include <cstdint>
#include <variant>

#include "kr_core/result.hpp"
#include "kr_input/capture_event.hpp"
#include "kr_input/edge_watch.hpp"
#include "kr_input/input_command.hpp"
#include "kr_input/pointer_share.hpp"
#include "kr_rt/oneshot.hpp"

// The engine's side of keyboard capture: what it asks of the capture thread, the bytes the
// thread publishes, and the queue of captured input.
namespace korvaned::engine {

// One captured message; the input side's queue holds kr_input::kCaptureQueueCapacity of them.
using CaptureMessage = kr_input::CaptureEvent;
// The pointer's totals while keyboard and mouse are away, written by the input side.
using PointerCell = kr_input::PointerShare;

namespace capture {

struct StopEdges {};
struct Take {
  bool pointer_accelerated = false;
  bool keyboard = false;
  bool mouse = false;
};
struct HoldBack {
  bool on = false;
};
// Purpose 0: the gate asks whether every key is up; any other: the health probe at start.
struct Readiness {
  std::uint8_t purpose = 0;
  bool keyboard = false;
  bool mouse = false;
};
struct Keys {
  kr_input::CaptureKeys keys;
};
struct LeaseRenewed {};
struct ShakeWatch {
  bool on = false;
};
struct PutBack {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Stop {
  kr_rt::OnceSender<kr_core::Unit> ack;
};
struct WatchEdges {
  kr_input::EdgeWatchRecord watch;
};

}  // namespace capture

using CaptureRequest =
    std::variant<capture::StopEdges, capture::Take, capture::HoldBack, capture::Readiness,
                 capture::Keys, capture::LeaseRenewed, capture::ShakeWatch, capture::PutBack,
                 capture::Stop, capture::WatchEdges>;

// The capture thread's health as it publishes it.
enum class CaptureHealth : std::uint8_t { Unknown = 0, Off = 1, Ok = 2, Blind = 3 };

// The one-byte cells the capture side writes and the engine reads without a lock; a stale value
// is harmless, as the next report brings a new one.
struct CaptureCells {
  std::atomic<std::uint8_t> renew{0};      // set by the engine when it sent a renewal
  std::atomic<std::uint8_t> health{0};     // a CaptureHealth; 4 and up read as Unknown
  std::atomic<std::uint8_t> hook{0};       // pointer motion read through the hook
  std::atomic<std::uint8_t> capturing{0};  // capture is on

  CaptureHealth read_health() const {
    std::uint8_t v = health.load(std::memory_order_relaxed);
    return v <= static_cast<std::uint8_t>(CaptureHealth::Blind) ? static_cast<CaptureHealth>(v)
                                                                : CaptureHealth::Unknown;
  }
};

// "Unknown", "Off", "Ok", "Blind".
std::string_view health_name(CaptureHealth health);

// The engine's channel to the capture thread: a send to a thread that ended fails at once and
// the request is dropped. Answers come back as worker events.
class CaptureChannel {
 public:
  virtual ~CaptureChannel() = default;
  virtual bool send(CaptureRequest request) = 0;
};

}  // namespace korvaned::engine
