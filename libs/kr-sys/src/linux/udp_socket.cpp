#include "kr_sys/udp_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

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
// Received: the above and the size of the segments of a joined message.
constexpr std::size_t kReceiveControlSize = kControlSize + CMSG_SPACE(sizeof(int));
// Sent: the source address and the segment size.
constexpr std::size_t kSendControlSize =
    CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(std::uint16_t));

// The kernel takes at most this many segments in one send, and one UDP datagram's length
// (headers included) must fit 16 bits.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxSegmentedBytes = 65'000;
// Messages handed to the kernel in one call.
constexpr std::size_t kMessagesPerCall = 64;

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

// Fills the control messages of a send: the source address when one is chosen, the segment
// size when the buffer is to be cut. `control` holds kSendControlSize zeroed bytes.
void put_send_control(msghdr& msg, unsigned char* control, const SocketAddress* from,
                      std::uint16_t segment) {
  msg.msg_control = control;
  msg.msg_controllen = kSendControlSize;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  std::size_t used = 0;
  auto add = [&](int level, int type, const auto& info) {
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    used += CMSG_SPACE(sizeof info);
    c = CMSG_NXTHDR(&msg, c);
  };
  sa_family_t family = AF_UNSPEC;
  if (from && from->len >= sizeof(sa_family_t)) {
    std::memcpy(&family, from->addr.data(), sizeof family);
  }
  if (family == AF_INET6 && from->len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sa;
    std::memcpy(&sa, from->addr.data(), sizeof sa);
    in6_pktinfo info{};
    info.ipi6_addr = sa.sin6_addr;
    add(IPPROTO_IPV6, IPV6_PKTINFO, info);
  } else if (family == AF_INET && from->len >= sizeof(sockaddr_in)) {
    sockaddr_in sa;
    std::memcpy(&sa, from->addr.data(), sizeof sa);
    in_pktinfo info{};
    info.ipi_spec_dst = sa.sin_addr;
    add(IPPROTO_IP, IP_PKTINFO, info);
  }
  if (segment) add(SOL_UDP, UDP_SEGMENT, segment);
  msg.msg_controllen = used;
  if (used == 0) msg.msg_control = nullptr;
}

// Reads what came with a received datagram; `segment` gets the size of a joined message's
// segments (0 when it is one datagram).
void read_control(msghdr& msg, UdpReceived& out, std::size_t& segment) {
  segment = 0;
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
    } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      if (size > 0) segment = static_cast<std::size_t>(size);
    }
  }
}

// One message of a batched send: datagrams [first, first + count), `bytes` long from `offset`,
// cut into `segment`-sized pieces by the kernel (0: one datagram).
struct Run {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t offset = 0;
  std::size_t bytes = 0;
  std::uint16_t segment = 0;
};

// The run starting at datagram `i`: with segmentation, equal sizes and at most one shorter
// one last (the kernel's rule for the segments of one buffer).
Run next_run(std::span<const std::uint16_t> sizes, std::size_t i, std::size_t offset,
             bool segment) {
  Run r{i, 1, offset, sizes[i], 0};
  if (!segment || sizes[i] == 0) return r;
  const std::size_t size = sizes[i];
  const std::size_t most = std::min(kMaxSegments, kMaxSegmentedBytes / size);
  std::size_t j = i + 1;
  while (j < sizes.size() && r.count < most && sizes[j] == size) {
    ++r.count;
    r.bytes += size;
    ++j;
  }
  if (j < sizes.size() && r.count < most && sizes[j] < size && sizes[j] > 0) {
    ++r.count;
    r.bytes += sizes[j];
  }
  if (r.count > 1) r.segment = static_cast<std::uint16_t>(size);
  return r;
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

std::error_code udp_send(int fd, std::span<const std::uint8_t> bytes, const SocketAddress& to,
                         const SocketAddress* from) {
  iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) unsigned char control[kSendControlSize] = {};
  msghdr msg{};
  msg.msg_name = const_cast<std::uint8_t*>(to.addr.data());
  msg.msg_namelen = to.len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  put_send_control(msg, control, from, 0);
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  return {};
}

UdpOffload enable_udp_offload(int fd, std::vector<UdpOffloadRefusal>& refused) {
  UdpOffload out;
  // A segment size of 0 on the socket leaves each send to say its own.
  int zero = 0;
  if (::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &zero, sizeof zero) == 0) {
    out.segment = true;
  } else {
    refused.push_back({"UDP_SEGMENT", last_error()});
  }
  int on = 1;
  if (::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0) {
    out.coalesce = true;
  } else {
    refused.push_back({"UDP_GRO", last_error()});
  }
  return out;
}

