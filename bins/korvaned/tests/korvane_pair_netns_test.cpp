// Two korvaneds, each in a network namespace of its own joined by a veth pair, paired by the
// korvane program alone: `korvane pair` on one opens the window and shows the code,
// `korvane pair --join` on the other is given that code, both are answered "yes" once they
// show the same check code, and then `korvane peers` on each lists the other online.

#include <gtest/gtest.h>

#include <string>

#include "kr_test/netns.hpp"
#include "kr_test/paired_by_command_line.hpp"
#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;

TEST(KorvanePairNetns, TheCommandLineAlonePairsTwoComputers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  BusyLoops loops;
  kr_link::testing::NetnsPair net;
  Daemon alpha("alpha", *user, net.ns(0));
  Daemon beta("beta", *user, net.ns(1));
  ASSERT_TRUE(alpha.ready()) << alpha.home.log();
  ASSERT_TRUE(beta.ready()) << beta.home.log();

  pair_by_command_line(alpha, beta);
  if (HasFatalFailure()) return;

  std::string last;
  EXPECT_TRUE(lists_online(alpha, "beta", last)) << last << both_logs(alpha, beta);
  EXPECT_TRUE(lists_online(beta, "alpha", last)) << last << both_logs(alpha, beta);
}
