#include "kr_core/listen.hpp"

#include <limits>

namespace kr_core {

std::optional<ListenChoice> ListenChoice::from_parts(bool follow,
                                                     std::optional<id::SeatName> seat) {
  if (!follow) return own();
  if (!seat) return std::nullopt;
  return ListenChoice::seat(std::move(*seat));
}

std::string ListenChoice::to_text() const {
  switch (kind_) {
    case Kind::Own:
      return "own";
    case Kind::Bluetooth:
      return "bluetooth";
    case Kind::Seat:
      return name_->str();
  }
  return {};
}

bool ListenState::is_newer(const ListenState& other) const {
  if (at != other.at) return at > other.at;
  if (!choice) return false;
  if (!other.choice) return true;
  if (choice->kind() != other.choice->kind()) return choice->kind() > other.choice->kind();
  if (choice->kind() != ListenChoice::Kind::Seat) return false;
  // Bytewise, then by length: the plain order of the texts.
  return choice->seat_name()->str() > other.choice->seat_name()->str();
}

ListenState ListenState::taken_from(const ListenState& received, std::uint64_t now_ms) {
  const std::uint64_t limit = now_ms > std::numeric_limits<std::uint64_t>::max() - kMaxAheadMs
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now_ms + kMaxAheadMs;
  return ListenState{received.choice, received.at > limit ? 0 : received.at};
}

}  // namespace kr_core
