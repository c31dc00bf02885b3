#pragma once

// The UDP datagrams from one address to another as they pass one end of a veth pair, each with
// the kernel's time of its passing, read by a packet socket (root) on a thread of its own.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/netns.hpp"

namespace kr_bench {

class VethTap {
 public:
  using Clock = std::chrono::steady_clock;

  struct Seen {
    Clock::time_point at;    // when the kernel passed it on this end, on the steady clock
    std::size_t size = 0;    // the UDP payload's bytes
    std::uint64_t hash = 0;  // of the UDP payload: the same datagram has the same on both ends
  };

  // Taps the veth end of namespace `side` for datagrams from `from` to `to` (dotted IPv4),
  // leaving out those from or to any of `ignored_ports`.
  VethTap(const kr_link::testing::NetnsPair& net, int side, const std::string& from,
          const std::string& to, std::vector<std::uint16_t> ignored_ports)
      : ignored_(std::move(ignored_ports)) {
    ::inet_pton(AF_INET, from.c_str(), &from_);
    ::inet_pton(AF_INET, to.c_str(), &to_);
    net.run_in(side, [&] {
      // Only a socket for every protocol sees the packets this end sends, besides those it gets.
      fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
      if (fd_ < 0) return;
      sockaddr_ll at{};
      at.sll_family = AF_PACKET;
      at.sll_protocol = htons(ETH_P_ALL);
      at.sll_ifindex = static_cast<int>(::if_nametoindex(net.link(side).c_str()));
      const int on = 1;
      if (at.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
          ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) thread_ = std::thread([this] { read(); });
  }
  ~VethTap() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  VethTap(const VethTap&) = delete;
  VethTap& operator=(const VethTap&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Everything seen so far, in the order it passed.
  std::vector<Seen> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  void read() {
    std::array<std::uint8_t, 65536> packet;
    alignas(cmsghdr) std::array<char, 256> control;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      iovec iov{packet.data(), packet.size()};
      sockaddr_ll from{};
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = control.data();
      m.msg_controllen = control.size();
      const ssize_t n = ::recvmsg(fd_, &m, MSG_DONTWAIT);
      if (n <= 0 || from.sll_protocol != htons(ETH_P_IP)) continue;
      timespec stamp{};
      bool stamped = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
          stamped = true;
        }
      }
      if (stamped) take(std::span(packet.data(), static_cast<std::size_t>(n)), stamp);
    }
  }

  // Keeps an IPv4 UDP datagram from `from_` to `to_`, its kernel time moved to the steady clock.
  void take(std::span<const std::uint8_t> ip, timespec stamp) {
    if (ip.size() < 20 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP) return;
    const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    if (ip.size() < header + 8 || std::memcmp(&ip[12], &from_, 4) != 0 ||
        std::memcmp(&ip[16], &to_, 4) != 0) {
      return;
    }
    const std::uint16_t source = static_cast<std::uint16_t>(ip[header] << 8 | ip[header + 1]);
    const std::uint16_t dest = static_cast<std::uint16_t>(ip[header + 2] << 8 | ip[header + 3]);
    for (const auto port : ignored_) {
      if (port == source || port == dest) return;
    }
    const auto payload = ip.subspan(header + 8);
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (const auto b : payload) hash = (hash ^ b) * 0x100000001b3ull;
    // The kernel stamps with the real-time clock; both clocks are read side by side now, so
    // their difference carries the stamp over to the monotonic clock every process here shares.
    timespec real{}, mono{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    const auto ns = [](timespec t) {
      return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const Clock::time_point at{std::chrono::nanoseconds(ns(stamp) - ns(real) + ns(mono))};
    std::lock_guard l(mu_);
    seen_.push_back({at, payload.size(), hash});
  }

  std::vector<std::uint16_t> ignored_;
  in_addr from_{};
  in_addr to_{};
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace kr_bench
