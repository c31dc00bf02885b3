#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kr_core::gate {

// Why a move that was asked for did not take keyboard and mouse to the target.
class MoveFailed {
 public:
  enum class Kind : std::uint8_t {
    Busy,
    KeysHeld,
    Offline,
    NoAnswer,
    Refused,        // the target's refusal reason and detail
    CaptureFailed,  // the capture error text
    MonitorNotSent,
    LinkLost,
    GaveUp,  // the target's Abort reason
    Slept,
  };

  static MoveFailed busy() { return MoveFailed(Kind::Busy); }
  static MoveFailed keys_held() { return MoveFailed(Kind::KeysHeld); }
  static MoveFailed offline() { return MoveFailed(Kind::Offline); }
  static MoveFailed no_answer() { return MoveFailed(Kind::NoAnswer); }
  // `reason` is the refusal reason in the program's order (0 unknown to this build, 1 not
  // allowed, 2 panic block, 3 busy, 4 keyboard away, 5 keys held back, 6 cannot type,
  // 7 not ready, 8 older version); `detail` may be empty.
  static MoveFailed refused(std::uint8_t reason, std::string detail) {
    return MoveFailed(Kind::Refused, reason, std::move(detail));
  }
  static MoveFailed capture_failed(std::string text) {
    return MoveFailed(Kind::CaptureFailed, 0, std::move(text));
  }
  static MoveFailed monitor_not_sent() { return MoveFailed(Kind::MonitorNotSent); }
  static MoveFailed link_lost() { return MoveFailed(Kind::LinkLost); }
  // `reason` is the Abort reason number the target sent (4 its panic chord, 5 stopping,
  // 6 locked, anything else it gave up).
  static MoveFailed gave_up(std::uint8_t reason) { return MoveFailed(Kind::GaveUp, reason, {}); }
  static MoveFailed slept() { return MoveFailed(Kind::Slept); }

  Kind kind() const { return kind_; }
  // The refusal or Abort reason (0 for the other kinds).
  std::uint8_t reason() const { return reason_; }
  // The refusal detail or the capture error text (empty for the other kinds).
  const std::string& text() const { return text_; }

  // The sentence for people.
  std::string message() const;

  bool operator==(const MoveFailed&) const = default;

 private:
  explicit MoveFailed(Kind kind, std::uint8_t reason = 0, std::string text = {})
      : kind_(kind), reason_(reason), text_(std::move(text)) {}
  Kind kind_;
  std::uint8_t reason_;
  std::string text_;
};

// The sentence of a refusal reason in the program's order; values above 8 read as 0.
std::string_view refusal_sentence(std::uint8_t reason);

}  // namespace kr_core::gate

template <>
struct fmt::formatter<kr_core::gate::MoveFailed> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::gate::MoveFailed& f, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(f.message(), ctx);
  }
};
