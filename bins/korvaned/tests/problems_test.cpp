#include "engine/problems.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kr_test/test_seats.hpp"

namespace korvaned::engine {
namespace {

using kr_api::Said;

std::vector<std::string> list(const ProblemList& p) {
  return {p.texts().begin(), p.texts().end()};
}

using testing::seat;

TEST(ProblemList, RaisingAgainMovesTheTextFirstOnce) {
  ProblemList p;
  p.raise("a", std::nullopt);
  p.raise("b", Said::make("x"));
  p.raise("a", std::nullopt);
  EXPECT_EQ(list(p), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.said("b")->code, "x");
  EXPECT_EQ(p.said("a"), nullptr);
}

TEST(ProblemList, AnEqualNoticeReplacesTheOlderSentence) {
  ProblemList p;
  p.raise("other", Said::make("capture"));
  p.raise("firewall has no rule", Said::make("link_firewall_rule"));
  p.raise("firewall blocks", Said::make("link_firewall_rule"));
  EXPECT_EQ(list(p), (std::vector<std::string>{"firewall blocks", "other"}));
  // The same code with other words is another notice.
  p.raise("capture why", Said::make("capture").with("why", "x"));
  EXPECT_EQ(list(p).size(), 3u);
  p.clear_code("link_firewall_rule");
  EXPECT_EQ(list(p), (std::vector<std::string>{"capture why", "other"}));
  p.clear_code("nothing");
  EXPECT_EQ(list(p), (std::vector<std::string>{"capture why", "other"}));
}

TEST(ProblemList, PastEightTheOldestPassingProblemGoesFirst) {
  ProblemList p;
  p.raise("chords taken", Said::make("keys_chord_taken"));
  p.raise("capture lost", Said::make("input_capture_lost"));
  for (int i = 0; i < 8; ++i) p.note("move " + std::to_string(i), std::nullopt, 100);
  std::vector<std::string> want = {"move 7", "move 6", "move 5",       "move 4",
                                   "move 3", "move 2", "capture lost", "chords taken"};
  EXPECT_EQ(list(p), want);
  // With only standing problems the oldest goes.
  ProblemList s;
  for (int i = 0; i < 9; ++i) s.raise("s" + std::to_string(i), std::nullopt);
  EXPECT_EQ(list(s).size(), 8u);
  EXPECT_EQ(list(s).back(), "s1");
}

TEST(ProblemList, PassingProblemsExpireAndFollowTheirSeat) {
  ProblemList p;
  p.raise("standing", std::nullopt);
  p.note("for one", Said::make("a"), 1000, seat(1));
  p.note("for two", Said::make("b"), 2000, seat(2));
  p.withdraw_seat(seat(1));
  EXPECT_EQ(list(p), (std::vector<std::string>{"for two", "standing"}));
  p.expire(61999);
  EXPECT_EQ(list(p).size(), 2u);
  p.expire(62000);
  EXPECT_EQ(list(p), (std::vector<std::string>{"standing"}));
  // Raising a passing text as standing takes its stamp away.
  p.note("again", std::nullopt, 0);
  p.raise("again", std::nullopt);
  p.expire(1000000);
  EXPECT_EQ(list(p), (std::vector<std::string>{"again", "standing"}));
  p.withdraw("again");
  EXPECT_EQ(list(p), (std::vector<std::string>{"standing"}));
}

}  // namespace
TEST(ProblemList, AComputerThatIsBackKeepsOnlyItsRestartProblem) {
  // What the link code does when a computer comes up again: its passing problems go but its
  // restart, and the silent-path notices that name it.
  ProblemList p;
  p.note("desk restarted", Said::make("input_back_peer_restarted"), 1000, seat(1));
  p.note("desk was silent", Said::make("input_guest_silent"), 1000, seat(1));
  p.note("laptop was silent", Said::make("input_guest_silent"), 1000, seat(2));
  p.raise("the VPN path to desk is silent", Said::make("link_vpn_wg_silent").with("seat", "desk"));
  p.withdraw_seat(seat(1), "input_back_peer_restarted");
  p.withdraw_matching("link_vpn_", "_silent", "seat", "desk");
  EXPECT_EQ(list(p), (std::vector<std::string>{"laptop was silent", "desk restarted"}));
}

}  // namespace korvaned::engine
