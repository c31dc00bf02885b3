#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "fake_korvaned.hpp"
#include "kr_ddc/session.hpp"
#include "kr_test/run_korvane.hpp"

using korvane_test::FakeKorvaned;
using korvane_test::run_korvane;

namespace {

// korvane asks korvaned as the user both run as; as root it asks nobody.
kr_test::TestUser test_user() {
  const auto user = kr_test::TestUser::find();
  EXPECT_TRUE(user) << "the test user is missing: run scripts/dev";
  return user.value_or(kr_test::TestUser{});
}

constexpr std::chrono::seconds kStatusLimit{60};

// What follows korvaned's part in every case: the display list, here the diagnosis of a
// computer where no display answers over DDC/CI.
const std::string kDisplays = kr_ddc::display_report();

const std::string kStatus =
    R"({"kind":"status","version":"0.8.9","seat":"desk","alias":"Desk\u202e","fingerprint":"f",)"
    R"("listen":"192.168.1.20:47400","input":{"where":"there","to":"lap"},"capture":"on",)"
    R"("devices":{"keyboard":"desk","mouse":"desk"},"clipboard":{"follow":true},)"
    R"("peers":[{"name":"lap","fingerprint":"k","platform":"linux","online":false,)"
    R"("keyboard":true,"pointer":true,"monitor":false,"clipboard":false}],)"
    R"("problems":["one\ntwo"],"log_file":"l","chords":{"panic":"P","home":"H"}})";

}  // namespace

TEST(KorvaneStatus, PrintsTheStatusABlankLineAndTheDisplays) {
  const auto user = test_user();
  FakeKorvaned korvaned(kStatus, user);
  const auto ran = run_korvane({"status"}, {korvaned.home_env()}, kStatusLimit, user);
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
            "\n" +
                kDisplays);
  EXPECT_EQ(korvaned.requests(), R"({"api":8,"build":"0.9.0","body":{"op":"status"}})"
                                 "\n");
}

TEST(KorvaneStatus, OtherAnswersAreToldOnStandardOutput) {
  struct Case {
    std::string body;
    int status;
    std::string out;
  } cases[] = {
      {R"({"kind":"failed","message":"Not now.\u001b\n"})", 1,
       "korvaned: Not now.\n\n" + kDisplays},
      {R"({"kind":"done","message":"x"})", 3,
       "korvaned answered that it was done when asked for its status, which this korvane does "
       "not expect. Is korvane from the same build as korvaned? Run `korvane autostart on` to "
       "restart korvaned from this one.\n\n" +
           kDisplays},
  };
  for (const auto& c : cases) {
    const auto user = test_user();
    FakeKorvaned korvaned(c.body, user);
    const auto ran = run_korvane({"status"}, {korvaned.home_env()}, kStatusLimit, user);
    EXPECT_EQ(ran.status, c.status) << c.body;
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
  }
}

TEST(KorvaneStatus, WithoutKorvanedItNamesTheLogKorvanedWritesAndEndsWithThree) {
  const std::string home = "/nonexistent/korvane-home";
  const auto ran = run_korvane({"status"}, {"KORVANE_HOME=" + home}, kStatusLimit, test_user());
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "korvaned is not running on this computer: start it with `korvane autostart on`; if "
            "it stops again, its log says why (" +
                home +
                "/logs/korvaned.log), or, if it stopped before it could write there, korvaned "
                "run in a terminal prints why there\n\n" +
                kDisplays);
}

TEST(KorvaneStatus, AsRootItAsksNobodyAndSaysWhy) {
  ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, which this case needs";
  // A korvaned of root's own would answer; korvane still does not ask it.
  FakeKorvaned korvaned(kStatus);
  const auto ran = run_korvane({"status"}, {korvaned.home_env()});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "this terminal runs as root, and korvaned must run as you: open a normal terminal, "
            "not with sudo, and run this command there\n\n" +
                kDisplays);
  EXPECT_EQ(korvaned.requests(), "");
}
