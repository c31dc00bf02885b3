#include "kr_sys/udp_socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A socket on the loopback's wildcard: 127.0.0.1 and 127.0.0.2 both reach it.
struct Sockets {
  int server = -1;
  int client = -1;
  std::uint16_t port = 0;
  Sockets() {
    server = ::socket(AF_INET6, SOCK_DGRAM, 0);
    int off = 0;
    ::setsockopt(server, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ::bind(server, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t len = sizeof any;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&any), &len);
    port = ntohs(any.sin6_port);
    client = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Sockets() {
    ::close(server);
    ::close(client);
  }
  void send_to(const char* ip) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &to.sin_addr);
    ASSERT_EQ(::sendto(client, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 2);
  }
};

std::string text_of(const kr_sys::SocketAddress& a) {
  sockaddr_in6 sa;
  std::memcpy(&sa, a.addr.data(), sizeof sa);
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &sa.sin6_addr, buf, sizeof buf);
  return buf;
}

// Waits for a datagram (the socket is non-blocking in the function under test).
kr_sys::UdpReceived receive(int fd) {
  std::uint8_t buf[64];
  kr_sys::UdpReceived got;
  for (int i = 0; i < 10'000; ++i) {
    if (!kr_sys::udp_receive(fd, buf, got)) return got;
    ::usleep(1000);
  }
  ADD_FAILURE() << "nothing arrived";
  return got;
}

TEST(UdpSocket, ReportsEachDatagramsDestinationAndAnswersFromIt) {
  Sockets s;
  ASSERT_FALSE(kr_sys::report_udp_destination(s.server, true));
  for (const char* dest : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(dest);
    s.send_to(dest);
    auto got = receive(s.server);
    EXPECT_EQ(got.size, 2u);
    ASSERT_TRUE(got.to);
    EXPECT_EQ(text_of(*got.to), std::string("::ffff:") + dest);
    // The answer leaves from the address the datagram reached.
    ASSERT_FALSE(kr_sys::udp_send(s.server, std::span<const std::uint8_t>(got.to->addr.data(), 1),
                                  got.from, &*got.to));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    char buf[8];
    ASSERT_EQ(::recvfrom(s.client, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len),
              1);
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    EXPECT_STREQ(ip, dest);
  }
}

TEST(UdpSocket, BuffersAreRaisedAndWhatWasGrantedIsSaid) {
  Sockets s;
  int before = 0;
  socklen_t len = sizeof before;
  ASSERT_EQ(::getsockopt(s.server, SOL_SOCKET, SO_RCVBUF, &before, &len), 0);
  kr_sys::UdpBufferSizes after;
  ASSERT_FALSE(kr_sys::raise_udp_buffers(s.server, 4 * 1024 * 1024, after));
  EXPECT_GT(after.receive, static_cast<std::size_t>(before));
  // The test runs with the right to pass the system's ceiling.
  EXPECT_GE(after.receive, 4u * 1024 * 1024);
  EXPECT_GE(after.send, 4u * 1024 * 1024);
}

}  // namespace
