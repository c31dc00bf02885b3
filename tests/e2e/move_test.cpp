// Input moved by command: after `korvane move beta` on alpha, what alpha's own keyboard and
// mouse do arrives on beta and not on alpha, and each status shows the pointer's figures;
// `korvane home` brings it back with no key left held on beta; alpha's log traces the move.

#include <gtest/gtest.h>

#include <sstream>

#include "kr_test/computer.hpp"
#include "kr_test/status_line.hpp"

namespace korvane_e2e {
namespace {

using kr_input::testing::Delivered;
using kr_input::testing::key_down;
using kr_input::testing::key_up;
using kr_input::testing::untimed;

// X key codes on both servers: a, s, d and the left Shift.
using namespace keys;

std::vector<std::string> typed(std::initializer_list<std::uint8_t> keys) {
  std::vector<std::string> actions;
  for (auto k : keys) {
    actions.push_back("key+" + std::to_string(k));
    actions.push_back("key-" + std::to_string(k));
  }
  return actions;
}

std::vector<Delivered> delivered(std::initializer_list<std::uint8_t> keys) {
  std::vector<Delivered> out;
  for (auto k : keys) {
    out.push_back(key_down(k));
    out.push_back(key_up(k));
  }
  return out;
}

std::pair<int, int> parse_point(const std::string& p) {
  std::istringstream in(p);
  int x = -1, y = -1;
  in >> x >> y;
  return {x, y};
}

class Move : public Desk {};

TEST_F(Move, KeysAndPointerGoToTheOtherComputerUntilHome) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  std::string last;

  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();

  // Keys typed on alpha's keyboard reach beta's focused window, in order, and not alpha's.
  ASSERT_TRUE(net.alpha.device(typed({kA, kS, kD})));
  EXPECT_EQ(untimed(net.beta.window().take(6, kLimit)), delivered({kA, kS, kD})) << net.logs();
  EXPECT_EQ(net.alpha.window().take(1, 1s).size(), 0u);

  // alpha's mouse moves beta's pointer: right and down, in steps a report each.
  const auto before = parse_point(net.beta.pointer());
  ASSERT_GE(before.first, 0) << net.beta.pointer();
  std::vector<std::string> steps;
  for (int i = 0; i < 8; ++i) {
    steps.push_back("move:5,4");
    steps.push_back("sleep:10");
  }
  ASSERT_TRUE(net.alpha.device(steps));
  auto after = before;
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       after == before && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    after = parse_point(net.beta.pointer());
  }
  EXPECT_GT(after.first, before.first);
  EXPECT_GT(after.second, before.second);

  // Each status shows the pointer's figures: alpha those of the reports it sends to beta, the
  // gap between them among them; beta those of the reports that came from alpha.
  std::optional<kr_api::PointerSent> sent;
  ASSERT_TRUE(comes_true([&] {
    sent = kr_test::status_of(net.alpha).latency.pointer;
    if (sent && sent->gap) return true;
    // A busy machine may have sent the steps as one report: two more, apart.
    (void)net.alpha.device({"move:1,0", "sleep:10", "move:1,0"});
    return false;
  })) << net.logs();
  EXPECT_EQ(sent->to, "beta");
  std::optional<kr_api::PointerTaken> taken;
  ASSERT_TRUE(comes_true([&] {
    taken = kr_test::status_of(net.beta).latency.pointer_here;
    return taken && taken->wait;
  })) << net.logs();
  EXPECT_EQ(taken->from, "alpha");

  // Shift still held down on alpha when input goes home is not left held on beta.
  ASSERT_TRUE(net.alpha.device({"key+" + std::to_string(kShift)}));
  EXPECT_EQ(untimed(net.beta.window().take(1, kLimit)), std::vector{key_down(kShift)});
  const auto home = net.alpha.korvane({"home"});
  ASSERT_EQ(home.status, 0) << home.out << home.err << net.logs();
  EXPECT_EQ(untimed(net.beta.window().take(1, kLimit)), std::vector{key_up(kShift)});
  ASSERT_TRUE(net.alpha.device({"key-" + std::to_string(kShift)}));
  EXPECT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();

  // At home, alpha's keys reach alpha's own window and no longer beta's.
  ASSERT_TRUE(net.alpha.device(typed({kD, kA})));
  const auto at_home = untimed(net.alpha.window().take(4, kLimit));
  // The Shift let go at home may show as its release first.
  auto keys = at_home;
  if (!keys.empty() && keys.front() == key_up(kShift)) keys.erase(keys.begin());
  if (keys.size() < 4) {
    const auto more = untimed(net.alpha.window().take(4 - keys.size(), kLimit));
    keys.insert(keys.end(), more.begin(), more.end());
  }
  EXPECT_EQ(keys, delivered({kD, kA}));
  EXPECT_EQ(net.beta.window().take(1, 1s).size(), 0u);

  // Each korvaned said its keyboard and mouse backend was ready, and alpha's log traces the
  // move and its end in order: beta's answers and the capture, each before what they led to.
  for (const Computer* c : {&net.alpha, &net.beta}) {
    EXPECT_TRUE(log_says(*c, " INFO the keyboard and mouse backend is ready\n")) << net.logs();
  }
  ASSERT_TRUE(log_says(net.alpha, " beta released every key")) << net.logs();
  const std::string log = net.alpha.log();
  std::size_t at = 0;
  for (const std::string line :
       {" beta is ready", " capture taken", " beta injects", " beta released every key"}) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after byte " << at << net.logs();
    at = found;
  }
}

}  // namespace
}  // namespace korvane_e2e
