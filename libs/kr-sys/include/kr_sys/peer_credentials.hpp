#pragma once

#include <sys/types.h>

#include "kr_core/result.hpp"

namespace kr_sys {

// The user a connected local stream socket's other end runs as (SO_PEERCRED): the errno of
// the failed call otherwise.
kr_core::Result<uid_t, int> peer_uid(int socket_fd);

// The user this process runs as.
uid_t own_uid();

}  // namespace kr_sys
