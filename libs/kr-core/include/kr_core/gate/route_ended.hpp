#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kr_core/id.hpp"

namespace kr_core::gate {

// Why a standing route ended and keyboard and mouse came home. Codes 5 and 13 carry a text,
// codes 3, 11 and 12 the other computer's seat.
class RouteEnded {
 public:
  enum class Code : std::uint8_t {
    AsAsked = 0,
    PanicChord = 1,
    PeerSilent = 2,
    PeerRestarted = 3,  // seat
    Stalled = 4,
    CaptureStopped = 5,  // text
    ScreenLocked = 6,
    PictureCeiling = 7,
    StepFailed = 8,
    PeerPanic = 9,
    PeerStopping = 10,
    PeerLocked = 11,  // seat
    PeerPaused = 12,  // seat
    KeyNotSent = 13,  // text
    GoingToSleep = 14,
    Slept = 15,
  };

  static bool carries_text(Code code) {
    return code == Code::CaptureStopped || code == Code::KeyNotSent;
  }
  static bool carries_seat(Code code) {
    return code == Code::PeerRestarted || code == Code::PeerLocked || code == Code::PeerPaused;
  }

  // A code without payload; a code that needs a text or a seat is a broken invariant.
  explicit RouteEnded(Code code);
  // Codes 5 and 13.
  RouteEnded(Code code, std::string text);
  // Codes 3, 11 and 12.
  RouteEnded(Code code, id::SeatId seat);

  Code code() const { return code_; }
  const std::string& text() const { return text_; }
  const id::SeatId& seat() const { return seat_; }

  // The sentence for people, written after "keyboard and mouse are back on this computer ".
  std::string message() const;

  // Equal codes and, for the codes that carry one, equal texts or seats.
  bool operator==(const RouteEnded& other) const;

 private:
  Code code_;
  std::string text_;
  id::SeatId seat_;
};

}  // namespace kr_core::gate

template <>
struct fmt::formatter<kr_core::gate::RouteEnded> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::gate::RouteEnded& r, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(r.message(), ctx);
  }
};
