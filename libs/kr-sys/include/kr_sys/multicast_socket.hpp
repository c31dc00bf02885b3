#pragma once

// A UDP socket for a multicast protocol on a well-known port (mDNS): it shares its port with
// other programs on this computer, hears its own multicasts, learns on which interface each
// datagram arrived, and sends out of a chosen interface.

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "kr_sys/net_interfaces.hpp"
#include "kr_sys/thread_wake.hpp"

namespace kr_sys {

class MulticastSocket {
 public:
  MulticastSocket() = default;
  MulticastSocket(MulticastSocket&& other) noexcept;
  MulticastSocket& operator=(MulticastSocket&& other) noexcept;
  MulticastSocket(const MulticastSocket&) = delete;
  MulticastSocket& operator=(const MulticastSocket&) = delete;
  ~MulticastSocket();

  // Opens a non-blocking socket of one family bound to the wildcard address and `port`, with
  // SO_REUSEADDR and SO_REUSEPORT, multicast loop on, multicast hop limit 255, and the
  // arrival interface reported with each datagram.
  static std::error_code open(bool v6, std::uint16_t port, MulticastSocket& out);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool v6() const { return v6_; }

  // Joins or leaves `group` on the interface with index `ifindex`.
  std::error_code join(const IpAddress& group, unsigned ifindex);
  std::error_code leave(const IpAddress& group, unsigned ifindex);

  // Sends one datagram to `to`:`port` out of interface `ifindex` (for multicast; unicast
  // follows the routes when `ifindex` is 0).
  std::error_code send(std::span<const std::uint8_t> bytes, const IpAddress& to, std::uint16_t port,
                       unsigned ifindex);

  struct Received {
    std::size_t size = 0;
    IpAddress from;
    std::uint16_t from_port = 0;
    unsigned ifindex = 0;    // the interface it arrived on
    bool truncated = false;  // it was larger than the buffer
  };
  // Takes one waiting datagram; would_block (errc::resource_unavailable_try_again) when none.
  std::error_code receive(std::span<std::uint8_t> buffer, Received& out);

 private:
  int fd_ = -1;
  bool v6_ = false;
};

}  // namespace kr_sys
