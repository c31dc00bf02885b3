#pragma once

// What a QUIC endpoint needs of its UDP socket beyond the runtime's own socket: large buffers,
// each datagram's destination address (so that answers leave from the address the peer
// reached, on a host with several), the kernel's count of datagrams it dropped, and sending
// from a chosen local address. The functions work on the socket's descriptor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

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

// Sends one datagram to `to` without blocking, from `from` when given (an address of this
// computer, port ignored) or from the address the routes choose.
std::error_code udp_send(int fd, std::span<const std::uint8_t> bytes, const SocketAddress& to,
                         const SocketAddress* from);

// What the kernel does for one socket's batches. Both start off; `enable_udp_offload` turns on
// what the kernel takes, and a send the kernel refuses to segment turns segmentation off.
struct UdpOffload {
  bool segment = false;   // sends runs of equal datagrams as one buffer (UDP_SEGMENT)
  bool coalesce = false;  // receives runs of datagrams joined into one buffer (UDP_GRO)
};

// A socket option the kernel refused, and its words.
struct UdpOffloadRefusal {
  const char* option = "";
  std::error_code error;
};

// Turns on segmentation and coalescing where the kernel takes them; each refusal is added to
// `refused`, and the socket then goes without it.
UdpOffload enable_udp_offload(int fd, std::vector<UdpOffloadRefusal>& refused);

struct UdpSendOutcome {
  std::size_t sent = 0;   // datagrams the kernel took, from the first on
  std::error_code error;  // why the rest were not taken (none when all were)
  // The kernel refused to segment a run that it took as single datagrams: segmentation is off
  // for this socket from now on.
  std::optional<std::error_code> segment_refused;
};

// Sends datagrams laid back to back in `bytes`, of the sizes `sizes`, all to `to` (from `from`
// as `udp_send` does), in as few system calls as `offload` allows, without blocking. A datagram
// the kernel has no room for is not sent, nor those after it.
UdpSendOutcome udp_send_many(int fd, UdpOffload& offload, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint16_t> sizes, const SocketAddress& to,
                             const SocketAddress* from);

// One datagram of a batch: its bytes (valid until the next receive into the batch) and what
// came with it.
struct UdpBatchDatagram {
  std::span<const std::uint8_t> bytes;
  UdpReceived info;
};

// Room for many datagrams received in one call.
class UdpReceiveBatch {
 public:
  // `slots` messages of `slot_bytes` each; a coalesced message holds several datagrams.
  UdpReceiveBatch(std::size_t slots, std::size_t slot_bytes);
  ~UdpReceiveBatch();
  UdpReceiveBatch(const UdpReceiveBatch&) = delete;
  UdpReceiveBatch& operator=(const UdpReceiveBatch&) = delete;

  // The datagrams of the last receive, in arrival order.
  std::span<const UdpBatchDatagram> datagrams() const { return datagrams_; }
  // The kernel's messages the last receive took (fewer than datagrams when some were joined).
  std::size_t messages() const { return messages_; }

 private:
  friend std::error_code udp_receive_many(int fd, UdpReceiveBatch& batch);
  struct Slots;
  std::unique_ptr<Slots> slots_;
  std::vector<UdpBatchDatagram> datagrams_;
  std::size_t messages_ = 0;
};

// Takes the waiting datagrams without blocking, as many as the batch has room for, splitting
// joined ones; would_block when none wait. A datagram larger than its slot comes marked
// truncated.
std::error_code udp_receive_many(int fd, UdpReceiveBatch& batch);

}  // namespace kr_sys
