// `korvane start` and the stop step of `korvane autostart off` against stand-ins on korvaned's
// socket: one small program, copied under korvaned's name or another.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "kr_test/side_by_side.hpp"

namespace {

namespace fs = std::filesystem;
using kr_test::ProgramStash;
using kr_test::SideBySide;

const std::string kStatusLine = R"({"api":8,"build":"0.9.0","body":{"op":"status"}})"
                                "\n";
const std::string kStopLine = R"({"api":8,"build":"0.9.0","body":{"op":"stop"}})"
                              "\n";

TEST(KorvaneStart, KorvanedOfThisBuildAnsweringTakesNoStep) {
  SideBySide side("bin", ProgramStash::get().stand_in());
  const pid_t server = side.serve(side.daemon_path(), "failed");
  const auto ran = side.run({"start"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "korvaned 0.9.0 is running on desk.\n"
            "korvaned says: disk full\n"
            "korvaned says: second\n"
            "Next, pair it with another computer: run `korvane pair` here, then `korvane pair "
            "--join` on the other one and type the code.\n");
  EXPECT_EQ(kr_test::socket_server(side.socket()), server);
  EXPECT_EQ(side.requests(), kStatusLine);
  EXPECT_FALSE(fs::exists(side.entry()));
}

// A korvaned that ends at once never answers: after 10 s the error names its log. The case
// takes those 10 s by design.
TEST(KorvaneStart, KorvanedThatEndsAtOnceIsReportedWithItsLog) {
  SideBySide side("bin", ProgramStash::get().stand_in());
  const auto ran = side.run({"start"}, {"STAND_IN_MODE=exit"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "Error: korvaned did not answer within 10 s of starting. Its log may say "
            "why: " +
                side.log_file().string() +
                ". If it stopped before it could write there, run korvaned in a "
                "terminal to see why.\n");
}

TEST(KorvaneStart, NoKorvanedBesideIsRefused) {
  SideBySide side("bin", ProgramStash::get().stand_in());
  fs::remove(side.daemon_path());
  const auto ran = side.run({"start"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "Error: korvaned is not beside this korvane, in " + side.bin().string() +
                         ": put the korvaned of the same build in that folder, then run "
                         "`korvane autostart on` again\n");
}

// `autostart off` asks whatever serves the socket to stop, and ends it only when it is
// korvaned and keyboard and mouse are home.
TEST(KorvaneStop, OnlyKorvanedIsEndedAndOnlyWithInputHome) {
  enum class End { ItsOwn, Killed, Left };
  struct Case {
    const char* name;  // the stand-in's file name
    const char* mode;
    bool replace;  // its file is replaced while it runs
    End end;
    int status;
    std::string err;  // "{image}" and "{pid}" stand for the server's
  } cases[] = {
      {"korvaned", "done", false, End::ItsOwn, 0, ""},
      {"korvaned", "failed", false, End::Killed, 0, ""},
      {"korvaned", "failed", true, End::Killed, 0, ""},
      {"not-korvaned", "failed", false, End::Left, 1,
       "Error: the program serving korvaned's socket is {image}, not korvaned, so it was left "
       "running: end it with `kill {pid}` if it should not run\n"},
      {"korvaned", "away", false, End::Left, 1,
       "Error: korvaned did not stop when asked, and keyboard and mouse are away from home, so "
       "it was left running: bring them home, then run this command again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode + (c.replace ? " replaced" : ""));
    SideBySide side("bin", ProgramStash::get().stand_in());
    const fs::path program = side.bin() / c.name;
    if (c.name != std::string("korvaned")) kr_test::place_program(side.daemon_path(), program);
    const pid_t server = side.serve(program, c.mode);
    if (c.replace) {
      kr_test::place_program(ProgramStash::get().stand_in(), side.bin() / "new");
      fs::rename(side.bin() / "new", program);
    }
    const auto ran = side.run({"autostart", "off"});
    EXPECT_EQ(ran.status, c.status);
    std::string err = c.err;
    if (auto at = err.find("{image}"); at != std::string::npos) {
      err.replace(at, 7, program.string());
    }
    if (auto at = err.find("{pid}"); at != std::string::npos) {
      err.replace(at, 5, std::to_string(server));
    }
    EXPECT_EQ(ran.err, err);
    EXPECT_EQ(side.requests(), kStatusLine + kStopLine);
    if (c.end == End::Left) {
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(kr_test::socket_server(side.socket()), server);
      continue;
    }
    EXPECT_EQ(ran.out,
              "Autostart is off: " + side.entry().string() + " is gone.\nkorvaned is stopped.\n");
    const auto ended = side.reap(server);
    ASSERT_TRUE(ended);
    if (c.end == End::ItsOwn) {
      EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL) << *ended;
    }
  }
}

}  // namespace
