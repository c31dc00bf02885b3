#include "kr_link/pair/check_code.hpp"

namespace kr_link::pair {

std::string CheckCode::fmt() const {
  const std::string digits = fmt::format("{:08}", value);
  return digits.substr(0, 4) + " " + digits.substr(4);
}

}  // namespace kr_link::pair
