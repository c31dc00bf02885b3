#include "kr_core/gate/target.hpp"

#include <stdexcept>

namespace kr_core::gate {

std::string TargetError::message() const {
  switch (kind_) {
    case Kind::AlreadyHere:
      return "keyboard and mouse are already here";
    case Kind::NonePaired:
      return "no other computer is paired yet: run `korvane pair` on both";
    case Kind::NoneConnected:
      return "no paired computer is connected now: run `korvane peers` to see which";
    case Kind::AllPaused:
      return "every connected computer is paused: the next-computer key passes paused ones by";
    case Kind::Unknown:
      return "no paired computer is called " + name_ + ": run `korvane peers` for the names";
    case Kind::NotConnected:
      return name_ + " is not connected now: is korvaned running there, on this network?";
  }
  return {};
}

std::string Target::debug() const {
  switch (kind_) {
    case Kind::Next:
      return "Next";
    case Kind::Home:
      return "Home";
    case Kind::Panic:
      return "Panic";
    case Kind::Seat:
      return "Seat(" + name_->debug() + ")";
  }
  return {};
}

Result<TargetChoice, TargetError> Target::resolve(std::span<const SeatChoice> seats,
                                                  const std::optional<id::SeatId>& holder) const {
  switch (kind_) {
    case Kind::Home:
      if (holder) return TargetChoice::home();
      return Err{TargetError::already_here()};

    case Kind::Next: {
      if (seats.empty()) return Err{TargetError::none_paired()};
      std::size_t start = 0;
      if (holder) {
        for (std::size_t i = 0; i < seats.size(); ++i) {
          if (seats[i].id == *holder) {
            start = i + 1;
            break;
          }
        }
      }
      // The search runs to the end of the list and does not wrap.
      for (std::size_t i = start; i < seats.size(); ++i) {
        if (seats[i].connected && !seats[i].paused) return TargetChoice::to(seats[i].id);
      }
      if (holder) return TargetChoice::home();
      for (const SeatChoice& s : seats) {
        if (s.connected) return Err{TargetError::all_paused()};
      }
      return Err{TargetError::none_connected()};
    }

    case Kind::Seat: {
      const std::string& wanted = name_->str();
      for (const SeatChoice& s : seats) {
        if (s.name != wanted) continue;
        if (holder && s.id == *holder) return TargetChoice::home();
        if (s.connected) return TargetChoice::to(s.id);
        return Err{TargetError::not_connected(wanted)};
      }
      return Err{TargetError::unknown(wanted)};
    }

    case Kind::Panic:
      break;
  }
  throw std::logic_error("the panic target is handled by its caller, not resolved");
}

}  // namespace kr_core::gate
