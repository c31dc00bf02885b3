#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/requests/seat_words.hpp"

namespace korvaned::engine::requests {
namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::gate::TargetError;

TEST(SeatNameArg, ValidNamesPassAndOthersAnswerWithTheSentence) {
  struct Case {
    std::string text;
    std::string message;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"desk", ""},
      {"a-1", ""},
      {"home", "home cannot be a seat name: the command line uses that word"},
      {"Desk",
       "Desk cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', "
       "starting with a letter or digit"},
      {"my desk",
       "my desk cannot be a seat name: use 1 to 32 lowercase letters, digits and "
       "'-', starting with a letter or digit"},
      {"",
       " cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', starting "
       "with a letter or digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = seat_name_arg(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value().view(), c.text);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(),
              Response::failed(c.message, Said::make("peer_unknown").with("seat", c.text)));
  }
}

TEST(TargetFailed, EachErrorGetsItsNotice) {
  struct Case {
    TargetError error;
    Said said;
  };
  const std::vector<Case> cases = {
      {TargetError::already_here(), Said::make("switch_already_home")},
      {TargetError::none_paired(), Said::make("switch_no_seats")},
      {TargetError::none_connected(), Said::make("switch_none_online")},
      {TargetError::all_paused(), Said::make("switch_all_paused")},
      {TargetError::unknown("lap"), Said::make("peer_unknown").with("seat", "lap")},
      {TargetError::not_connected("lap"), Said::make("switch_offline").with("seat", "lap")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_failed(c.error), Response::failed(c.error.message(), c.said));
  }
  EXPECT_EQ(no_such_peer("x"),
            Response::failed("no paired computer is called x: run `korvane peers` for the names",
                             Said::make("peer_unknown").with("seat", "x")));
}

TEST(CutName, CutsAtACharacterEndAndEmptiesControlAndFormat) {
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "\xC3\xA9";           // 300 bytes of é
  std::string crossing = std::string(199, 'a') + "\xE2\x82\xAC";  // € over byte 200
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"desk", "desk"},
      {"", ""},
      {two_byte, two_byte.substr(0, 200)},
      {crossing, std::string(199, 'a')},
      {std::string(200, 'b'), std::string(200, 'b')},
      {"a\tb", ""},
      {"a\xE2\x80\x8D"
       "b",
       ""},  // zero-width joiner
  };
  for (const Case& c : cases) EXPECT_EQ(cut_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvaned::engine::requests
