// Two whole links in two network namespaces joined by a veth pair: each announces itself over
// mDNS, finds the other with its browse task, and the found-computer gate dials it, so the two
// paired computers connect with no address typed anywhere.

#include <gtest/gtest.h>

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/quic/discovery_start.hpp"
#include "link_fixture.hpp"
#include "netns.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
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

  std::shared_ptr<discovery::Responder> responders[2];
  std::shared_ptr<discovery::FoundServices> found[2];
  Computer* computers[2] = {&a, &b};
  for (int side = 0; side < 2; ++side) {
    net.run_in(side, [&] {
      Computer& c = *computers[side];
      ASSERT_TRUE(c.start(pool.get_executor(), asio::ip::make_address(NetnsPair::address(side))));
      discovery::ResponderOptions o;
      o.interfaces = {net.link(side)};
      auto r = discovery::Responder::start(std::move(o));
      ASSERT_TRUE(r.ok()) << r.error();
      responders[side] = std::move(r).value();
      auto ann =
          discovery::make_announcement(discovery::random_u64(), responders[side], c.addr().port());
      ASSERT_TRUE(discovery::announce(ann, std::nullopt).ok());
      auto started = start_discovery(c.link->shared(), responders[side], ann.full_name);
      ASSERT_TRUE(started.ok()) << started.error();
      found[side] = std::move(started).value();
    });
  }
  ASSERT_TRUE(responders[0] && responders[1]);

  auto a_up = a.next<event::Up>(30s);
  ASSERT_TRUE(a_up) << "a did not connect to b";
  EXPECT_EQ(a_up->peer, b.key);
  auto b_up = b.next<event::Up>(30s);
  ASSERT_TRUE(b_up) << "b did not connect to a";
  EXPECT_EQ(b_up->peer, a.key);
  // Each one's map comes to hold the other (one of them may have been dialed before it
  // resolved the other itself), never itself.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((found[0]->size() < 1 || found[1]->size() < 1) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(found[0]->size(), 1u);
  EXPECT_EQ(found[1]->size(), 1u);

  a.link->shutdown();
  b.link->shutdown();
  for (auto& r : responders) r->shutdown();
  pool.join();
}

}  // namespace
}  // namespace kr_link::quic
