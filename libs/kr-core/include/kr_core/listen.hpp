#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kr_core/id.hpp"

namespace kr_core {

// Where the desk listens: this computer's own sound, the Bluetooth headset, or a named computer.
class ListenChoice {
 public:
  // In this order; a later kind wins a tie between two states of the same time.
  enum class Kind : std::uint8_t { Own, Bluetooth, Seat };

  static ListenChoice own() { return ListenChoice(Kind::Own, std::nullopt); }
  static ListenChoice bluetooth() { return ListenChoice(Kind::Bluetooth, std::nullopt); }
  static ListenChoice seat(id::SeatName name) { return ListenChoice(Kind::Seat, std::move(name)); }

  // From a request's older pair of values: `follow` false gives own; `follow` true gives the
  // named computer, or no choice (the computer whose keyboard it is) without a name.
  static std::optional<ListenChoice> from_parts(bool follow, std::optional<id::SeatName> seat);

  Kind kind() const { return kind_; }
  // The computer's name for Kind::Seat, else nullptr.
  const id::SeatName* seat_name() const { return name_ ? &*name_ : nullptr; }
  // Settings text form: "own", "bluetooth" or the computer's name.
  std::string to_text() const;

  bool operator==(const ListenChoice&) const = default;

 private:
  ListenChoice(Kind kind, std::optional<id::SeatName> name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::optional<id::SeatName> name_;
};

// A listen choice with the wall-clock time (ms since 1970, 0 when not known) it was made, so
// that the seats of one desk settle on the latest choice.
struct ListenState {
  // A received time further than this ahead of the receiver's clock is not trusted.
  static constexpr std::uint64_t kMaxAheadMs = 86'400'000;

  std::optional<ListenChoice> choice;
  std::uint64_t at = 0;

  // A total order, so two seats that exchange their states settle on the same one: by time,
  // then a choice over none, then by kind, then by the larger name.
  bool is_newer(const ListenState& other) const;

  // The state as taken from another seat: its time is cleared when it lies more than a day
  // after `now_ms`, the receiver's wall-clock time.
  static ListenState taken_from(const ListenState& received, std::uint64_t now_ms);

  bool operator==(const ListenState&) const = default;
};

}  // namespace kr_core
