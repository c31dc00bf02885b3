// The mDNS responder and browser under hostile traffic from another network namespace: legacy
// unicast floods, sources on no local link, malformed messages and floods of spoofed responses.
// The sender is written here with plain sockets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/discovery/dns_message.hpp"
#include "kr_link/discovery/legacy_limit.hpp"
#include "kr_link/discovery/responder.hpp"
#include "kr_test/mdns_sender.hpp"
#include "kr_test/netns.hpp"

namespace kr_link::discovery {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::NetnsPair;
using kr_link::testing::ptr_query;
using kr_link::testing::run_quiet;
using kr_link::testing::Sender;
using kr_link::testing::spoofed;
using Clock = std::chrono::steady_clock;

constexpr auto kEventLimit = 20s;

// A responder announcing one service in namespace `side`, with its error reports gathered.
struct Announced {
  std::shared_ptr<Responder> responder;
  std::optional<kr_rt::Receiver<BrowseEvent>> browse;
  std::atomic<int> errors{0};
  std::atomic<bool> stop{false};
  std::thread reader;
  std::string full_name;

  Announced(const NetnsPair& net, int side, bool browsing = false) {
    net.run_in(side, [&] {
      ResponderOptions o;
      o.interfaces = {net.link(side)};
      auto started = Responder::start(std::move(o));
      ASSERT_TRUE(started.ok());
      responder = std::move(started).value();
    });
    auto events = responder->subscribe();
    EXPECT_TRUE(events.ok());
    if (browsing) {
      auto b = responder->browse(kServiceType);
      EXPECT_TRUE(b.ok());
      browse.emplace(std::move(*b));
    }
    auto ann = make_announcement(random_u64(), responder, 47400);
    full_name = ann.full_name;
    EXPECT_TRUE(announce(ann, std::nullopt).ok());
    reader = std::thread([this, rx = std::move(*events)]() mutable {
      while (!stop) {
        auto ev = rx.recv_for(50ms);
        if (ev.ok() && ev.value().kind == ResponderEvent::Kind::error) ++errors;
      }
    });
  }
  ~Announced() {
    stop = true;
    reader.join();
    responder->shutdown();
  }
};

// The responder answers a legacy query from `sender` within the limit.
bool answers(Sender& sender, std::chrono::milliseconds limit = 5s) {
  EXPECT_TRUE(sender.send(ptr_query(), NetnsPair::address(0).c_str(), kMdnsPort));
  return sender.wait_one(limit);
}

// Datagrams the kernel dropped for want of room on UDP sockets bound to `port` in namespace
// `side` (the last column of its /proc/net/udp), and what they hold unread now.
struct UdpQueue {
  std::uint64_t drops = 0;
  std::uint64_t unread_bytes = 0;
};
UdpQueue udp_queue(const NetnsPair& net, int side, std::uint16_t port) {
  UdpQueue q;
  net.run_in(side, [&] {
    std::ifstream in("/proc/thread-self/net/udp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, field;
      row >> slot >> local >> remote >> state >> queues;
      if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
      q.unread_bytes += std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
      std::string last;
      while (row >> field) last = field;
      q.drops += std::stoull(last);
    }
  });
  return q;
}

TEST(MdnsHostileNetns, ALegacyQueryFromNoLocalLinkGetsNoAnswerAndNoLogLine) {
  NetnsPair net;
  // A source on no link of the responder's, with a route back to it all the same.
  ASSERT_EQ(run_quiet("ip -n " + net.ns(1) + " addr add 10.99.0.5/32 dev " + net.link(1)), 0);
  ASSERT_EQ(
      run_quiet("ip -n " + net.ns(0) + " route add 10.99.0.0/24 via " + NetnsPair::address(1)), 0);
  Announced a(net, 0);
  net.run_in(1, [&] {
    Sender near(NetnsPair::address(1).c_str(), 40000);
    ASSERT_TRUE(answers(near)) << "the responder does not answer at all";
    Sender far("10.99.0.5", 40000);
    for (int i = 0; i < 200; ++i) far.send(ptr_query(), NetnsPair::address(0).c_str(), kMdnsPort);
    EXPECT_FALSE(far.wait_one(2s));
  });
  EXPECT_LE(a.errors.load(), 1);
}

TEST(MdnsHostileNetns, ALegacyFloodFromALocalSourceIsAnsweredAtTheLimit) {
  NetnsPair net;
  Announced a(net, 0);
  constexpr int kPerSecond = 5000;
  constexpr int kSeconds = 5;
  std::size_t bytes_in = 0, bytes_out = 0, answered = 0, sent = 0;
  net.run_in(1, [&] {
    Sender s(NetnsPair::address(1).c_str(), 40001);
    ASSERT_TRUE(answers(s)) << "the responder does not answer at all";
    auto q = ptr_query();
    auto start = Clock::now();
    // 50 every 10 ms.
    for (int tick = 0; tick < kSeconds * 100; ++tick) {
      for (int i = 0; i < kPerSecond / 100; ++i) {
        if (s.send(q, NetnsPair::address(0).c_str(), kMdnsPort)) {
          bytes_in += q.size();
          ++sent;
        }
      }
      bytes_out += s.drain(answered);
      std::this_thread::sleep_until(start + (tick + 1) * 10ms);
    }
    std::this_thread::sleep_for(1s);
    bytes_out += s.drain(answered);
  });
  auto elapsed = kSeconds + 1;
  EXPECT_GE(sent, static_cast<std::size_t>(kPerSecond * kSeconds / 2));
  EXPECT_GE(answered, 1u);
  EXPECT_LE(answered, kLegacyBurstPerSource + kLegacyAnswersPerSecondPerSource * elapsed);
  EXPECT_LT(bytes_out, bytes_in);
}

TEST(MdnsHostileNetns, MalformedMessagesGetNoAnswerAndNoLogLine) {
  NetnsPair net;
  Announced a(net, 0);
  auto h = [](std::uint16_t qd, std::uint16_t an) {
    return std::vector<std::uint8_t>{0,
                                     0,
                                     0,
                                     0,
                                     std::uint8_t(qd >> 8),
                                     std::uint8_t(qd),
                                     std::uint8_t(an >> 8),
                                     std::uint8_t(an),
                                     0,
                                     0,
                                     0,
                                     0};
  };
  auto cat = [](std::vector<std::uint8_t> a, std::vector<std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::uint8_t> long_name;
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'a');
  }
  long_name.push_back(0);
  const std::vector<std::uint8_t> q_tail = {0, 12, 0, 1};
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0, 0, 0, 0, 0},                                   // truncated header
      cat(h(0xffff, 0xffff), ptr_query()),               // huge counts
      cat(h(1, 0), {0xc0, 12, 0, 12, 0, 1}),             // a pointer to itself
      cat(h(1, 0), {0xc3, 0xff, 0, 12, 0, 1}),           // a pointer past the end
      cat(h(1, 0), {0xc0, 2, 0, 12, 0, 1}),              // a pointer into the header
      cat(h(1, 0), {63, 'a', 'b'}),                      // a label past the end
      cat(cat(h(1, 0), long_name), q_tail),              // a name over 255 bytes
      cat(h(0, 1), {0, 0, 12, 0, 1, 0, 0, 0, 1, 1, 0}),  // an rdlength past the end
  };
  net.run_in(1, [&] {
    Sender s(NetnsPair::address(1).c_str(), 40002);
    for (int round = 0; round < 50; ++round) {
      for (const auto& b : bad) s.send(b, NetnsPair::address(0).c_str(), kMdnsPort);
    }
    EXPECT_FALSE(s.wait_one(1s));
    // A good query right after is answered at once.
    auto start = Clock::now();
    EXPECT_TRUE(answers(s, 5s));
    EXPECT_LT(Clock::now() - start, 2s);  // a bound for a loaded machine
  });
  EXPECT_EQ(a.errors.load(), 0);
}

