// The desk-wide choices across two real korvaneds in network namespaces of their own, paired by
// the korvane program: game mode and aliases told on connecting and on every change, the newer
// choice kept on both with one stamp, as tests/api/desk_pair_client.py checks over each one's
// socket and in each one's korvaned.toml.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kr_test/netns.hpp"
#include "kr_test/paired_by_command_line.hpp"
#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;

namespace {

std::string desk_choices(bool game, std::uint64_t at, const std::string& seat,
                         const std::string& alias) {
  return "\n[game]\nmode = " + std::string(game ? "true" : "false") +
         "\nmode_at = " + std::to_string(at) + "\n\n[aliases]\nat = " + std::to_string(at) +
         "\n\n[aliases.seats]\n" + seat + " = \"" + alias + "\"\n";
}

}  // namespace

TEST(KorvanedDeskNetns, GameModeAndAliasesTheNewerWinsOnBoth) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  const auto wall =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  // Both in the past, so neither counts as ahead of the clock; beta's is the newer.
  const std::uint64_t older = wall - 120'000;
  const std::uint64_t newer = wall - 60'000;

  kr_link::testing::NetnsPair net;
  Daemon alpha("alpha", *user, net.ns(0), desk_choices(true, older, "alpha", "Old Main"));
  Daemon beta("beta", *user, net.ns(1), desk_choices(false, newer, "beta", "Tall Box"));
  ASSERT_TRUE(alpha.ready()) << alpha.home.log();
  ASSERT_TRUE(beta.ready()) << beta.home.log();
  pair_by_command_line(alpha, beta);
  if (HasFatalFailure()) return;

  ::chmod(KR_TEST_DIR "/api", 0755);
  std::string asan;
  if (const char* options = std::getenv("ASAN_OPTIONS")) {
    asan = std::string(" ASAN_OPTIONS=") + options;
  }
  int rc = 0;
  const std::string out = run_capture(
      "setpriv --reuid=" + std::to_string(user->uid) + " --regid=" + std::to_string(user->gid) +
          " --clear-groups env -i PATH=/usr/bin:/bin" + asan +
          " /usr/bin/python3 -B " KR_TEST_DIR "/api/desk_pair_client.py " + alpha.socket.string() +
          " " + (alpha.home.config() / "korvaned.toml").string() + " " + alpha.home.dir().string() +
          " " + beta.socket.string() + " " + (beta.home.config() / "korvaned.toml").string() +
          " " KORVANE_PATH " " + std::to_string(older) + " " + std::to_string(newer),
      rc);
  EXPECT_EQ(rc, 0) << out << both_logs(alpha, beta);
  EXPECT_NE(out.find("5 steps run"), std::string::npos) << out;
  // Each says where the newer choice came from, once.
  EXPECT_NE(alpha.home.log().find("beta says the desk's computers are called: beta = \"Tall "
                                  "Box\""),
            std::string::npos)
      << alpha.home.log();
  EXPECT_NE(beta.home.log().find("alpha turned game mode on for the desk"), std::string::npos)
      << beta.home.log();
}

// After beta forgets alpha, alpha's status says why beta stays offline and how to pair again,
// instead of only asking whether the network reaches it.
TEST(KorvanedDeskNetns, AComputerThatForgotThisOneSaysSoInTheStatus) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  kr_link::testing::NetnsPair net;
  Daemon alpha("alpha", *user, net.ns(0));
  Daemon beta("beta", *user, net.ns(1));
  ASSERT_TRUE(alpha.ready()) << alpha.home.log();
  ASSERT_TRUE(beta.ready()) << beta.home.log();
  pair_by_command_line(alpha, beta);
  if (HasFatalFailure()) return;

  const auto forgot = korvane_on(beta, {"peers", "forget", "alpha"});
  ASSERT_EQ(forgot.status, 0) << forgot.out << forgot.err;
  std::string last;
  EXPECT_TRUE(korvane_until(alpha, {"status"},
                            "beta does not know this computer's key: .* pair the two again with "
                            "`korvane pair`",
                            last))
      << last << both_logs(alpha, beta);
}
