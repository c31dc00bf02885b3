#include "kr_sys/udp_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "datagram_receive.hpp"

namespace kr_sys {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

static_assert(sizeof(SocketAddress::addr) >= sizeof(sockaddr_storage));

// Room for one IPv6 or IPv4 packet-info message and the drop counter.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in6_pktinfo)) +
                                     CMSG_SPACE(sizeof(in_pktinfo)) +
                                     CMSG_SPACE(sizeof(std::uint32_t));

SocketAddress v4_address(const in_addr& a) {
  SocketAddress out;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  std::memcpy(out.addr.data(), &sa, sizeof sa);
  out.len = sizeof sa;
  return out;
}

SocketAddress v6_address(const in6_addr& a) {
  SocketAddress out;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = a;
  std::memcpy(out.addr.data(), &sa, sizeof sa);
  out.len = sizeof sa;
  return out;
}

std::size_t granted(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &len) != 0 || value < 0) return 0;
  return static_cast<std::size_t>(value);
}

// Makes `info` the one control message of `msg`, in `control`.
template <class T>
void put_control(msghdr& msg, unsigned char* control, int level, int type, const T& info) {
  msg.msg_control = control;
  msg.msg_controllen = CMSG_SPACE(sizeof info);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

}  // namespace

std::error_code raise_udp_buffers(int fd, std::size_t bytes, UdpBufferSizes& out) {
  int value = static_cast<int>(bytes);
  std::error_code ec;
  for (int option : {SO_RCVBUF, SO_SNDBUF}) {
    // The forcing form passes the system's ceiling where the process may; the plain one keeps
    // within it otherwise.
    int forced = option == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
    if (::setsockopt(fd, SOL_SOCKET, forced, &value, sizeof value) != 0 &&
        ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0 && !ec) {
      ec = last_error();
    }
  }
  out.receive = granted(fd, SO_RCVBUF);
  out.send = granted(fd, SO_SNDBUF);
  return ec;
}

std::error_code report_udp_destination(int fd, bool v6) {
  int on = 1;
  if (v6) {
    // On an IPv6 socket this covers IPv4 datagrams too, with IPv4-mapped addresses.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) return last_error();
  } else if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    return last_error();
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) return last_error();
  return {};
}

std::error_code udp_receive(int fd, std::span<std::uint8_t> buffer, UdpReceived& out) {
  sockaddr_storage from;
  iovec iov;
  msghdr msg;
  alignas(cmsghdr) unsigned char control[kControlSize];
  ssize_t n = linux_os::receive_datagram(fd, buffer, from, control, MSG_DONTWAIT, msg, iov);
  if (n < 0) return last_error();
  out = UdpReceived{};
  out.size = static_cast<std::size_t>(n);
  out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  std::memcpy(out.from.addr.data(), &from, msg.msg_namelen);
  out.from.len = msg.msg_namelen;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      out.to = v4_address(info.ipi_addr);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      out.to = v6_address(info.ipi6_addr);
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t dropped;
      std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
      out.dropped = dropped;
    }
  }
  return {};
}

std::error_code udp_send(int fd, std::span<const std::uint8_t> bytes, const SocketAddress& to,
                         const SocketAddress* from) {
  iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) unsigned char control[kControlSize] = {};
  msghdr msg{};
  msg.msg_name = const_cast<std::uint8_t*>(to.addr.data());
  msg.msg_namelen = to.len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  sa_family_t family = AF_UNSPEC;
  if (from && from->len >= sizeof(sa_family_t)) {
    std::memcpy(&family, from->addr.data(), sizeof family);
  }
  if (family == AF_INET6 && from->len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sa;
    std::memcpy(&sa, from->addr.data(), sizeof sa);
    in6_pktinfo info{};
    info.ipi6_addr = sa.sin6_addr;
    put_control(msg, control, IPPROTO_IPV6, IPV6_PKTINFO, info);
  } else if (family == AF_INET && from->len >= sizeof(sockaddr_in)) {
    sockaddr_in sa;
    std::memcpy(&sa, from->addr.data(), sizeof sa);
    in_pktinfo info{};
    info.ipi_spec_dst = sa.sin_addr;
    put_control(msg, control, IPPROTO_IP, IP_PKTINFO, info);
  }
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  return {};
}

}  // namespace kr_sys
