#include "kr_sys/udp_socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
  kr_sys::UdpReceiveBatch batch(1, 64);
  for (int i = 0; i < 10'000; ++i) {
    if (!kr_sys::udp_receive_many(fd, batch) && batch.datagrams().size() == 1)
      return batch.datagrams()[0].info;
    ::usleep(1000);
  }
  ADD_FAILURE() << "nothing arrived";
  return {};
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

namespace {

// An IPv4 sender and a receiver on loopback, the receiver saying each datagram's destination.
struct BatchSockets {
  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  kr_sys::SocketAddress to;

  BatchSockets() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &len);
    std::memcpy(to.addr.data(), &at, sizeof at);
    to.len = sizeof at;
    kr_sys::UdpBufferSizes granted;
    (void)kr_sys::raise_udp_buffers(receiver, 4 * 1024 * 1024, granted);
    EXPECT_FALSE(kr_sys::report_udp_destination(receiver, false));
  }
  ~BatchSockets() {
    ::close(sender);
    ::close(receiver);
  }
};

// Datagrams of the given sizes back to back, each filled with its own number.
std::vector<std::uint8_t> numbered(const std::vector<std::uint16_t>& sizes) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) out.insert(out.end(), sizes[i], std::uint8_t(i));
  return out;
}

struct Received {
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::size_t messages = 0;
  bool every_one_told_destination = true;
  std::uint32_t most_dropped = 0;  // the highest drop count any came with
};

