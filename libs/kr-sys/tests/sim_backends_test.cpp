// The simulated random generator, clocks, network and process.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "kr_sys/sim/clock.hpp"
#include "kr_sys/sim/net.hpp"
#include "kr_sys/sim/process.hpp"
#include "kr_sys/sim/random.hpp"

namespace kr_sys::sim {
namespace {

TEST(SimRandom, TheSameSeedGivesTheSameBytes) {
  SimRandom a(7);
  SimRandom b(7);
  SimRandom c(8);
  std::array<std::uint8_t, 37> x{};
  std::array<std::uint8_t, 37> y{};
  std::array<std::uint8_t, 37> z{};
  a.fill(x);
  b.fill(y);
  c.fill(z);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  a.fill(x);
  EXPECT_NE(x, y);  // the generator moves on
}

TEST(SimRandom, BelowStaysInRangeAndReachesEveryValue) {
  SimRandom r(1);
  EXPECT_EQ(r.below(0), 0u);
  EXPECT_EQ(r.below(1), 0u);
  std::array<int, 6> counts{};
  for (int i = 0; i < 6000; ++i) {
    const std::uint32_t v = r.below(6);
    ASSERT_LT(v, 6u);
    ++counts[v];
  }
  // Expected 1000 each; a fair generator stays far inside these bounds.
  for (int n : counts) {
    EXPECT_GT(n, 800);
    EXPECT_LT(n, 1200);
  }
  EXPECT_LT(r.below(0xffffffffu), 0xffffffffu);
}

TEST(SimClock, AdvanceMovesBothAndSettingTheTimeOnlyTheWallClock) {
  SimClock clock(1'000);
  clock.advance(250);
  EXPECT_EQ(clock.unix_ms(), 1'250);
  EXPECT_EQ(clock.steady_ms(), 250);
  clock.set_unix_ms(10);
  EXPECT_EQ(clock.unix_ms(), 10);
  EXPECT_EQ(clock.steady_ms(), 250);
  clock.advance(-5);  // the steady clock never goes back
  EXPECT_EQ(clock.steady_ms(), 250);
}

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

NetInterface itf(std::string name, bool up, IpAddress ip, std::uint8_t prefix) {
  NetInterface i;
  i.name = std::move(name);
  i.up = up;
  i.running = up;
  i.addresses.push_back(InterfaceAddress{ip, prefix});
  return i;
}

TEST(SimNet, AnswersFromTheTestsNetwork) {
  SimNet net;
  net.set_interfaces({itf("down0", false, v4(10, 0, 0, 9), 8),
                      itf("eth0", true, v4(10, 1, 2, 3), 16),
                      itf("eth1", true, v4(192, 168, 1, 5), 24)});
  std::vector<NetInterface> list;
  ASSERT_FALSE(net.list_interfaces(list));
  EXPECT_EQ(list.size(), 3u);

  struct Case {
    IpAddress target;
    std::optional<IpAddress> want;
  };
  const Case cases[] = {
      {v4(10, 1, 200, 1), v4(10, 1, 2, 3)},       // inside eth0's /16
      {v4(192, 168, 1, 77), v4(192, 168, 1, 5)},  // inside eth1's /24
      {v4(10, 9, 0, 1), std::nullopt},            // only the interface that is down holds it
      {v4(8, 8, 8, 8), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(net.probe_local_address(c.target, 1, 0), c.want);

  net.set_host_name("desk");
  EXPECT_EQ(*net.host_name(), "desk");
  net.add_host("laptop.local", {v4(10, 1, 0, 4)});
  auto found = net.resolve_host("laptop.local", 4711);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ip, v4(10, 1, 0, 4));
  EXPECT_EQ((*found)[0].port, 4711);
  auto missing = net.resolve_host("nowhere", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kUnknownHostText);
}

TEST(SimProcess, KeepsWhatTheProcessDid) {
  SimProcess p;
  p.set_users(1000, 0);
  EXPECT_EQ(p.effective_user_id(), 0u);
  p.write_stderr("one ");
  p.write_stderr("two");
  EXPECT_EQ(p.written_to_stderr(), "one two");
  EXPECT_FALSE(p.timers_kept_exact());
  EXPECT_FALSE(p.keep_timers_exact());
  EXPECT_TRUE(p.timers_kept_exact());
  bool ended = false;
  try {
    p.exit_now(3);
  } catch (const Exited& e) {
    ended = true;
    EXPECT_EQ(e.status, 3);
  }
  EXPECT_TRUE(ended);

  ASSERT_TRUE(p.set_thread_name("main-name"));
  std::thread([&] {
    EXPECT_EQ(p.thread_name(), "");  // each thread has its own name
    EXPECT_FALSE(p.set_thread_name("a-name-of-16-byt"));
  }).join();
  EXPECT_EQ(p.thread_name(), "main-name");
}

}  // namespace
}  // namespace kr_sys::sim
