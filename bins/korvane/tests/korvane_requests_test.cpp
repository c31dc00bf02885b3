#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_korvaned.hpp"
#include "kr_test/run_korvane.hpp"

using korvane_test::FakeKorvaned;
using korvane_test::line;
using korvane_test::run_korvane;
namespace fs = std::filesystem;

namespace {

const std::string kDoneHere = R"({"kind":"done","message":"Done here.\u001b[31m \r\n"})";

}  // namespace

TEST(KorvaneRequests, EachCommandSendsItsLineAndPrintsTheCleanedDoneMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"home"}, R"({"op":"home"})"},
      {{"move", "home"}, R"({"op":"home"})"},
      {{"move", "next"}, R"({"op":"move","to":"next","travel":null})"},
      {{"move", "desk-2"}, R"({"op":"move","to":"desk-2","travel":null})"},
      {{"panic"}, R"({"op":"panic"})"},
      {{"edge", "pause"}, R"({"op":"edge-pause","paused":true})"},
      {{"edge", "on"}, R"({"op":"edge-pause","paused":false})"},
      {{"game", "on"}, R"({"op":"game","on":true})"},
      {{"game", "off"}, R"({"op":"game","on":false})"},
      {{"bluetooth", "receiver", "off"}, R"({"op":"bluetooth-receiver","on":false})"},
      {{"bluetooth", "receiver", "on"}, R"({"op":"bluetooth-receiver","on":true})"},
      {{"lock"}, R"({"op":"lock","seat":null})"},
      {{"lock", "desk-2"}, R"({"op":"lock","seat":"desk-2"})"},
      {{"peers", "forget", "desk-2"}, R"({"op":"peer-forget","name":"desk-2"})"},
      {{"peers", "address", "desk-2", "[fe80::1]:47400"},
       R"({"op":"peer-address","name":"desk-2","address":"[fe80::1]:47400"})"},
  };
  for (const auto& c : cases) {
    FakeKorvaned korvaned(kDoneHere);
    const auto ran = run_korvane(c.args, {korvaned.home_env()});
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.status, 0) << what << ran.err;
    EXPECT_EQ(ran.out, "Done here. [31m\n") << what;
    EXPECT_EQ(ran.err, "") << what;
    EXPECT_EQ(korvaned.requests(), line(c.body)) << what;
  }
}

TEST(KorvaneRequests, AnswersOtherThanDone) {
  {
    FakeKorvaned korvaned(R"({"kind":"failed","message":"No computer is paired.\u0007\n"})");
    const auto ran = run_korvane({"home"}, {korvaned.home_env()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Error: No computer is paired.\n");
  }
  {
    FakeKorvaned korvaned(R"({"kind":"peers","peers":[]})");
    const auto ran = run_korvane({"game", "on"}, {korvaned.home_env()});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
              "Error: korvaned answered with the paired computers when asked to switch game "
              "mode, which this korvane does not expect. Is korvane from the same build as "
              "korvaned? Run `korvane autostart on` to restart korvaned from this one.\n");
  }
}

TEST(KorvaneRequests, ARefusedNameSendsNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"move", "Next"},
                                               {"lock", "home"},
                                               {"peers", "forget", "Desk"},
                                               {"files", "send", "a b", "/"}}) {
    FakeKorvaned korvaned(kDoneHere);
    const auto ran = run_korvane(args, {korvaned.home_env()});
    EXPECT_EQ(ran.status, 1) << args[1];
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("Error: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(" cannot be a seat name: "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(". `korvane peers` lists the names\n"), std::string::npos) << ran.err;
    EXPECT_EQ(korvaned.requests(), "");
  }
}

TEST(KorvaneRequests, FilesSendSendsAbsolutePathsThatExist) {
  const fs::path dir = fs::temp_directory_path() / ("korvane-send-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "a.txt") << "a";
  {
    FakeKorvaned korvaned(kDoneHere);
    const auto ran = run_korvane(
        {"files", "send", "desk-2", (dir / "folder").string(), (dir / "a.txt").string()},
        {korvaned.home_env()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(korvaned.requests(),
              line(R"({"op":"files-send","to":"desk-2","paths":[")" + (dir / "folder").string() +
                   R"(",")" + (dir / "a.txt").string() + R"("]})"));
  }
  struct Case {
    std::string path;
    std::string err;
  } refused[] = {
      {"missing", "Error: " + (fs::current_path() / "missing").string() + " is not there\n"},
      {(dir / "b\xff").string(), "Error: " + (dir / "b\xef\xbf\xbd").string() +
                                     " is not a path here: its name is not UTF-8 text\n"},
  };
  std::ofstream(dir / "b\xff") << "b";
  for (const auto& c : refused) {
    FakeKorvaned korvaned(kDoneHere);
    const auto ran = run_korvane({"files", "send", "desk-2", (dir / "a.txt").string(), c.path},
                                 {korvaned.home_env()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(korvaned.requests(), "");
  }
  fs::remove_all(dir);
}

TEST(KorvaneRequests, WithoutKorvanedItEndsWithThreeAtOnce) {
  // A home where nothing listens.
  const auto ran = run_korvane({"panic"}, {"KORVANE_HOME=/nonexistent/korvane-home"});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err.rfind("Error: ", 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find("korvaned"), std::string::npos) << ran.err;
}

TEST(KorvaneRequests, ErrorBacktracesWhenTheEnvironmentAsks) {
  struct Case {
    std::string env;
    bool traced;
  } cases[] = {{"KORVANE_BACKTRACE=1", true}, {"KORVANE_BACKTRACE=0", false}, {"", false}};
  for (const auto& c : cases) {
    std::vector<std::string> env = {"KORVANE_HOME=/nonexistent/korvane-home"};
    if (!c.env.empty()) env.push_back(c.env);
    const auto ran = run_korvane({"panic"}, env);
    EXPECT_EQ(ran.status, 3) << c.env;
    EXPECT_EQ(ran.err.rfind("Error: ", 0), 0u) << ran.err;
    const auto at = ran.err.find("\n\nStack backtrace:\n");
    EXPECT_EQ(at != std::string::npos, c.traced) << c.env << ran.err;
    if (c.traced && at != std::string::npos) {
      // At least one frame, and the text ends with one line end.
      const std::string trace = ran.err.substr(at + 19);
      EXPECT_GT(trace.size(), 1u);
      EXPECT_EQ(trace.back(), '\n');
      EXPECT_NE(trace[trace.size() - 2], '\n');
    }
  }
}
