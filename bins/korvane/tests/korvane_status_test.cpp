#include <gtest/gtest.h>

#include <string>

#include "fake_korvaned.hpp"
#include "kr_test/run_korvane.hpp"

using korvane_test::FakeKorvaned;
using korvane_test::run_korvane;

namespace {

const std::string kStatus =
    R"({"kind":"status","version":"0.8.9","seat":"desk","alias":"Desk\u202e","fingerprint":"f",)"
    R"("listen":"192.168.1.20:47400","input":{"where":"there","to":"lap"},"capture":"on",)"
    R"("devices":{"keyboard":"desk","mouse":"desk"},"clipboard":{"follow":true},)"
    R"("peers":[{"name":"lap","fingerprint":"k","platform":"linux","online":false,)"
    R"("keyboard":true,"pointer":true,"monitor":false,"clipboard":false}],)"
    R"("problems":["one\ntwo"],"log_file":"l","chords":{"panic":"P","home":"H"}})";

}  // namespace

TEST(KorvaneStatus, PrintsTheStatusAndABlankLine) {
  FakeKorvaned korvaned(kStatus);
  const auto ran = run_korvane({"status"}, {korvaned.home_env()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "korvaned 0.8.9 on desk (Desk ), key f\n"
            "This korvane is 0.9.0: run `korvane autostart on` to restart korvaned from the same "
            "build.\n"
            "Keyboard and mouse: here; the monitor shows lap, and H or `korvane home` brings it "
            "back\n"
            "Capture: on\n"
            "Clipboard: follows the keyboard\n"
            "Sound: follows the keyboard; nothing crosses now\n"
            "Address: 192.168.1.20:47400\n"
            "\n"
            "Paired computers:\n"
            "  NAME  OS     KEY  STATE    ADDRESS  MAY USE THIS COMPUTER\n"
            "  lap   linux  k    offline  -        keyboard, mouse\n"
            "An offline computer: is korvaned running there, on this network? If it is, run this "
            "there: `korvane peers address desk 192.168.1.20:47400`\n"
            "\n"
            "Problems, newest first:\n"
            "  - one\n"
            "    two\n"
            "\n"
            "Log: l\n"
            "\n");
  EXPECT_EQ(korvaned.requests(), R"({"api":8,"build":"0.9.0","body":{"op":"status"}})"
                                 "\n");
}

TEST(KorvaneStatus, OtherAnswersAreToldOnStandardOutput) {
  struct Case {
    std::string body;
    int status;
    std::string out;
  } cases[] = {
      {R"({"kind":"failed","message":"Not now.\u001b\n"})", 1, "korvaned: Not now.\n\n"},
      {R"({"kind":"done","message":"x"})", 3,
       "korvaned answered that it was done when asked for its status, which this korvane does "
       "not expect. Is korvane from the same build as korvaned? Run `korvane autostart on` to "
       "restart korvaned from this one.\n\n"},
  };
  for (const auto& c : cases) {
    FakeKorvaned korvaned(c.body);
    const auto ran = run_korvane({"status"}, {korvaned.home_env()});
    EXPECT_EQ(ran.status, c.status) << c.body;
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
  }
}

TEST(KorvaneStatus, WithoutKorvanedItTellsWhyAndEndsWithThree) {
  const auto ran = run_korvane({"status"}, {"KORVANE_HOME=/nonexistent/korvane-home"});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err, "");
  ASSERT_GE(ran.out.size(), 3u);
  EXPECT_NE(ran.out.find("korvaned"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.substr(ran.out.size() - 2), "\n\n");
  EXPECT_EQ(ran.out.find("Error: "), std::string::npos);
}
