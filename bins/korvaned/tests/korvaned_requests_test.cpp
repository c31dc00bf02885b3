// Two korvaneds as real processes, each on its own home and link port, driven only by the
// Python client of tests/api over their local sockets: they pair, list each other, take an
// address, forget, refuse a settings change they cannot save, and one stops on request.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kr_test/netns.hpp"
#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

// Runs the Python client against both, then checks what it left in their files and that
// alpha, asked to stop, ended with status 0; beta is stopped by a signal or its namespace.
void pair_and_check(Daemon& alpha, Daemon& beta, const TestUser& user, const std::string& join_to,
                    const std::string& beta_address) {
  ASSERT_TRUE(alpha.ready()) << alpha.home.log();
  ASSERT_TRUE(beta.ready()) << beta.home.log();
  // beta's settings cannot be written from now on.
  ::chmod((beta.home.config() / "korvaned.toml").c_str(), 0444);
  ::chmod(beta.home.config().c_str(), 0555);

  ::chmod(KR_TEST_DIR "/api", 0755);
  int rc = 0;
  const std::string cmd =
      "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
      " --clear-groups /usr/bin/python3 -B " KR_TEST_DIR "/api/pair_client.py " +
      alpha.socket.string() + " " + alpha.home.dir().string() + " " + beta.socket.string() + " " +
      beta.home.dir().string() + " " + join_to + " " + beta_address;
  const std::string out = run_capture(cmd, rc);
  EXPECT_EQ(rc, 0) << out << "\n--- alpha\n"
                   << alpha.home.log() << "\n--- beta\n"
                   << beta.home.log();
  EXPECT_NE(out.find("pairing ran"), std::string::npos) << out;

  // alpha was asked to stop: it ends on its own, with status 0.
  EXPECT_EQ(alpha.wait_exit(), 0) << alpha.home.log();
  // Its settings file took the change and kept its comments; beta's kept its old value.
  const std::string text = read_file(alpha.home.config() / "korvaned.toml");
  EXPECT_NE(text.find("# alpha's own settings"), std::string::npos) << text;
  EXPECT_NE(text.find("follow = false"), std::string::npos) << text;
  EXPECT_NE(read_file(beta.home.config() / "korvaned.toml").find("follow = true"),
            std::string::npos);
  ::chmod(beta.home.config().c_str(), 0755);
}

}  // namespace

TEST(KorvanedRequests, TwoDaemonsPairListForgetAndStop) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run korvaned as the test user";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Daemon alpha("alpha", *user);
  Daemon beta("beta", *user);
  pair_and_check(alpha, beta, *user, "127.0.0.1:" + std::to_string(alpha.port),
                 "127.0.0.1:" + std::to_string(beta.port));
  ASSERT_TRUE(beta.proc->wait_for_handler(SIGTERM));
  beta.proc->signal(SIGTERM);
  EXPECT_EQ(beta.wait_exit(), 0);
}

// Without an address typed, beta finds alpha's window by mDNS alone; each runs in a network
// namespace of its own, joined by a veth pair, so their announcements meet as on a LAN. Two
// rounds, each from fresh homes, with a busy loop on every core beside them.
TEST(KorvanedRequests, PairingByMdnsAlone) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  BusyLoops loops;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    kr_link::testing::NetnsPair net;
    Daemon alpha("alpha", *user, net.ns(0));
    Daemon beta("beta", *user, net.ns(1));
    pair_and_check(alpha, beta, *user, "-",
                   kr_link::testing::NetnsPair::address(1) + ":" + std::to_string(beta.port));
  }
}
