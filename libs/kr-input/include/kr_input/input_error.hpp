#pragma once

#include <cstdint>
#include <string>

namespace kr_input {

// Why input failed to reach this computer, or the pointer failed to be placed.
struct InputError {
  enum class Kind : std::uint8_t { Lost, Failed, Blocked, NoRoute };
  Kind kind = Kind::Failed;
  std::string text;
  bool operator==(const InputError&) const = default;
};

// The text of a `NoRoute` error.
inline constexpr const char* kNoRouteText = "the pointer cannot be placed outside a route";

}  // namespace kr_input
