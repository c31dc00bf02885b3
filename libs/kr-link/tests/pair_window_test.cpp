#include "kr_link/pair/pair_window.hpp"

#include "kr_link/net/pairing/proof.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kr_link::pair {
namespace {

using kr_core::id::SeatId;
using Secret = PairWindow::Secret;

Secret filled(std::uint8_t v) {
  Secret s{};
  s.fill(v);
  return s;
}

struct WindowTest : ::testing::Test {
  kr_rt::ManualClock clock{0};
  PairWindow window{clock};
  SeatId joiner{filled(1)};
  SeatId listener{filled(2)};
  Secret spake_key = filled(3);
  Secret exported = filled(4);
  Secret right_mac = net::pairing::confirm_mac(spake_key, net::pairing::ConfirmRole::Joiner, joiner,
                                               listener, exported);
  Secret wrong_mac = filled(5);

  ProofCheck prove(std::uint64_t token, const Secret& mac) {
    return window.check_proof(token, joiner, listener, spake_key, exported, mac);
  }
};

TEST_F(WindowTest, ClosedUntilTheFirstOpening) {
  EXPECT_FALSE(window.is_open());
  EXPECT_FALSE(window.window_for_pake());
  EXPECT_FALSE(window.open_for_pairing());
  EXPECT_EQ(prove(0, right_mac), ProofCheck::refused(PairFailReason::NoWindow));
  EXPECT_FALSE(window.close(false, 0));
}

TEST_F(WindowTest, LastsSixHundredThousandMilliseconds) {
  clock.set(1'000);
  const auto opening = window.open(PairCode{42});
  EXPECT_EQ(window.window_for_pake(), opening);
  clock.set(600'999);
  EXPECT_TRUE(window.open_for_pairing());
  EXPECT_EQ(prove(opening.token, right_mac), ProofCheck::match());
  clock.set(601'000);
  EXPECT_FALSE(window.window_for_pake());
  EXPECT_EQ(prove(opening.token, right_mac), ProofCheck::refused(PairFailReason::NoWindow));
  // Past its age the window is still open in its state until its timer closes it.
  EXPECT_TRUE(window.is_open());
  EXPECT_TRUE(window.close(true, opening.token));
  EXPECT_FALSE(window.is_open());
}

TEST_F(WindowTest, ThirdProofIsTheLast) {
  const auto opening = window.open(PairCode{7});
  EXPECT_EQ(prove(opening.token, wrong_mac), ProofCheck::wrong(2));
  EXPECT_EQ(prove(opening.token, wrong_mac), ProofCheck::wrong(1));
  EXPECT_TRUE(window.window_for_pake());
  EXPECT_EQ(prove(opening.token, right_mac), ProofCheck::match());
  EXPECT_FALSE(window.window_for_pake());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(prove(opening.token, right_mac), ProofCheck::refused(PairFailReason::Burned));
  }
  EXPECT_TRUE(window.close(false, 0));
  EXPECT_EQ(prove(opening.token, right_mac), ProofCheck::refused(PairFailReason::NoWindow));
}

TEST_F(WindowTest, ThreeWrongProofsLeaveNoTries) {
  const auto opening = window.open(PairCode{7});
  EXPECT_EQ(prove(opening.token, wrong_mac), ProofCheck::wrong(2));
  EXPECT_EQ(prove(opening.token, wrong_mac), ProofCheck::wrong(1));
  EXPECT_EQ(prove(opening.token, wrong_mac), ProofCheck::wrong(0));
  EXPECT_EQ(prove(opening.token, right_mac), ProofCheck::refused(PairFailReason::Burned));
}

TEST_F(WindowTest, AnotherOpeningReplacesTheWindow) {
  const auto first = window.open(PairCode{1});
  EXPECT_EQ(prove(first.token, wrong_mac), ProofCheck::wrong(2));
  clock.advance(300'000);
  const auto second = window.open(PairCode{2});
  EXPECT_NE(first.token, second.token);
  EXPECT_EQ(window.window_for_pake(), second);
  // The old opening's proofs and timer no longer reach the window.
  EXPECT_EQ(prove(first.token, right_mac), ProofCheck::refused(PairFailReason::NoWindow));
  clock.advance(300'000);
  EXPECT_FALSE(window.close(true, first.token));
  EXPECT_FALSE(window.take_window(first.token));
  EXPECT_TRUE(window.is_open());
  EXPECT_EQ(prove(second.token, wrong_mac), ProofCheck::wrong(2));
  // Ten minutes count from the second opening.
  clock.advance(299'999);
  EXPECT_TRUE(window.open_for_pairing());
  EXPECT_TRUE(window.take_window(second.token));
  EXPECT_FALSE(window.take_window(second.token));
  EXPECT_FALSE(window.close(false, 0));
}

TEST_F(WindowTest, ConcurrentProofsCountAtMostThree) {
  const auto opening = window.open(PairCode{9});
  std::atomic<int> counted{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const auto r = prove(opening.token, wrong_mac);
      (r.kind == ProofCheck::Kind::Refused ? refused : counted)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counted.load(), 3);
  EXPECT_EQ(refused.load(), 5);
}

}  // namespace
}  // namespace kr_link::pair
