#pragma once

// Receiving one datagram with its sender and ancillary data, for the UDP facilities.

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <span>

namespace kr_sys::linux_os {

// Receives one datagram into `buffer`, its sender into `from` and its ancillary data into
// `control`; `msg` then serves the CMSG_ macros. The system call's result: bytes, or -1 with
// errno set (never EINTR).
inline ssize_t receive_datagram(int fd, std::span<std::uint8_t> buffer, sockaddr_storage& from,
                                std::span<unsigned char> control, int flags, msghdr& msg,
                                iovec& iov) {
  from = sockaddr_storage{};
  iov = iovec{buffer.data(), buffer.size()};
  msg = msghdr{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  ssize_t n;
  do {
    n = ::recvmsg(fd, &msg, flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace kr_sys::linux_os
