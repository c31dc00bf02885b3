#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"

namespace kr_core::gate {

// Why a target gives no seat.
class TargetError {
 public:
  enum class Kind : std::uint8_t {
    AlreadyHere,
    NonePaired,
    NoneConnected,
    AllPaused,
    Unknown,       // the name
    NotConnected,  // the name
  };

  static TargetError already_here() { return TargetError(Kind::AlreadyHere, {}); }
  static TargetError none_paired() { return TargetError(Kind::NonePaired, {}); }
  static TargetError none_connected() { return TargetError(Kind::NoneConnected, {}); }
  static TargetError all_paused() { return TargetError(Kind::AllPaused, {}); }
  static TargetError unknown(std::string name) {
    return TargetError(Kind::Unknown, std::move(name));
  }
  static TargetError not_connected(std::string name) {
    return TargetError(Kind::NotConnected, std::move(name));
  }

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  std::string message() const;

  bool operator==(const TargetError&) const = default;

 private:
  TargetError(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

// One entry of the seat list a target is resolved over, in the caller's order.
struct SeatChoice {
  std::string name;
  id::SeatId id;
  bool connected = false;
  bool paused = false;
};

// What a target resolved to: keyboard and mouse go home, or to a seat.
class TargetChoice {
 public:
  static TargetChoice home() { return TargetChoice(true, {}); }
  static TargetChoice to(id::SeatId seat) { return TargetChoice(false, seat); }

  bool is_home() const { return home_; }
  const id::SeatId& seat() const { return seat_; }

  bool operator==(const TargetChoice&) const = default;

 private:
  TargetChoice(bool home, id::SeatId seat) : home_(home), seat_(seat) {}
  bool home_;
  id::SeatId seat_;
};

// What a chord or request aims at.
class Target {
 public:
  enum class Kind : std::uint8_t { Next, Home, Panic, Seat };

  static Target next() { return Target(Kind::Next, std::nullopt); }
  static Target home() { return Target(Kind::Home, std::nullopt); }
  static Target panic() { return Target(Kind::Panic, std::nullopt); }
  static Target seat(id::SeatName name) { return Target(Kind::Seat, std::move(name)); }

  Kind kind() const { return kind_; }
  // The seat's name for Kind::Seat.
  const std::optional<id::SeatName>& name() const { return name_; }

  // "Next", "Home", "Panic" or "Seat(SeatName(\"name\"))".
  std::string debug() const;

  // Resolves Next, Home or Seat over the seats in the caller's order and the seat that holds
  // keyboard and mouse now. Panic is the caller's to handle; passing it is a broken invariant.
  Result<TargetChoice, TargetError> resolve(std::span<const SeatChoice> seats,
                                            const std::optional<id::SeatId>& holder) const;

  bool operator==(const Target&) const = default;

 private:
  Target(Kind kind, std::optional<id::SeatName> name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::optional<id::SeatName> name_;
};

}  // namespace kr_core::gate

template <>
struct fmt::formatter<kr_core::gate::TargetError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::gate::TargetError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
