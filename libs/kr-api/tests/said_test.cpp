#include "kr_api/said.hpp"

#include <gtest/gtest.h>

#include "kr_api/client_error.hpp"
#include "kr_api/json_write.hpp"

using kr_api::ClientError;
using kr_api::Said;

TEST(Said, WordsInByteOrderOfTheirNamesAndOncePerName) {
  const Said said = Said::make("layout_no_display")
                        .with("why", "w")
                        .with("seat", "first")
                        .with_display_number(7)
                        .with("seat", "desk-2");
  EXPECT_EQ(kr_api::json::to_json(said),
            R"({"code":"layout_no_display","args":{"display":"7","seat":"desk-2","why":"w"}})");
  EXPECT_EQ(kr_api::json::to_json(Said::make("service_stopping")),
            R"({"code":"service_stopping","args":{}})");
  EXPECT_EQ(Said::make("x").with_u64("count", 0).args.at("count"), "0");
  EXPECT_EQ(Said::make("x").with_u64("max", 100000).args.at("max"), "100000");
  EXPECT_EQ(Said::make("x").with_u8("input", 255).args.at("input"), "255");
}

TEST(ClientError, EachKindHasItsSentence) {
  const struct {
    ClientError error;
    const char* sentence;
  } cases[] = {
      {{ClientError::NotRunning{"/home/u/.local/share/korvane/data/logs/korvaned.log"}},
       "korvaned is not running on this computer: start it with `korvane autostart on`; if it "
       "stops again, its log says why (/home/u/.local/share/korvane/data/logs/korvaned.log), or, "
       "if it stopped before it could write there, korvaned run in a terminal prints why there"},
      {{ClientError::NotRunning{}},
       "korvaned is not running on this computer: start it with `korvane autostart on`; if it "
       "stops again, its log says why, or, if it stopped before it could write there, korvaned "
       "run in a terminal prints why there"},
      {{ClientError::Version{"0.9.0", "0.8.2"}},
       "korvaned is version 0.9.0 and this command is 0.8.2: restart korvaned (log out and in, "
       "or run `korvane autostart on` again)"},
      {{ClientError::Denied{}},
       "korvaned refused this connection: it answers only the user it runs as"},
      {{ClientError::Stranger{"/run/korvane-1000"}},
       "the program at /run/korvane-1000 runs as another user, not as you, so nothing was sent "
       "to it: another user's program took korvaned's place. Restart this computer, then run "
       "`korvane autostart on`"},
      {ClientError::io("the pipe broke"), "talking to korvaned failed: the pipe broke"},
      {{ClientError::NotYet{"sound", "17"}},
       "sound is not built yet in this version of korvane (work package 17)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.sentence);
}
