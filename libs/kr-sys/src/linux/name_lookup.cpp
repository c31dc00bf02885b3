#include "kr_sys/name_lookup.hpp"
#include "linux/linux_backends.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kr_sys::linux_os {

kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(const std::string& host,
                                                                        std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    std::string text = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return kr_core::Err{std::move(text)};
  }
  std::vector<ResolvedAddress> out;
  for (addrinfo* p = list; p; p = p->ai_next) {
    ResolvedAddress a;
    a.port = port;
    if (p->ai_family == AF_INET) {
      std::memcpy(a.ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
    } else if (p->ai_family == AF_INET6) {
      const auto* s = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
      a.ip.v6 = true;
      std::memcpy(a.ip.bytes.data(), &s->sin6_addr, 16);
      a.scope_id = s->sin6_scope_id;
    } else {
      continue;
    }
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace kr_sys::linux_os
