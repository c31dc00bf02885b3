// Links in network namespaces joined by a veth pair: two connect across it and exchange
// messages, as two computers on one network do; one beside a VPN's tunnel names it as it starts.

#include <gtest/gtest.h>

#include "kr_test/log_capture.hpp"
#include "kr_test/netns.hpp"
#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using kr_core::msg::ControlMessage;
using kr_link::testing::NetnsPair;

TEST(LinkNetns, TwoComputersConnectAcrossAVethPairAndTalk) {
  NetnsPair net;
  asio::thread_pool pool{2};
  Computer desk{"desk"}, laptop{"laptop"};
  // Each link's socket is made inside its namespace; the pool's threads serve both.
  net.run_in(1, [&] {
    desk.roster->pair(laptop.key);
    ASSERT_TRUE(desk.start(pool.get_executor(), asio::ip::make_address(NetnsPair::address(1))));
  });
  net.run_in(0, [&] {
    laptop.roster->pair(desk.key, {desk.addr()});
    ASSERT_TRUE(laptop.start(pool.get_executor(), asio::ip::make_address(NetnsPair::address(0))));
  });
  ASSERT_TRUE(desk.link && laptop.link);

  auto up_desk = desk.next<event::Up>();
  auto up_laptop = laptop.next<event::Up>();
  ASSERT_TRUE(up_desk && up_laptop);
  EXPECT_EQ(up_desk->addr.address().to_string(), NetnsPair::address(0));
  EXPECT_EQ(up_laptop->addr.address().to_string(), NetnsPair::address(1));

  kr_core::msg::Prepare prepare;
  prepare.epoch = 42;
  ASSERT_TRUE(laptop.link->send(desk.key, ControlMessage(prepare)).ok());
  kr_core::msg::Ready ready;
  ready.epoch = 42;
  ASSERT_TRUE(desk.link->send(laptop.key, ControlMessage(ready)).ok());
  KeyRecord key;
  key.page = 0x07;
  key.usage = 0x04;
  key.down = true;
  ASSERT_TRUE(laptop.link->send_key(desk.key, key).ok());
  auto got_desk = desk.take<event::Message>();
  auto got_laptop = laptop.take<event::Message>();
  ASSERT_TRUE(got_desk && got_laptop);
  EXPECT_EQ(got_desk->message, ControlMessage(prepare));
  EXPECT_EQ(got_laptop->message, ControlMessage(ready));
  auto got_key = desk.take<event::Key>();
  ASSERT_TRUE(got_key);
  EXPECT_EQ(got_key->record, key);

  laptop.link->shutdown();
  auto down = desk.next<event::Down>();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->reason, "it closed its link: it is shutting down or restarting");
  desk.link->shutdown();
  pool.join();
}

// A computer with a VPN's tunnel names it when its link starts, so that a later line on a
// dropped link reads against it; a computer without one says nothing of VPNs.
TEST(LinkNetns, ALinkStartingBesideATunnelNamesTheVpn) {
  NetnsPair net;
  kr_link::testing::TunDevice tun(net, 1, "tun0", "10.8.0.2/24");
  struct Case {
    int side;
    std::vector<std::string> said;
  } cases[] = {
      {1,
       {"INFO kr_link::quic: VPNs on this computer: the VPN tun0 (tun0); if a link drops, the "
        "log says whether one of them carries it"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    kr_link::testing::LogCapture log;
    asio::thread_pool pool{1};
    Computer computer{"desk"};
    net.run_in(c.side, [&] {
      ASSERT_TRUE(
          computer.start(pool.get_executor(), asio::ip::make_address(NetnsPair::address(c.side))));
    });
    ASSERT_TRUE(computer.link);
    computer.link->shutdown();
    pool.join();
    std::vector<std::string> said;
    for (const auto& line : log.lines_of("kr_link::quic")) {
      if (line.find("VPN") != std::string::npos) said.push_back(line);
    }
    EXPECT_EQ(said, c.said) << "side " << c.side;
  }
}

}  // namespace
}  // namespace kr_link::net
