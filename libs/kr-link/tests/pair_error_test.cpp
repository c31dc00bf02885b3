#include "kr_link/pair/pair_error.hpp"

#include <gtest/gtest.h>

namespace kr_link::pair {
namespace {

using Words = std::vector<std::pair<std::string, std::string>>;

TEST(PairError, EveryKindHasItsCodeWordsAndSentence) {
  struct Case {
    PairError error;
    std::string code;
    Words words;
    std::string text;
  };
  const std::vector<Case> cases = {
      {PairError::BadCode{},
       "pair_bad_code",
       {},
       "a pairing code is six digits, as the other computer shows it"},
      {PairError::WrongCode{},
       "pair_wrong_code",
       {},
       "that code did not match: check the digits on the other computer and try again"},
      {PairError::Expired{},
       "pair_expired",
       {},
       "the pairing window on the other computer closed: run `korvane pair` there again"},
      {PairError::Burned{},
       "pair_burned",
       {},
       "three wrong codes closed the pairing window: run `korvane pair` there again for a new "
       "code"},
      {PairError::NotFound{},
       "pair_not_found",
       {},
       "no computer with an open pairing window was found on this network: give its address "
       "with `korvane pair --join --to <host:port>`"},
      {PairError::NoWindow{"desk:47400"},
       "pair_no_window",
       {{"at", "desk:47400"}},
       "desk:47400 has no pairing window open: run `korvane pair` there first, then type the "
       "code it shows here"},
      {PairError::Unreachable{"10.0.0.2:47400"},
       "pair_unreachable",
       {{"at", "10.0.0.2:47400"}},
       "nothing answered at 10.0.0.2:47400: check that korvaned runs there, that the address and "
       "port are the ones `korvane status` shows there, and that its firewall lets UDP through"},
      {PairError::Mismatch{},
       "pair_mismatch",
       {},
       "the other computer did not prove it knows the code, so nothing was paired: try again, "
       "and if it happens again, something on this network may be in the middle"},
      {PairError::Unresolved{"nowhere:1"},
       "pair_unresolved",
       {{"at", "nowhere:1"}},
       "nowhere:1 could not be resolved to an address: check the name, or give the address "
       "`korvane status` shows on that computer"},
      {PairError::ManyWindows{},
       "pair_many_windows",
       {},
       "more than one computer here has a pairing window open: give the address of the one "
       "showing your code, with `korvane pair --join --to <host:port>`"},
      {PairError::ThisComputer{},
       "pair_this_computer",
       {},
       "that address is this computer: type the code on the other one, or give its address"},
      {PairError::DialFailed{"A", "R"},
       "pair_dial_failed",
       {{"at", "A"}, {"why", "R"}},
       "pairing with A failed: R"},
      {PairError::BrokeOff{"[fe80::1]:5"},
       "pair_broke_off",
       {{"at", "[fe80::1]:5"}},
       "[fe80::1]:5 broke off the pairing: try again, with a new code if that one was used"},
      {PairError::TooSlow{"b:2"},
       "pair_too_slow",
       {{"at", "b:2"}},
       "b:2 took too long to answer: try again"},
      {PairError::RefusedUnknown{},
       "pair_refused_unknown",
       {},
       "the other computer refused for a reason this version does not know: install the same "
       "korvane version on both"},
      {PairError::Outdated{},
       "pair_outdated",
       {},
       "the other computer runs an older korvane, which shows no check code to compare: update "
       "korvane there, then pair again"},
      {PairError::NotBuilt{"pairing over Bluetooth", "7"},
       "pair_failed",
       {{"why",
         "pairing over Bluetooth is not built yet in this version of korvane (work "
         "package 7)"}},
       "pairing over Bluetooth is not built yet in this version of korvane (work package 7)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.to_string(), c.text) << c.code;
    EXPECT_EQ(fmt::format("{}", c.error), c.text) << c.code;
    EXPECT_EQ(c.error.notice(), (LinkNotice{c.text, c.code, c.words})) << c.code;
  }
}

TEST(PairError, PassedThroughNoticeStaysUnchanged) {
  const LinkNotice vpn{"the VPN wg0 swallows the traffic",
                       "link_vpn_other_silent",
                       {{"vpn", "wg0"}, {"at", "10.0.0.2"}}};
  const PairError e = PairError::Notice{vpn};
  EXPECT_EQ(e.notice(), vpn);
  EXPECT_EQ(e.code(), "link_vpn_other_silent");
  EXPECT_EQ(e.to_string(), vpn.text);
}

TEST(PairError, ReceivedReasonsBecomeErrors) {
  const std::vector<std::pair<std::uint64_t, PairError>> cases = {
      {0, PairError::RefusedUnknown{}}, {1, PairError::WrongCode{}},
      {2, PairError::Expired{}},        {3, PairError::Burned{}},
      {4, PairError::Outdated{}},       {5, PairError::RefusedUnknown{}},
      {7, PairError::RefusedUnknown{}}, {1ULL << 40, PairError::RefusedUnknown{}},
  };
  for (const auto& [wire, error] : cases) {
    EXPECT_EQ(PairError::from_reason(pair_fail_reason(wire)), error) << wire;
  }
}

}  // namespace
}  // namespace kr_link::pair
