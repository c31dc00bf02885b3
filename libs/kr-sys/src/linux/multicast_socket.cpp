#include "kr_sys/multicast_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <stdexcept>
#include <utility>
#include <vector>
#include "datagram_receive.hpp"

namespace kr_sys {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

template <class T>
std::error_code set_option(int fd, int level, int name, const T& value) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) return last_error();
  return {};
}

}  // namespace

MulticastSocket::MulticastSocket(MulticastSocket&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), v6_(o.v6_) {}

MulticastSocket& MulticastSocket::operator=(MulticastSocket&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    v6_ = o.v6_;
  }
  return *this;
}

MulticastSocket::~MulticastSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code MulticastSocket::open(bool v6, std::uint16_t port, MulticastSocket& out) {
  MulticastSocket s;
  s.v6_ = v6;
  s.fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) return last_error();
  const int on = 1;
  const int hops = 255;
  std::error_code ec;
  if ((ec = set_option(s.fd_, SOL_SOCKET, SO_REUSEADDR, on))) return ec;
  if ((ec = set_option(s.fd_, SOL_SOCKET, SO_REUSEPORT, on))) return ec;
  if (v6) {
    if ((ec = set_option(s.fd_, IPPROTO_IPV6, IPV6_V6ONLY, on))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO, on))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hops))) return ec;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    if (::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return last_error();
  } else {
    const unsigned char loop = 1;
    const unsigned char ttl = 255;
    if ((ec = set_option(s.fd_, IPPROTO_IP, IP_PKTINFO, on))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IP, IP_MULTICAST_LOOP, loop))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IP, IP_MULTICAST_TTL, ttl))) return ec;
    if ((ec = set_option(s.fd_, IPPROTO_IP, IP_TTL, hops))) return ec;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return last_error();
  }
  out = std::move(s);
  return {};
}

std::error_code MulticastSocket::join(const IpAddress& group, unsigned ifindex) {
  if (v6_) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group.bytes.data(), 16);
    m.ipv6mr_interface = ifindex;
    return set_option(fd_, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, m);
  }
  ip_mreqn m{};
  std::memcpy(&m.imr_multiaddr, group.bytes.data(), 4);
  m.imr_ifindex = static_cast<int>(ifindex);
  return set_option(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, m);
}

std::error_code MulticastSocket::leave(const IpAddress& group, unsigned ifindex) {
  if (v6_) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group.bytes.data(), 16);
    m.ipv6mr_interface = ifindex;
    return set_option(fd_, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, m);
  }
  ip_mreqn m{};
  std::memcpy(&m.imr_multiaddr, group.bytes.data(), 4);
  m.imr_ifindex = static_cast<int>(ifindex);
  return set_option(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, m);
}

std::error_code MulticastSocket::send(std::span<const std::uint8_t> bytes, const IpAddress& to,
                                      std::uint16_t port, unsigned ifindex) {
  std::error_code ec;
  if (v6_) {
    if (ifindex != 0) {
      const unsigned idx = ifindex;
      if ((ec = set_option(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, idx))) return ec;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    std::memcpy(&a.sin6_addr, to.bytes.data(), 16);
    // A link-local destination needs its link.
    if (to.bytes[0] == 0xfe && (to.bytes[1] & 0xc0) == 0x80) a.sin6_scope_id = ifindex;
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
      return last_error();
    return {};
  }
  if (ifindex != 0) {
    ip_mreqn m{};
    m.imr_ifindex = static_cast<int>(ifindex);
    if ((ec = set_option(fd_, IPPROTO_IP, IP_MULTICAST_IF, m))) return ec;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr, to.bytes.data(), 4);
  if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    return last_error();
  return {};
}

std::error_code MulticastSocket::receive(std::span<std::uint8_t> buffer, Received& out) {
  sockaddr_storage from;
  iovec iov;
  msghdr msg;
  alignas(cmsghdr) unsigned char control[256];
  ssize_t n = linux_os::receive_datagram(fd_, buffer, from, control, 0, msg, iov);
  if (n < 0) return last_error();
  out = Received{};
  out.size = static_cast<std::size_t>(n);
  out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  if (from.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&from);
    out.from.v6 = true;
    std::memcpy(out.from.bytes.data(), &a->sin6_addr, 16);
    out.from_port = ntohs(a->sin6_port);
  } else if (from.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&from);
    std::memcpy(out.from.bytes.data(), &a->sin_addr, 4);
    out.from_port = ntohs(a->sin_port);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      out.ifindex = static_cast<unsigned>(info.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      out.ifindex = info.ipi6_ifindex;
    }
  }
  return {};
}

}  // namespace kr_sys
