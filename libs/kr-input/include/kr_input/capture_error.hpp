#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace kr_input {

// Why capture failed to begin, or the input thread failed to answer.
class CaptureError {
 public:
  enum class Kind : std::uint8_t { Permission, Failed, Blocked, KeyHeld, NotBuilt };

  static CaptureError permission(std::string text) { return {Kind::Permission, std::move(text)}; }
  static CaptureError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static CaptureError blocked(std::string text) { return {Kind::Blocked, std::move(text)}; }
  static CaptureError key_held() { return {Kind::KeyHeld, {}}; }
  static CaptureError not_built(std::string what, std::string package) {
    CaptureError e(Kind::NotBuilt, std::move(what));
    e.package_ = std::move(package);
    return e;
  }

  Kind kind() const { return kind_; }
  std::string message() const;

  bool operator==(const CaptureError&) const = default;

 private:
  CaptureError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string package_;
};

// Caps Lock and Num Lock as this computer has them.
struct LockState {
  bool caps = false;
  bool num = false;
  bool operator==(const LockState&) const = default;
};

}  // namespace kr_input

template <>
struct fmt::formatter<kr_input::CaptureError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_input::CaptureError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