UdpSendOutcome udp_send_many(int fd, UdpOffload& offload, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint16_t> sizes, const SocketAddress& to,
                             const SocketAddress* from) {
  struct alignas(cmsghdr) Control {
    unsigned char bytes[kSendControlSize];
  };
  UdpSendOutcome out;
  std::size_t i = 0, offset = 0;
  while (i < sizes.size()) {
    std::array<Run, kMessagesPerCall> runs;
    std::array<mmsghdr, kMessagesPerCall> hdrs{};
    std::array<iovec, kMessagesPerCall> iov;
    std::array<Control, kMessagesPerCall> control{};
    std::size_t nruns = 0;
    for (; i < sizes.size() && nruns < kMessagesPerCall; ++nruns) {
      Run& r = runs[nruns];
      r = next_run(sizes, i, offset, offload.segment);
      if (r.offset + r.bytes > bytes.size()) {
        out.error = std::make_error_code(std::errc::invalid_argument);
        return out;
      }
      iov[nruns] = iovec{const_cast<std::uint8_t*>(bytes.data() + r.offset), r.bytes};
      msghdr& m = hdrs[nruns].msg_hdr;
      m.msg_name = const_cast<std::uint8_t*>(to.addr.data());
      m.msg_namelen = to.len;
      m.msg_iov = &iov[nruns];
      m.msg_iovlen = 1;
      put_send_control(m, control[nruns].bytes, from, r.segment);
      i += r.count;
      offset += r.bytes;
    }
    for (std::size_t k = 0; k < nruns;) {
      int n = ::sendmmsg(fd, &hdrs[k], static_cast<unsigned>(nruns - k), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int code = errno;
        const Run& r = runs[k];
        if (r.segment && (code == EIO || code == EINVAL || code == EMSGSIZE)) {
          // Sent again one datagram a message: when that goes through, the kernel refused
          // the segmentation, not the datagrams.
          UdpOffload plain;
          auto rest =
              udp_send_many(fd, plain, bytes.subspan(r.offset), sizes.subspan(r.first), to, from);
          out.sent += rest.sent;
          out.error = rest.error;
          if (rest.sent >= r.count) {
            offload.segment = false;
            out.segment_refused = std::error_code(code, std::generic_category());
          }
          return out;
        }
        out.error = std::error_code(code, std::generic_category());
        return out;
      }
      for (int t = 0; t < n; ++t) out.sent += runs[k + static_cast<std::size_t>(t)].count;
      k += static_cast<std::size_t>(n);
    }
  }
  return out;
}

struct UdpReceiveBatch::Slots {
  struct alignas(cmsghdr) Control {
    unsigned char bytes[kReceiveControlSize];
  };
  std::size_t slot_bytes = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<mmsghdr> hdrs;
  std::vector<iovec> iov;
  std::vector<sockaddr_storage> from;
  std::vector<Control> control;
};

UdpReceiveBatch::UdpReceiveBatch(std::size_t slots, std::size_t slot_bytes)
    : slots_(std::make_unique<Slots>()) {
  if (slots == 0) slots = 1;
  slots_->slot_bytes = slot_bytes;
  slots_->bytes.resize(slots * slot_bytes);
  slots_->hdrs.resize(slots);
  slots_->iov.resize(slots);
  slots_->from.resize(slots);
  slots_->control.resize(slots);
}

UdpReceiveBatch::~UdpReceiveBatch() = default;

std::error_code udp_receive_many(int fd, UdpReceiveBatch& batch) {
  auto& s = *batch.slots_;
  const std::size_t slots = s.hdrs.size();
  for (std::size_t k = 0; k < slots; ++k) {
    s.iov[k] = iovec{s.bytes.data() + k * s.slot_bytes, s.slot_bytes};
    msghdr& m = s.hdrs[k].msg_hdr;
    m = msghdr{};
    m.msg_name = &s.from[k];
    m.msg_namelen = sizeof(sockaddr_storage);
    m.msg_iov = &s.iov[k];
    m.msg_iovlen = 1;
    m.msg_control = s.control[k].bytes;
    m.msg_controllen = sizeof s.control[k].bytes;
    s.hdrs[k].msg_len = 0;
  }
  int n;
  do {
    n = ::recvmmsg(fd, s.hdrs.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  batch.datagrams_.clear();
  batch.messages_ = 0;
  if (n < 0) return last_error();
  batch.messages_ = static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    msghdr& m = s.hdrs[k].msg_hdr;
    UdpReceived info;
    info.truncated = (m.msg_flags & MSG_TRUNC) != 0;
    std::memcpy(info.from.addr.data(), &s.from[k], m.msg_namelen);
    info.from.len = m.msg_namelen;
    std::size_t segment = 0;
    read_control(m, info, segment);
    const std::uint8_t* data = s.bytes.data() + k * s.slot_bytes;
    const std::size_t len = s.hdrs[k].msg_len;
    if (segment == 0 || segment >= len) segment = len;
    // A zero-length datagram is a datagram too.
    std::size_t at = 0;
    do {
      const std::size_t piece = std::min(segment, len - at);
      info.size = piece;
      batch.datagrams_.push_back({{data + at, piece}, info});
      at += piece;
    } while (at < len);
  }
  return {};
}

}  // namespace kr_sys
