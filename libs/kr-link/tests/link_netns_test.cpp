// Two links in two network namespaces joined by a veth pair: they connect across it and
// exchange messages, as two computers on one network do.

#include <gtest/gtest.h>

#include "link_fixture.hpp"
#include "kr_test/netns.hpp"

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

}  // namespace
}  // namespace kr_link::net
