// Two whole links in two network namespaces joined by a veth pair, started with mDNS on: each
// announces itself, finds the other with its browse task, and the found-computer gate dials
// it, so the two paired computers connect with no address typed anywhere.

#include <gtest/gtest.h>

#include "kr_link/quic/address.hpp"
#include "kr_test/netns.hpp"
#include "link_fixture.hpp"
#include "net/pairing/pair_stream.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;
using kr_link::testing::NetnsPair;

TEST(LinkDiscoveryNetns, PairedComputersFindAndConnectOverMdns) {
  NetnsPair net;
  asio::thread_pool pool{2};
  Computer a{"alpha"};
  Computer b{"bravo"};
  // Paired both ways, but neither knows an address of the other.
  a.roster->pair(b.key);
  b.roster->pair(a.key);

  Computer* computers[2] = {&a, &b};
  for (int side = 0; side < 2; ++side) {
    net.run_in(side, [&] {
      Computer& c = *computers[side];
      LinkOptions o{kr_core::id::SeatName::from_host(c.name),
                    "0.9.0",
                    c.roster,
                    c.seed,
                    c.key,
                    std::nullopt,
                    0,
                    kr_core::Platform::Linux,
                    std::nullopt};
      LinkNetOptions n;
      n.mdns = true;
      n.bind = asio::ip::make_address(NetnsPair::address(side));
      auto started = start(pool.get_executor(), std::move(o), n);
      ASSERT_TRUE(started.ok()) << started.error().message();
      c.link = started->link;
      c.events.emplace(std::move(started->events));
    });
  }
  ASSERT_TRUE(a.link && b.link);

  auto a_up = a.next<event::Up>(30s);
  ASSERT_TRUE(a_up) << "a did not connect to b";
  EXPECT_EQ(a_up->peer, b.key);
  auto b_up = b.next<event::Up>(30s);
  ASSERT_TRUE(b_up) << "b did not connect to a";
  EXPECT_EQ(b_up->peer, a.key);

  // The side whose dial of the found computer made the connection keeps the address it found
  // it at, for later redials.
  auto a_found = a.link->shared()->discovery.mdns_address(b.key);
  auto b_found = b.link->shared()->discovery.mdns_address(a.key);
  ASSERT_TRUE(a_found || b_found) << "neither side kept the address it found the other at";
  if (a_found) {
    EXPECT_EQ(unmapped(*a_found).address(), asio::ip::make_address(NetnsPair::address(1)));
  }
  if (b_found) {
    EXPECT_EQ(unmapped(*b_found).address(), asio::ip::make_address(NetnsPair::address(0)));
  }

  // The responders stop with the links, which ends the browse tasks and the gates.
  a.link->shutdown();
  b.link->shutdown();
  pool.join();
}

}  // namespace
}  // namespace kr_link::net
