#pragma once

// A sender of mDNS traffic for tests across network namespaces: a plain UDP socket, and the
// messages a stranger on the link would send (queries, made-up announcements).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/discovery/dns_message.hpp"
#include "kr_link/discovery/outgoing.hpp"

namespace kr_link::testing {

using namespace kr_link::discovery;

// A UDP socket of the test's own, bound to `ip`:`port`.
class Sender {
 public:
  Sender(const char* ip, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a = v4(ip, port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
    in_addr itf = a.sin_addr;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf);
    int ttl = 255;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  }
  ~Sender() { ::close(fd_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  static sockaddr_in v4(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }
  bool send(const std::vector<std::uint8_t>& bytes, const char* ip, std::uint16_t port) {
    sockaddr_in to = v4(ip, port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }
  // Bytes of every datagram waiting, without waiting; their count in `count`.
  std::size_t drain(std::size_t& count) {
    std::size_t bytes = 0;
    std::uint8_t buf[9000];
    for (;;) {
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) return bytes;
      bytes += static_cast<std::size_t>(n);
      ++count;
    }
  }
  // Waits up to `limit` for one datagram.
  bool wait_one(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    std::size_t count = 0;
    drain(count);
    return count > 0;
  }

 private:
  int fd_ = -1;
};

inline std::vector<std::uint8_t> ptr_query(std::uint16_t id = 0x1234) {
  Message m;
  m.id = id;
  m.questions = {{*DnsName::from_text(kServiceType), rr_type::ptr, kClassIn, false}};
  return *encode_message(m);
}

// One made-up instance's whole announcement.
inline std::vector<std::uint8_t> spoofed(std::uint32_t i) {
  auto n = [](const std::string& t) { return *DnsName::from_text(t); };
  std::string inst = "spoof" + std::to_string(i) + "._korvane._udp.local.";
  std::string host = "spoof" + std::to_string(i) + ".local.";
  auto rec = [&](const std::string& name, std::uint16_t type, std::uint32_t ttl, RecordData d) {
    ResourceRecord r;
    r.name = n(name);
    r.type = type;
    r.ttl = ttl;
    r.cache_flush = type != rr_type::ptr;
    r.data = std::move(d);
    return r;
  };
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.answers = {rec(std::string(kServiceType), rr_type::ptr, 4500, PtrData{n(inst)}),
               rec(inst, rr_type::srv, 120, SrvData{0, 0, 47400, n(host)}),
               rec(inst, rr_type::txt, 4500, TxtData{{"v=1"}}),
               rec(host, rr_type::a, 120, AData{asio::ip::make_address_v4(0x0ad30000u | 99)})};
  return *encode_message(m);
}

}  // namespace kr_link::testing
