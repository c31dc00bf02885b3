// korvaned under rounds of hostile network input from another network namespace: legacy
// unicast floods, malformed mDNS, floods of made-up announcements and bursts at the link's
// port. It runs on, answers throughout, and its resident size stops growing.

#include <gtest/gtest.h>

#include <fstream>

#include "kr_test/mdns_sender.hpp"
#include "kr_test/netns.hpp"
#include "kr_test/process.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;
using kr_link::testing::NetnsPair;
using kr_link::testing::ptr_query;
using kr_link::testing::Sender;
using kr_link::testing::spoofed;

namespace {

constexpr std::uint16_t kLinkPort = 47400;
constexpr int kRounds = 10;

// The resident size of process `pid` in KiB; 0 when it is gone.
std::uint64_t resident_kib(pid_t pid) {
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// One round of everything a stranger on the link can send, from namespace 1.
void hostile_round(std::uint32_t& instance) {
  const std::string target = NetnsPair::address(0);
  Sender legacy(NetnsPair::address(1).c_str(), 40000);
  Sender multicast(NetnsPair::address(1).c_str(), kr_link::discovery::kMdnsPort);
  const auto q = ptr_query();
  const std::vector<std::vector<std::uint8_t>> malformed = {
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xc0, 12, 0, 12, 0, 1},
      {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc3, 0xff, 0, 12, 0, 1},
      {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 63, 'a', 'b'},
  };
  std::vector<std::uint8_t> junk(1200, 0x5a);
  junk[0] = 0x40;
  const auto start = std::chrono::steady_clock::now();
  // 2 s: 5,000 legacy queries, 1,000 made-up announcements and 40 malformed messages a second,
  // and a burst of 500 datagrams at the link's port every 400 ms.
  for (int tick = 0; tick < 200; ++tick) {
    for (int i = 0; i < 50; ++i) legacy.send(q, target.c_str(), kr_link::discovery::kMdnsPort);
    for (int i = 0; i < 10; ++i) {
      multicast.send(spoofed(instance++), "224.0.0.251", kr_link::discovery::kMdnsPort);
    }
    if (tick % 5 == 0) {
      for (const auto& m : malformed) legacy.send(m, target.c_str(), kr_link::discovery::kMdnsPort);
    }
    if (tick % 40 == 0) {
      for (int i = 0; i < 500; ++i) legacy.send(junk, target.c_str(), kLinkPort);
    }
    std::size_t ignored = 0;
    legacy.drain(ignored);
    std::this_thread::sleep_until(start + (tick + 1) * 10ms);
  }
}

TEST(KorvanedHostileNetns, RunsOnAnswersAndStaysBoundedUnderRoundsOfHostileInput) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  NetnsPair net;
  Home home;
  fs::create_directories(home.config());
  std::ofstream(home.config() / "korvaned.toml") << "[link]\nport = " << kLinkPort << "\n";
  home.give_to(*user);
  std::optional<Process> p;
  // Started from a thread inside namespace 0, the process lives there. ASan's quarantine is
  // off, so that freed memory is not held back and the resident size follows what is in use.
  net.run_in(0, [&] {
    p.emplace(std::vector<std::string>{}, &home, user,
              std::vector<std::string>{"ASAN_OPTIONS=quarantine_size_mb=0"});
  });
  ASSERT_TRUE(wait_for_text(home.log_file(), "listening for other computers on", 60s))
      << home.log();
  auto answered = [&] {
    bool ok = false;
    net.run_in(1, [&] {
      Sender s(NetnsPair::address(1).c_str(), 40100);
      for (int i = 0; i < 30 && !ok; ++i) {
        s.send(ptr_query(), NetnsPair::address(0).c_str(), kr_link::discovery::kMdnsPort);
        ok = s.wait_one(1s);
      }
    });
    return ok;
  };
  ASSERT_TRUE(answered()) << "korvaned's mDNS responder does not answer";

  std::vector<std::uint64_t> rss;
  std::uint32_t instance = 0;
  for (int round = 0; round < kRounds; ++round) {
    net.run_in(1, [&] { hostile_round(instance); });
    EXPECT_TRUE(answered()) << "no answer after round " << round;
    rss.push_back(resident_kib(p->pid()));
    ASSERT_GT(rss.back(), 0u) << "korvaned ended in round " << round;
  }
  // What korvaned keeps of strangers' input is bounded, but the resident size still rises for a
  // while: the allocator keeps the memory of the busiest moment of each size of object (the live
  // heap stays near 2 MiB meanwhile). That rise is about 20 MiB in all, over five rounds on an
  // idle machine and over all ten on one loaded on every core. Tables that kept what strangers
  // send add about 14 MiB every round, so the last five rounds together may add at most 24 MiB.
  constexpr int kHalf = kRounds / 2;
  constexpr std::uint64_t kAllowanceKib = 24 * 1024;
  std::string sizes;
  for (auto k : rss) sizes += " " + std::to_string(k / 1024);
  SCOPED_TRACE("resident MiB by round:" + sizes);
  EXPECT_LE(rss[kRounds - 1], rss[kHalf - 1] + kAllowanceKib);

  ASSERT_TRUE(p->wait_for_handler(SIGTERM));
  p->signal(SIGTERM);
  auto exit = p->wait(60s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0) << exit->err;
  const auto log = home.log();
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

}  // namespace
