#pragma once

// What a QUIC endpoint needs of its UDP socket beyond the runtime's own socket: large buffers,
// each datagram's destination address (so that answers leave from the address the peer
// reached, on a host with several), the kernel's count of datagrams it dropped, and sending
// from a chosen local address. The functions work on the socket's descriptor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

namespace kr_sys {

// A socket address in the system's own layout (IPv4 or IPv6), opaque above this layer.
struct SocketAddress {
  alignas(8) std::array<std::uint8_t, 128> addr{};
  std::uint32_t len = 0;
};

// The buffer sizes the kernel granted, in bytes.
struct UdpBufferSizes {
  std::size_t receive = 0;
  std::size_t send = 0;
};

// Asks for receive and send buffers of `bytes` each and reports what the kernel granted.
std::error_code raise_udp_buffers(int fd, std::size_t bytes, UdpBufferSizes& granted);

// Asks that each datagram come with its destination address and the drop count. `v6`: the
// socket is IPv6 (and may take IPv4 through mapped addresses).
std::error_code report_udp_destination(int fd, bool v6);

struct UdpReceived {
  std::size_t size = 0;
  bool truncated = false;  // it was larger than the buffer
  SocketAddress from;
  // The address the datagram was sent to, in the socket's family (IPv4-mapped on an IPv6
  // socket); port 0. Nothing when the system did not say.
  std::optional<SocketAddress> to;
  // Datagrams the kernel dropped on this socket for want of buffer space, since it opened.
  std::optional<std::uint32_t> dropped;
};

// Takes one waiting datagram without blocking; would_block (errc::resource_unavailable_try_again)
// when none.
std::error_code udp_receive(int fd, std::span<std::uint8_t> buffer, UdpReceived& out);

// Sends one datagram to `to` without blocking, from `from` when given (an address of this
// computer, port ignored) or from the address the routes choose.
std::error_code udp_send(int fd, std::span<const std::uint8_t> bytes, const SocketAddress& to,
                         const SocketAddress* from);

}  // namespace kr_sys
