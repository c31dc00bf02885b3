#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "exit.hpp"
#include "kr_core/id.hpp"

namespace korvane {

// A refused computer name, pointing at where the names are listed.
Failure err_bad_seat_name(const kr_core::id::SeatNameError& refusal);

// A computer name typed on the command line, checked by the seat-name rules.
std::variant<std::string, Failure> resolve_seat(std::string_view typed);

}  // namespace korvane
