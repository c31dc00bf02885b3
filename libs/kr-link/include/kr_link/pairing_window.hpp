#pragma once
// What opening the pairing window answers: the name the other computer will see, how long the
// window stays open, and the code to type there.

#include <chrono>
#include <string>

#include "kr_link/pair/pair_code.hpp"

namespace kr_link {

struct PairingWindow {
  std::string seat_name;
  std::chrono::seconds open_for{600};
  pair::PairCode code;
  bool operator==(const PairingWindow&) const = default;
};

}  // namespace kr_link
