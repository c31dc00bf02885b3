#include "kr_core/listen.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using kr_core::ListenChoice;
using kr_core::ListenState;
using kr_core::id::SeatName;

namespace {

ListenChoice seat(const char* name) {
  return ListenChoice::seat(*SeatName::parse(name));
}

}  // namespace

TEST(ListenChoice, TextFormsAndOlderRequestPair) {
  EXPECT_EQ(ListenChoice::own().to_text(), "own");
  EXPECT_EQ(ListenChoice::bluetooth().to_text(), "bluetooth");
  EXPECT_EQ(seat("studio").to_text(), "studio");
  EXPECT_EQ(seat("studio").seat_name()->str(), "studio");
  EXPECT_EQ(ListenChoice::own().seat_name(), nullptr);

  EXPECT_EQ(ListenChoice::from_parts(false, std::nullopt), ListenChoice::own());
  EXPECT_EQ(ListenChoice::from_parts(false, *SeatName::parse("studio")), ListenChoice::own());
  EXPECT_EQ(ListenChoice::from_parts(true, std::nullopt), std::nullopt);
  EXPECT_EQ(ListenChoice::from_parts(true, *SeatName::parse("studio")), seat("studio"));
}

TEST(ListenState, OrderIsTotalAndAgreedOnBothSides) {
  struct Case {
    ListenState a;
    ListenState b;
    bool a_newer;
  };
  const std::vector<Case> cases = {
      {{ListenChoice::own(), 20}, {seat("zed"), 10}, true},  // later time wins
      {{std::nullopt, 20}, {seat("zed"), 10}, true},         // even without a choice
      {{seat("a"), 10}, {ListenChoice::own(), 10}, true},    // same time: a name beats own
      {{ListenChoice::bluetooth(), 10}, {ListenChoice::own(), 10}, true},
      {{seat("a"), 10}, {ListenChoice::bluetooth(), 10}, true},
      {{ListenChoice::own(), 10}, {std::nullopt, 10}, true},  // a choice beats none
      {{std::nullopt, 10}, {std::nullopt, 10}, false},
      {{ListenChoice::own(), 10}, {ListenChoice::own(), 10}, false},
      {{seat("desk-b"), 10}, {seat("desk-a"), 10}, true},   // the larger name wins
      {{seat("desk-ab"), 10}, {seat("desk-a"), 10}, true},  // then the longer one
      {{seat("desk-a"), 10}, {seat("desk-a"), 10}, false},
      {{seat("b"), 10}, {seat("abc"), 10}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.is_newer(c.b), c.a_newer) << c.a.at << " vs " << c.b.at;
    if (c.a_newer) {
      EXPECT_FALSE(c.b.is_newer(c.a));
    } else {
      EXPECT_FALSE(c.b.is_newer(c.a)) << "equal states are newer in neither direction";
    }
  }
}

TEST(ListenState, TakingDropsATimeTooFarAhead) {
  constexpr std::uint64_t day = ListenState::kMaxAheadMs;
  constexpr std::uint64_t now = 1'700'000'000'000;
  const ListenState two_days_ahead{seat("studio"), now + 2 * day};
  ListenState taken = ListenState::taken_from(two_days_ahead, now);
  EXPECT_EQ(taken.choice, seat("studio"));
  EXPECT_EQ(taken.at, 0u);
  // With its time cleared it loses against any dated state.
  EXPECT_TRUE((ListenState{ListenChoice::own(), 1}).is_newer(taken));

  EXPECT_EQ(ListenState::taken_from({ListenChoice::own(), now + day}, now).at, now + day);
  EXPECT_EQ(ListenState::taken_from({ListenChoice::own(), now + day + 1}, now).at, 0u);
  EXPECT_EQ(ListenState::taken_from({std::nullopt, 5}, now), (ListenState{std::nullopt, 5}));
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ListenState::taken_from({ListenChoice::own(), max}, max - 1).at, max);
}
