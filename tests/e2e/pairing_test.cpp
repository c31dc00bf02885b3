// Two whole computers paired by the command line alone, the joining one finding the other by
// mDNS: then each lists the other online and keeps it in its peers.toml.

#include <gtest/gtest.h>

#include "kr_store/dirs.hpp"
#include "kr_store/roster.hpp"
#include "kr_test/computer.hpp"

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

class Pairing : public Desk {};

TEST_F(Pairing, TheCommandLineAlonePairsTwoComputersFoundByMdns) {
  TwoComputers& net = desk();
  const auto started = net.start();
  ASSERT_EQ(started, "") << net.logs();

  korvaned_test::pair_by_command_line(net.alpha.daemon(), net.beta.daemon());
  if (HasFatalFailure()) return;

  std::string last;
  EXPECT_TRUE(korvaned_test::lists_online(net.alpha.daemon(), "beta", last)) << last << net.logs();
  EXPECT_TRUE(korvaned_test::lists_online(net.beta.daemon(), "alpha", last)) << last << net.logs();
  EXPECT_EQ(only_peer(net.alpha.home()), "beta linux");
  EXPECT_EQ(only_peer(net.beta.home()), "alpha linux");
}

}  // namespace
}  // namespace korvane_e2e
