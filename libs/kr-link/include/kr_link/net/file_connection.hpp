#pragma once
// An incoming file-transfer connection as the link hands it to whoever receives files.

#include <cstddef>

#include "kr_core/id.hpp"
#include "kr_link/net/transport_names.hpp"
#include "kr_link/quic/connection.hpp"

namespace kr_link::net {

// An incoming file-transfer connection and the computer that opened it.
struct FileConnection {
  Connection connection;
  kr_core::id::SeatId from;
};
inline constexpr std::size_t kFilesQueue = 16;

}  // namespace kr_link::net
