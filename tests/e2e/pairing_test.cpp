// Two whole computers paired by the command line alone, the joining one finding the other by
// mDNS: then each lists the other online and keeps it in its peers.toml.

#include <gtest/gtest.h>

#include "computer.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/roster.hpp"

namespace korvane_e2e {
namespace {

// The one computer `home`'s peers.toml holds, as read back by the roster reader.
std::string only_peer(const korvaned_test::Home& home) {
  const auto read = kr_store::roster::read(home.data() / kr_store::kPeersFileName);
  if (!read.ok()) return "unreadable: " + read.error().message();
  if (read->damage) return "damaged: " + read->damage->error;
  const auto& peers = read->roster.peers;
  if (peers.size() != 1) return std::to_string(peers.size()) + " computers";
  return std::string(peers[0].name.str()) +
         (peers[0].platform == kr_core::Platform::Linux ? " linux" : " other");
}

TEST(Pairing, TheCommandLineAlonePairsTwoComputersFoundByMdns) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  TwoComputers net(*user);
  const auto started = net.start();
  ASSERT_EQ(started, "") << net.logs();

  ASSERT_EQ(pair(net.alpha, net.beta), "") << net.logs();

  std::string last;
  EXPECT_TRUE(net.alpha.korvane_until({"peers"}, online_row("beta"), last)) << last << net.logs();
  EXPECT_TRUE(net.beta.korvane_until({"peers"}, online_row("alpha"), last)) << last << net.logs();
  EXPECT_EQ(only_peer(net.alpha.home()), "beta linux");
  EXPECT_EQ(only_peer(net.beta.home()), "alpha linux");
}

}  // namespace
}  // namespace korvane_e2e
