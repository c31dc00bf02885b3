#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_sys {

// Longest host name the system hands out (POSIX HOST_NAME_MAX on Linux).
inline constexpr std::size_t kHostNameMax = 255;

struct HostNameError {
  int os_error;  // errno of the failed call
  std::string_view message() const { return "the system did not tell this computer's name"; }
};

// This computer's host name as the system reports it (the default seat name is made from it).
kr_core::Result<std::string, HostNameError> host_name();

}  // namespace kr_sys