Received receive_all(int fd, std::size_t want) {
  Received got;
  kr_sys::UdpReceiveBatch batch(8, 65'536);
  for (int tries = 0; got.datagrams.size() < want && tries < 10'000; ++tries) {
    if (kr_sys::udp_receive_many(fd, batch)) {
      ::usleep(1000);
      continue;
    }
    got.messages += batch.messages();
    for (const auto& d : batch.datagrams()) {
      EXPECT_FALSE(d.info.truncated);
      EXPECT_EQ(d.info.size, d.bytes.size());
      got.every_one_told_destination = got.every_one_told_destination && d.info.to;
      if (d.info.dropped) got.most_dropped = std::max(got.most_dropped, *d.info.dropped);
      got.datagrams.emplace_back(d.bytes.begin(), d.bytes.end());
    }
  }
  return got;
}

// Equal runs, a shorter one closing a run, a longer one starting a new run, and more than one
// segmented send holds.
const std::vector<std::uint16_t> kMixed = [] {
  std::vector<std::uint16_t> s{1200, 1200, 1200, 1200, 1200, 500, 1200,
                               1200, 1200, 1200, 80,   80,   1300};
  s.insert(s.end(), 150, 1000);
  s.push_back(7);
  return s;
}();

struct BatchCase {
  const char* name;
  bool offload;  // as the kernel takes it, or forced off at both ends
};

class UdpBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(UdpBatch, EveryDatagramArrivesWholeInOrderWithItsDestination) {
  BatchSockets s;
  kr_sys::UdpOffload send_offload;
  if (GetParam().offload) {
    std::vector<kr_sys::UdpOffloadRefusal> refused;
    send_offload = kr_sys::enable_udp_offload(s.sender, refused);
    auto receive_offload = kr_sys::enable_udp_offload(s.receiver, refused);
    ASSERT_TRUE(refused.empty()) << refused.front().option << ": "
                                 << refused.front().error.message();
    ASSERT_TRUE(send_offload.segment && receive_offload.coalesce);
  }
  auto bytes = numbered(kMixed);
  auto out = kr_sys::udp_send_many(s.sender, send_offload, bytes, kMixed, s.to, nullptr);
  EXPECT_FALSE(out.error) << out.error.message();
  EXPECT_EQ(out.sent, kMixed.size());
  EXPECT_FALSE(out.segment_refused);
  EXPECT_EQ(send_offload.segment, GetParam().offload);

  auto got = receive_all(s.receiver, kMixed.size());
  ASSERT_EQ(got.datagrams.size(), kMixed.size());
  for (std::size_t i = 0; i < kMixed.size(); ++i) {
    EXPECT_EQ(got.datagrams[i], std::vector<std::uint8_t>(kMixed[i], std::uint8_t(i))) << i;
  }
  EXPECT_TRUE(got.every_one_told_destination);
  if (GetParam().offload) {
    // Runs went out as one buffer each and came back joined.
    EXPECT_LT(got.messages, kMixed.size() / 4);
  } else {
    EXPECT_EQ(got.messages, kMixed.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, UdpBatch,
                         ::testing::Values(BatchCase{"Offloaded", true},
                                           BatchCase{"OneMessageEach", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdpSocket, SegmentationTheKernelRefusesFallsBackToSingleDatagrams) {
  BatchSockets s;
  std::vector<kr_sys::UdpOffloadRefusal> refused;
  auto offload = kr_sys::enable_udp_offload(s.sender, refused);
  ASSERT_TRUE(offload.segment);
  // A socket that sends without checksums cannot have its sends segmented.
  int on = 1;
  ASSERT_EQ(::setsockopt(s.sender, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
  std::vector<std::uint16_t> sizes(10, 1200);
  auto bytes = numbered(sizes);
  auto out = kr_sys::udp_send_many(s.sender, offload, bytes, sizes, s.to, nullptr);
  EXPECT_FALSE(out.error) << out.error.message();
  EXPECT_EQ(out.sent, sizes.size());
  ASSERT_TRUE(out.segment_refused);
  EXPECT_FALSE(offload.segment);
  auto got = receive_all(s.receiver, sizes.size());
  ASSERT_EQ(got.datagrams.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(got.datagrams[i][0], i);
  // Later batches go one datagram a message without asking the kernel again.
  out = kr_sys::udp_send_many(s.sender, offload, bytes, sizes, s.to, nullptr);
  EXPECT_EQ(out.sent, sizes.size());
  EXPECT_FALSE(out.segment_refused);
}

TEST(UdpSocket, OptionsTheKernelRefusesAreSaidAndLeftOff) {
  int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  std::vector<kr_sys::UdpOffloadRefusal> refused;
  auto offload = kr_sys::enable_udp_offload(tcp, refused);
  ::close(tcp);
  EXPECT_FALSE(offload.segment);
  EXPECT_FALSE(offload.coalesce);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_STREQ(refused[0].option, "UDP_SEGMENT");
  EXPECT_STREQ(refused[1].option, "UDP_GRO");
  EXPECT_TRUE(refused[0].error && refused[1].error);
}

TEST(UdpSocket, TheKernelsDropCountComesWithTheBatchesDatagrams) {
  BatchSockets s;
  // A receive buffer far too small for the burst: the kernel drops most of it.
  int small = 4096;
  ASSERT_EQ(::setsockopt(s.receiver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::vector<std::uint16_t> sizes(200, 1000);
  auto bytes = numbered(sizes);
  kr_sys::UdpOffload plain;
  EXPECT_EQ(kr_sys::udp_send_many(s.sender, plain, bytes, sizes, s.to, nullptr).sent, sizes.size());
  // One more after the drops, which carries their count.
  std::vector<std::uint16_t> one{10};
  std::vector<std::uint8_t> last(10, 0xEE);
  kr_sys::UdpBufferSizes granted;
  (void)kr_sys::raise_udp_buffers(s.receiver, 1024 * 1024, granted);
  Received got;
  kr_sys::UdpReceiveBatch batch(8, 65'536);
  while (!kr_sys::udp_receive_many(s.receiver, batch)) {
  }
  EXPECT_EQ(kr_sys::udp_send_many(s.sender, plain, last, one, s.to, nullptr).sent, 1u);
  got = receive_all(s.receiver, 1);
  ASSERT_EQ(got.datagrams.size(), 1u);
  EXPECT_EQ(got.datagrams[0], last);
  EXPECT_GT(got.most_dropped, 0u);
}

TEST(UdpSocket, SizesBeyondTheBytesGivenAreRefused) {
  BatchSockets s;
  kr_sys::UdpOffload offload;
  // Sizes claiming more bytes than given: nothing is read past the buffer.
  std::vector<std::uint16_t> sizes{100, 100, 100};
  std::vector<std::uint8_t> bytes(250, 1);
  auto out = kr_sys::udp_send_many(s.sender, offload, bytes, sizes, s.to, nullptr);
  EXPECT_EQ(out.error, std::make_error_code(std::errc::invalid_argument));
}

}  // namespace