// Spoofed responses a second.
constexpr int kFloodPerSecond = 1000;

TEST(MdnsHostileNetns, AFloodOfSpoofedResponsesHidesNoRealComputer) {
#if defined(__SANITIZE_THREAD__)
  // This test measures whether the responder keeps up with a flood; the thread sanitizer makes
  // each response many times slower, so the flood outruns it there whatever the code does.
  GTEST_SKIP() << "a flood rate test, not run under the thread sanitizer";
#endif
  NetnsPair net;
  Announced watcher(net, 0, /*browsing=*/true);
  std::atomic<bool> flooding{true};
  std::atomic<std::uint32_t> flooded{0};
  std::thread flood([&] {
    net.run_in(1, [&] {
      Sender s(NetnsPair::address(1).c_str(), kMdnsPort);
      // For at most 10 s, each response a new instance, a hundredth of a second's worth every
      // 10 ms. A tick missed while this thread waited for a core is not made up for: a burst of
      // hundreds at once would overflow any receiver's socket, a test of the load, not of the
      // responder.
      auto next = Clock::now();
      for (int tick = 0; tick < 1000 && flooding; ++tick) {
        for (int i = 0; i < kFloodPerSecond / 100; ++i) {
          if (s.send(spoofed(flooded), "224.0.0.251", kMdnsPort)) ++flooded;
        }
        next = std::max(next + 10ms, Clock::now());
        std::this_thread::sleep_until(next);
      }
    });
  });
  // The flood ends however the checks below end.
  struct Stop {
    std::atomic<bool>& flooding;
    std::thread& flood;
    ~Stop() {
      flooding = false;
      flood.join();
    }
  } stop{flooding, flood};
  std::this_thread::sleep_for(3s);
  // A real computer announces itself during the flood.
  std::unique_ptr<Announced> real;
  real = std::make_unique<Announced>(net, 1);
  const std::string wanted = real->full_name;
  bool found = false;
  auto deadline = Clock::now() + kEventLimit;
  while (!found) {
    auto ev = watcher.browse->recv_until(deadline);
    if (!ev.ok()) break;
    auto* r = std::get_if<ServiceResolved>(&ev.value());
    found = r && r->fullname == wanted;
  }
  EXPECT_TRUE(found) << "the real computer was not seen";
  // Queries are answered promptly during the flood; an unanswered one says whether the
  // responder's socket overflowed meanwhile.
  std::chrono::nanoseconds best = 1h;
  for (int i = 0; i < 10; ++i) {
    const UdpQueue before = udp_queue(net, 0, kMdnsPort);
    bool answered = false;
    auto start = Clock::now();
    net.run_in(1, [&] {
      Sender s(NetnsPair::address(1).c_str(), 40003);
      answered = answers(s, 5s);
    });
    const UdpQueue after = udp_queue(net, 0, kMdnsPort);
    ASSERT_TRUE(answered) << "query " << i << " went unanswered; the responder's socket dropped "
                          << after.drops - before.drops << " datagrams meanwhile and holds "
                          << after.unread_bytes << " bytes unread";
    best = std::min<std::chrono::nanoseconds>(best, Clock::now() - start);
  }
  // 100 ms on an idle machine; the bound allows for a loaded one running a sanitizer build. A
  // browser whose work grew with its cache took seconds here.
  EXPECT_LT(best, 500ms);
  // The flood ran: three seconds went by before the real computer came, and ticks are skipped
  // only when this machine is slow to run the sender.
  EXPECT_GE(flooded.load(), static_cast<std::uint32_t>(kFloodPerSecond));
}

}  // namespace
}  // namespace kr_link::discovery
