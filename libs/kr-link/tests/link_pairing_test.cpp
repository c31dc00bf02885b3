#include <gtest/gtest.h>

#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;

class LinkPairing : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer desk{"desk"};
  Computer laptop{"laptop"};
  ~LinkPairing() override {
    if (desk.link) desk.link->shutdown();
    if (laptop.link) laptop.link->shutdown();
    // Shutting down ends every task of each link, the window's ten-minute timer included.
    pool.join();
  }
  std::string typed() const {
    auto e = desk.addr();
    return at.is_v6() ? "[" + at.to_string() + "]:" + std::to_string(e.port())
                      : at.to_string() + ":" + std::to_string(e.port());
  }
};

TEST_P(LinkPairing, AWindowHereAndTheCodeThereMakeBothSidesPaired) {
  ASSERT_TRUE(desk.start(pool.get_executor(), at));
  ASSERT_TRUE(laptop.start(pool.get_executor(), at));
  auto window = desk.link->open_pairing_window();
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->seat_name, "desk");
  ASSERT_TRUE(laptop.link->join_pairing(window->code, typed()).ok());
  auto here = desk.next<event::Paired>();
  auto there = laptop.next<event::Paired>();
  ASSERT_TRUE(here && there);
  EXPECT_EQ(here->peer, laptop.key);
  EXPECT_EQ(there->peer, desk.key);
  EXPECT_EQ(here->name, "laptop");
  EXPECT_EQ(there->name, "desk");
  EXPECT_EQ(here->check, there->check);
  EXPECT_TRUE(desk.next<event::PairWindowClosed>());
}

TEST_P(LinkPairing, JoiningRefusalsAreImmediate) {
  ASSERT_TRUE(desk.start(pool.get_executor(), at));
  auto bad = desk.link->join_pairing(pair::PairCode{123456}, std::string("no port here"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, LinkError::Kind::NotAnAddress);
  desk.link->shutdown();
  auto late = desk.link->open_pairing_window();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, LinkError::Kind::ShuttingDown);
  auto join = desk.link->join_pairing(pair::PairCode{123456}, std::nullopt);
  ASSERT_FALSE(join.ok());
  EXPECT_EQ(join.error().kind, LinkError::Kind::ShuttingDown);
}

TEST_P(LinkPairing, ShutdownWithAnOpenWindowReportsItClosedAfterTheDowns) {
  ASSERT_TRUE(desk.start(pool.get_executor(), at));
  ASSERT_TRUE(desk.link->open_pairing_window().ok());
  desk.link->shutdown();
  EXPECT_TRUE(desk.next<event::PairWindowClosed>());
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkPairing, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
