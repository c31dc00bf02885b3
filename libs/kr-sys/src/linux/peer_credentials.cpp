#include "kr_sys/peer_credentials.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace kr_sys {

kr_core::Result<std::uint32_t, int> peer_uid(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return kr_core::Err{errno};
  }
  return static_cast<std::uint32_t>(cred.uid);
}

}  // namespace kr_sys

namespace kr_sys {

kr_core::Result<int, int> peer_pid(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return kr_core::Err{errno};
  }
  return static_cast<int>(cred.pid);
}

}  // namespace kr_sys
