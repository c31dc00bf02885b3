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

// `text` when it is a host and port ("192.168.1.20:47400", "[fe80::1]:47400"), else the error
// that shows how to give one.
std::variant<std::string, Failure> parse_address(std::string_view text);

}  // namespace korvane
