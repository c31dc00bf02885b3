#pragma once

#include <cstdint>

#include "kr_core/result.hpp"

namespace kr_sys {

// The user a connected local stream socket's other end runs as (SO_PEERCRED): the errno of
// the failed call otherwise.
kr_core::Result<std::uint32_t, int> peer_uid(int socket_fd);

}  // namespace kr_sys

namespace kr_sys {

// The process at a connected local stream socket's other end (SO_PEERCRED): the errno of the
// failed call otherwise.
kr_core::Result<int, int> peer_pid(int socket_fd);

}  // namespace kr_sys
