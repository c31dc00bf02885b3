#include "seat.hpp"

namespace korvane {

Failure err_bad_seat_name(const kr_core::id::SeatNameError& refusal) {
  return Error{refusal.message() + ". `korvane peers` lists the names", {}};
}

std::variant<std::string, Failure> resolve_seat(std::string_view typed) {
  auto name = kr_core::id::SeatName::parse(typed);
  if (!name.ok()) return err_bad_seat_name(name.error());
  return name.value().str();
}

}  // namespace korvane
