#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kr_core/gate/target.hpp"

namespace {

using namespace kr_core::gate;
using kr_core::id::SeatId;
using kr_core::id::SeatName;

SeatId seat(std::uint8_t n) {
  SeatId::Bytes bytes{};
  bytes[0] = n;
  return SeatId(bytes);
}

Target named(const char* name) {
  return Target::seat(SeatName::parse(name).value());
}

TEST(Target, ResolvesOverTheSeatList) {
  const SeatId first = seat(1), second = seat(2), third = seat(3);
  const std::vector<SeatChoice> all = {
      {"first", first, true, false},
      {"second", second, true, true},
      {"third", third, true, false},
  };
  const std::vector<SeatChoice> none_up = {
      {"first", first, false, false},
      {"second", second, false, false},
  };
  const std::vector<SeatChoice> paused_only = {
      {"first", first, false, false},
      {"second", second, true, true},
  };
  using R = kr_core::Result<TargetChoice, TargetError>;
  struct Case {
    const char* name;
    Target target;
    std::vector<SeatChoice> seats;
    std::optional<SeatId> holder;
    R want;
  };
  const Case cases[] = {
      {"next after the first skips the paused", Target::next(), all, first,
       TargetChoice::to(third)},
      {"next after the last goes home", Target::next(), all, third, TargetChoice::home()},
      {"next without holder takes the first", Target::next(), all, std::nullopt,
       TargetChoice::to(first)},
      {"next with an unlisted holder starts at the first", Target::next(), all, seat(9),
       TargetChoice::to(first)},
      {"next with none connected", Target::next(), none_up, std::nullopt,
       kr_core::Err{TargetError::none_connected()}},
      {"next with only paused connected", Target::next(), paused_only, std::nullopt,
       kr_core::Err{TargetError::all_paused()}},
      {"next with none paired",
       Target::next(),
       {},
       std::nullopt,
       kr_core::Err{TargetError::none_paired()}},
      {"next does not wrap to the start", Target::next(), paused_only, second,
       TargetChoice::home()},
      {"home with a holder", Target::home(), all, second, TargetChoice::home()},
      {"home without holder", Target::home(), all, std::nullopt,
       kr_core::Err{TargetError::already_here()}},
      {"a seat naming the holder goes home", named("third"), all, third, TargetChoice::home()},
      {"a paused seat by name", named("second"), all, std::nullopt, TargetChoice::to(second)},
      {"an unknown name", named("fourth"), all, std::nullopt,
       kr_core::Err{TargetError::unknown("fourth")}},
      {"a seat not connected", named("first"), none_up, std::nullopt,
       kr_core::Err{TargetError::not_connected("first")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    R got = c.target.resolve(c.seats, c.holder);
    ASSERT_EQ(got.ok(), c.want.ok());
    if (got.ok()) {
      EXPECT_EQ(got.value(), c.want.value());
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(Target, DebugForms) {
  EXPECT_EQ(Target::next().debug(), "Next");
  EXPECT_EQ(Target::home().debug(), "Home");
  EXPECT_EQ(Target::panic().debug(), "Panic");
  EXPECT_EQ(named("desk-2").debug(), "Seat(SeatName(\"desk-2\"))");
}

TEST(Target, ErrorTexts) {
  const std::pair<TargetError, const char*> cases[] = {
      {TargetError::already_here(), "keyboard and mouse are already here"},
      {TargetError::none_paired(), "no other computer is paired yet: run `korvane pair` on both"},
      {TargetError::none_connected(),
       "no paired computer is connected now: run `korvane peers` to see which"},
      {TargetError::all_paused(),
       "every connected computer is paused: the next-computer key passes paused ones by"},
      {TargetError::unknown("desk"),
       "no paired computer is called desk: run `korvane peers` for the names"},
      {TargetError::not_connected("desk"),
       "desk is not connected now: is korvaned running there, on this network?"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

}  // namespace
