#include "kr_sys/route_probe.hpp"
#include "linux/linux_backends.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kr_sys::linux_os {

std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                             std::uint32_t scope_id) {
  const int family = target.v6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_storage to{};
  socklen_t to_len = 0;
  if (target.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_scope_id = scope_id;
    std::memcpy(&a->sin6_addr, target.bytes.data(), 16);
    to_len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, target.bytes.data(), 4);
    to_len = sizeof(sockaddr_in);
  }
  std::optional<IpAddress> out;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  // The socket is left unbound: connecting binds it to the unspecified address and port 0.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), to_len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
    IpAddress ip;
    if (local.ss_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, 16);
    } else if (local.ss_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, 4);
    }
    const std::size_t n = ip.v6 ? 16 : 4;
    const bool unspecified =
        std::all_of(ip.bytes.begin(), ip.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                    [](std::uint8_t b) { return b == 0; });
    if ((local.ss_family == AF_INET || local.ss_family == AF_INET6) && !unspecified) out = ip;
  }
  ::close(fd);
  return out;
}

}  // namespace kr_sys::linux_os
