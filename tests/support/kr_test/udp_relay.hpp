#pragma once
// A UDP relay on loopback between a dialer and one listening address, on a thread of its own,
// that treats datagrams as a poor network would: it loses some, holds each for a delay, holds
// some a while longer so that later ones overtake them, and sends some twice. This machine's
// kernel has no netem; the relay stands in for it. The dialer sends to `address()`; the relay
// sends on to the target from a socket of its own and back to whoever last sent to it.

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace kr_test {

// What the relay does to each datagram, in either direction.
struct Impairment {
  double drop = 0;                     // share lost
  std::chrono::microseconds delay{0};  // how long each is held
  double reorder = 0;                  // share held `reorder_by` longer
  std::chrono::microseconds reorder_by{0};
  double duplicate = 0;    // share sent twice
  std::uint64_t seed = 1;  // the same seed loses the same datagrams
};

class UdpRelay {
 public:
  struct Counts {
    std::uint64_t relayed = 0;
    std::uint64_t dropped = 0;
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
  };

  UdpRelay(const asio::ip::udp::endpoint& target, Impairment impairment)
      : impairment_(impairment), rng_(impairment.seed) {
    front_ = open_socket();
    back_ = open_socket();
    std::memcpy(&target_, target.data(), sizeof target_);
    wake_ = ::eventfd(0, EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(front_);
    ::close(back_);
    ::close(wake_);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Where the dialer sends.
  asio::ip::udp::endpoint address() const {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&at), &len);
    return {asio::ip::address_v4::loopback(), ntohs(at.sin_port)};
  }

  // From now on every datagram is lost, both ways: the other side seems to vanish.
  void cut() { cut_.store(true); }

  Counts counts() const {
    return {relayed_.load(), dropped_.load(), reordered_.load(), duplicated_.load()};
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kMaxDatagram = 65'536;

  struct Held {
    Clock::time_point due;
    std::uint64_t order;  // keeps datagrams due together in arrival order
    bool to_target;
    std::vector<std::uint8_t> bytes;
    bool operator>(const Held& o) const { return due != o.due ? due > o.due : order > o.order; }
  };

  static int open_socket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // Room for a whole window in flight: a full buffer would lose more than asked for.
    int bytes = 8 * 1024 * 1024;
    for (int opt : {SO_RCVBUFFORCE, SO_SNDBUFFORCE}) {
      if (::setsockopt(fd, SOL_SOCKET, opt, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, opt == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF, &bytes,
                     sizeof bytes);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return fd;
  }

  bool chance(double share) {
    return share > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < share;
  }

  void hold(bool to_target, const std::uint8_t* data, std::size_t len, Clock::time_point now) {
    if (cut_.load() || chance(impairment_.drop)) {
      ++dropped_;
      return;
    }
    auto due = now + impairment_.delay;
    if (chance(impairment_.reorder)) {
      due += impairment_.reorder_by;
      ++reordered_;
    }
    held_.push(Held{due, next_order_++, to_target, {data, data + len}});
    if (chance(impairment_.duplicate)) {
      held_.push(Held{due, next_order_++, to_target, {data, data + len}});
      ++duplicated_;
    }
  }

  // Takes what waits on `fd`: from the dialer on the front, from the target on the back.
  void take(int fd, bool front) {
    std::array<mmsghdr, kBatch> hdrs{};
    std::array<iovec, kBatch> iov{};
    std::array<sockaddr_in, kBatch> from{};
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {buffers_.data() + i * kMaxDatagram, kMaxDatagram};
      hdrs[i].msg_hdr.msg_iov = &iov[i];
      hdrs[i].msg_hdr.msg_iovlen = 1;
      hdrs[i].msg_hdr.msg_name = &from[i];
      hdrs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int n = ::recvmmsg(fd, hdrs.data(), kBatch, MSG_DONTWAIT, nullptr);
    auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (front) {
        dialer_ = from[static_cast<std::size_t>(i)];
        has_dialer_ = true;
      } else if (!has_dialer_) {
        continue;
      }
      hold(front, buffers_.data() + static_cast<std::size_t>(i) * kMaxDatagram,
           hdrs[static_cast<std::size_t>(i)].msg_len, now);
    }
  }

  void run() {
    buffers_.resize(kBatch * kMaxDatagram);
    for (;;) {
      auto now = Clock::now();
      while (!held_.empty() && held_.top().due <= now) {
        const Held& h = held_.top();
        const sockaddr_in& to = h.to_target ? target_ : dialer_;
        ::sendto(h.to_target ? back_ : front_, h.bytes.data(), h.bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ++relayed_;
        held_.pop();
      }
      std::array<pollfd, 3> fds{{{front_, POLLIN, 0}, {back_, POLLIN, 0}, {wake_, POLLIN, 0}}};
      timespec wait{0, 50'000'000};
      if (!held_.empty()) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(held_.top().due - now);
        wait = {static_cast<time_t>(ns.count() / 1'000'000'000),
                static_cast<long>(ns.count() % 1'000'000'000)};
      }
      if (::ppoll(fds.data(), fds.size(), &wait, nullptr) < 0) continue;
      if (fds[2].revents) return;
      if (fds[0].revents & POLLIN) take(front_, true);
      if (fds[1].revents & POLLIN) take(back_, false);
    }
  }

  Impairment impairment_;
  std::mt19937_64 rng_;
  int front_ = -1;  // the dialer's side
  int back_ = -1;   // the target's side
  int wake_ = -1;
  sockaddr_in target_{};
  sockaddr_in dialer_{};
  bool has_dialer_ = false;
  std::vector<std::uint8_t> buffers_;
  std::priority_queue<Held, std::vector<Held>, std::greater<>> held_;
  std::uint64_t next_order_ = 0;
  std::atomic<std::uint64_t> relayed_{0}, dropped_{0}, reordered_{0}, duplicated_{0};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

}  // namespace kr_test
