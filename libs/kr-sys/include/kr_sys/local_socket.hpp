#pragma once

// A listening Unix stream socket for this user's local programs. Its descriptor goes to the
// runtime's accept loop, so it is a Linux facility only.

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "kr_core/result.hpp"

namespace kr_sys {

struct LocalListenError {
  // What failed: the socket itself, or taking the name (too long, bound, mode, listening).
  enum class Step { socket, name };
  Step step;
  std::error_code code;
};

// Whether `path` is short enough to name a local socket.
bool local_socket_path_fits(const std::filesystem::path& path);

// Binds a stream socket to `path`, gives the socket file `mode` and listens. A socket file that
// no program answers on any more is replaced; one that answers fails with address_in_use.
kr_core::Result<int, LocalListenError> listen_local_stream(const std::filesystem::path& path,
                                                           std::uint32_t mode);

// Connects a stream socket to the listener at `path` without waiting: the connected,
// non-blocking descriptor, or the system's error (a listener whose backlog is full gives
// resource_unavailable_try_again; a file that nobody listens on, connection_refused).
kr_core::Result<int, std::error_code> connect_local_stream(const std::filesystem::path& path);

// Closes a descriptor this layer handed out.
void close_descriptor(int fd);

}  // namespace kr_sys
