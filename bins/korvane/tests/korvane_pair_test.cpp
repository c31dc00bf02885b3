#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "fake_korvaned.hpp"
#include "kr_test/korvane_process.hpp"
#include "kr_test/run_korvane.hpp"

using korvane_test::FakeKorvaned;
using korvane_test::KorvaneProcess;
using korvane_test::line;
using korvane_test::run_korvane;

namespace {

// A status with `rest` (its pairing, last_pairing, problems and chords) added.
std::string status(const std::string& rest) {
  return R"({"kind":"status","version":"0.9.0","seat":"desk","fingerprint":"f",)"
         R"("input":{"where":"home","guard":false},"capture":"on","peers":[],"log_file":"l")" +
         rest + "}";
}

const std::string kChords = R"(,"chords":{"panic":"P","next":"F11","home":"Ctrl+Home"})";
const std::string kInitial = status(R"(,"problems":["old"])" + kChords);
const std::string kOpen =
    status(R"(,"problems":["old"],"pairing":{"code":"123-456","expires_in_s":100})" + kChords);
const std::string kCheck =
    R"({"name":"lap\u001b","fingerprint":"SHA256:l","platform":"windows","check":"12 34",)"
    R"("expires_in_s":60})";
const std::string kJoined = status(
    R"(,"problems":["old"],"last_pairing":{"code":"123456","outcome":{"how":"joined","check":)" +
    kCheck + "}}" + kChords);
const std::string kPairOpen =
    R"({"kind":"pair-open","code":"123-456","expires_in_s":100,"name":"desk"})";
const std::string kPairedAnswer = R"({"kind":"done","message":"Paired with lap"})";

const std::string kWindowText =
    "Pairing code: 123-456   (valid for 1 min 40 s)\n\nOn the other computer, run:\n    korvane "
    "pair --join\nand type this code when it asks. It will list this computer as desk.\n\n"
    "Waiting for the other computer. Ctrl+C closes the pairing window.\n";
const std::string kQuestion =
    "lap  (windows, key SHA256:l) answered with the code. It is not paired yet.\n\nCheck code: "
    "12 34\n\nThe other computer must show the same check code. If it shows another, or none, "
    "someone else answered: do not confirm.\nDo they match? Type yes to pair, anything else to "
    "cancel: ";
const std::string kNotPaired =
    "Not paired: lap  was forgotten and may do nothing here. Run `korvane pair` again, and type "
    "yes only when both screens show the same check code.\n";

// The script of a stand-in: each op with its answers in order.
std::string script(const std::vector<std::pair<std::string, std::vector<std::string>>>& ops) {
  std::string out = "{";
  for (const auto& [op, bodies] : ops) {
    if (out.size() > 1) out += ",";
    out += "\"" + op + "\":[";
    for (std::size_t i = 0; i < bodies.size(); ++i) out += (i ? "," : "") + bodies[i];
    out += "]";
  }
  return out + "}";
}

}  // namespace

TEST(KorvanePair, OpeningRoleThroughJoinedAndYes) {
  auto korvaned = FakeKorvaned::scripted(script({{"status", {kInitial, kOpen, kJoined}},
                                                 {"pair-open", {kPairOpen}},
                                                 {"pair-confirm", {kPairedAnswer}}}));
  KorvaneProcess korvane({"pair"}, {korvaned.home_env()}, KorvaneProcess::Input::Pipe);
  ASSERT_TRUE(korvane.started());
  korvane.type("yes\n");
  const auto ran = korvane.finish();
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, kWindowText + kQuestion +
                         "Paired with lap.\nNext: run `korvane move lap `, or press F11, to move "
                         "keyboard and mouse there; Ctrl+Home or `korvane home` brings them back. "
                         "On a Mac keyboard, Super is the Command key, and F11 is Fn+F11.\n");
  EXPECT_EQ(korvaned.requests(), line(R"({"op":"status"})") + line(R"({"op":"pair-open"})") +
                                     line(R"({"op":"status"})") + line(R"({"op":"status"})") +
                                     line(R"({"op":"pair-confirm","check":"12 34"})"));
}

TEST(KorvanePair, OpeningRoleEndsWithoutAComputer) {
  const std::string closed =
      status(R"(,"problems":["new\u0007","old"])" + kChords);  // the window is gone
  const std::string replaced =
      status(R"(,"problems":[],"pairing":{"code":"999999","expires_in_s":100})" + kChords);
  const std::string failed = R"({"kind":"failed","message":"busy"})";
  struct Case {
    std::string name;
    std::vector<std::string> statuses;
    std::string pair_open;
    int exit;
    std::string err;
  } cases[] = {
      {"closed",
       {kInitial, closed},
       kPairOpen,
       1,
       "Error: The pairing window closed, and no computer was added.\nkorvaned said: new\nRun "
       "`korvane pair` again for a new code. If the other computer says it paired, `korvane "
       "peers` lists it.\n"},
      {"replaced",
       {kInitial, replaced},
       kPairOpen,
       1,
       "Error: Another pairing window replaced this one, so the code 123-456 no longer works. "
       "Use the code `korvane status` shows, or run `korvane pair` again.\n"},
      // Open with 0 s left: the wait ends 3 s later while korvaned still shows the window.
      {"expired",
       {kInitial,
        status(R"(,"problems":[],"pairing":{"code":"123456","expires_in_s":0})" + kChords)},
       R"({"kind":"pair-open","code":"123456","expires_in_s":0,"name":"desk"})",
       1,
       "Error: The pairing code expired. Run `korvane pair` again for a new one.\n"},
      {"three failed polls",
       {kInitial, failed},
       kPairOpen,
       3,
       "Error: korvaned stopped answering while the pairing window was open: `korvane status` "
       "shows how it stands\n"},
  };
  for (const auto& c : cases) {
    auto korvaned =
        FakeKorvaned::scripted(script({{"status", c.statuses}, {"pair-open", {c.pair_open}}}));
    const auto ran = run_korvane({"pair"}, {korvaned.home_env()});
    EXPECT_EQ(ran.status, c.exit) << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
    EXPECT_EQ(ran.out.rfind("Pairing code: ", 0), 0u) << c.name << ran.out;
  }
}

// Ctrl+C, a stop from another program and the terminal closing all close the window.
TEST(KorvanePair, EveryStopAfterTheCodeClosesTheWindow) {
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    auto korvaned =
        FakeKorvaned::scripted(script({{"status", {kInitial, kOpen}},
                                       {"pair-open", {kPairOpen}},
                                       {"pair-cancel", {R"({"kind":"done","message":"x"})"}}}));
    KorvaneProcess korvane({"pair"}, {korvaned.home_env()}, KorvaneProcess::Input::Pipe);
    ASSERT_TRUE(korvane.started());
    ASSERT_TRUE(korvane.wait_for_out("Ctrl+C closes the pairing window.\n"));
    korvane.signal(stop);
    const auto ran = korvane.finish();
    EXPECT_EQ(ran.status, 130) << stop;
    EXPECT_EQ(ran.out, kWindowText) << stop;
    EXPECT_EQ(ran.err, "Pairing cancelled: the code 123-456 no longer works.\n") << stop;
    const std::string requests = korvaned.requests();
    const std::string cancel = line(R"({"op":"pair-cancel"})");
    ASSERT_GE(requests.size(), cancel.size()) << stop;
    EXPECT_EQ(requests.substr(requests.size() - cancel.size()), cancel) << stop << requests;
  }
}

TEST(KorvanePair, JoiningWithPipedInputAnswersTheCodeAndTheQuestion) {
  // No status to be had after joining: the next-steps line uses the default chords.
  auto korvaned =
      FakeKorvaned::scripted(script({{"pair-join", {R"({"kind":"pair-check",)" + kCheck.substr(1)}},
                                     {"status", {R"({"kind":"failed","message":"no"})"}},
                                     {"pair-confirm", {kPairedAnswer}}}));
  KorvaneProcess korvane({"pair", "--join", "--to", "192.168.1.20:47400"}, {korvaned.home_env()},
                         KorvaneProcess::Input::Pipe);
  ASSERT_TRUE(korvane.started());
  korvane.type(" 123-456\r\nyes\n");
  korvane.close_input();
  const auto ran = korvane.finish();
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "Pairing with the computer that shows 123456. This takes a few seconds, more while "
            "it is looked for on the network. Ctrl+C stops waiting.\n" +
                kQuestion +
                "Paired with lap.\nNext: run `korvane move lap `, or press F11, to move keyboard "
                "and mouse there; Ctrl+Alt+Super+H or `korvane home` brings them back. On a Mac "
                "keyboard, Super is the Command key, and F11 is Fn+F11.\n");
  EXPECT_EQ(korvaned.requests(),
            line(R"({"op":"pair-join","code":"123456","to":"192.168.1.20:47400"})") +
                line(R"({"op":"status"})") + line(R"({"op":"pair-confirm","check":"12 34"})"));
}

TEST(KorvanePair, JoiningOnATerminalPromptsAndANoRejects) {
  auto korvaned =
      FakeKorvaned::scripted(script({{"pair-join", {R"({"kind":"pair-check",)" + kCheck.substr(1)}},
                                     {"status", {kInitial}},
                                     {"pair-reject", {R"({"kind":"done","message":"x"})"}}}));
  KorvaneProcess korvane({"pair", "--join"}, {korvaned.home_env()},
                         KorvaneProcess::Input::Terminal);
  ASSERT_TRUE(korvane.started());
  ASSERT_TRUE(korvane.wait_for_out("Type the code the other computer shows: "));
  korvane.type("123 456\n");
  ASSERT_TRUE(korvane.wait_for_out("Type yes to pair"));
  korvane.type("ye\n");
  const auto ran = korvane.finish();
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out.rfind("Type the code the other computer shows: Pairing with the computer "
                          "that shows 123456.",
                          0),
            0u)
      << ran.out;
  EXPECT_EQ(ran.err, "Error: " + kNotPaired);
  EXPECT_EQ(korvaned.requests(), line(R"({"op":"pair-join","code":"123456","to":null})") +
                                     line(R"({"op":"status"})") +
                                     line(R"({"op":"pair-reject","check":"12 34"})"));
}

TEST(KorvanePair, JoiningRefusesWhatIsNotACode) {
  const std::string not_a_code =
      "Error: that is not a pairing code: it is the six digits the other computer shows after "
      "`korvane pair`\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"pair", "--join"}, "12345\n", not_a_code},
      {{"pair", "--join"}, "1234567\n", not_a_code},
      {{"pair", "--join"}, "123\t456\n", not_a_code},
      {{"pair", "--join"}, "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\n", not_a_code},
      {{"pair", "--join"}, std::string(70, '1') + "\n", not_a_code},
      {{"pair", "--join"},
       "",
       "Error: no code was given: run `korvane pair` on the other computer, then type the code "
       "it shows when this asks for it\n"},
      {{"pair", "--join"}, "12\xff\n", "Error: stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    FakeKorvaned korvaned(kPairedAnswer);
    KorvaneProcess korvane(c.args, {korvaned.home_env()}, KorvaneProcess::Input::Pipe);
    ASSERT_TRUE(korvane.started());
    korvane.type(c.input);
    korvane.close_input();
    const auto ran = korvane.finish();
    EXPECT_EQ(ran.status, 1) << c.input;
    EXPECT_EQ(ran.out, "") << c.input;
    EXPECT_EQ(ran.err, c.err) << c.input;
    EXPECT_EQ(korvaned.requests(), "") << c.input;
  }
  // A bad address after --to.
  FakeKorvaned korvaned(kPairedAnswer);
  KorvaneProcess korvane({"pair", "--join", "--to", "lap"}, {korvaned.home_env()},
                         KorvaneProcess::Input::Pipe);
  ASSERT_TRUE(korvane.started());
  korvane.type("123456\n");
  korvane.close_input();
  const auto ran = korvane.finish();
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err.rfind("Error: ", 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find("lap"), std::string::npos) << ran.err;
  EXPECT_EQ(korvaned.requests(), "");
}

TEST(KorvanePair, CtrlCWhileJoiningSendsNothingMore) {
  // korvaned never answers the join.
  auto korvaned = FakeKorvaned::scripted(script({{"pair-join", {"null"}}}));
  KorvaneProcess korvane({"pair", "--join"}, {korvaned.home_env()}, KorvaneProcess::Input::Pipe);
  ASSERT_TRUE(korvane.started());
  korvane.type("123456\n");
  ASSERT_TRUE(korvane.wait_for_out("Ctrl+C stops waiting.\n"));
  // The join goes out beside the waiting; Ctrl+C comes once korvaned has it.
  const std::string joined = line(R"({"op":"pair-join","code":"123456","to":null})");
  ASSERT_TRUE(korvaned.wait_for_requests(joined)) << korvaned.requests();
  korvane.interrupt();
  const auto ran = korvane.finish();
  EXPECT_EQ(ran.status, 130);
  EXPECT_EQ(ran.err,
            "Stopped waiting. korvaned may still finish pairing: `korvane peers` shows whether "
            "it did.\n");
  EXPECT_EQ(korvaned.requests(), joined);
}

TEST(KorvanePair, CtrlCAtTheQuestionRejects) {
  auto korvaned =
      FakeKorvaned::scripted(script({{"pair-join", {R"({"kind":"pair-check",)" + kCheck.substr(1)}},
                                     {"status", {kInitial}},
                                     {"pair-reject", {R"({"kind":"done","message":"x"})"}}}));
  // The input stays open: the question waits for a line that never comes.
  KorvaneProcess korvane({"pair", "--join"}, {korvaned.home_env()}, KorvaneProcess::Input::Pipe);
  ASSERT_TRUE(korvane.started());
  korvane.type("123456\n");
  ASSERT_TRUE(korvane.wait_for_out("Type yes to pair, anything else to cancel: "));
  korvane.interrupt();
  const auto ran = korvane.finish();
  EXPECT_EQ(ran.status, 130);
  EXPECT_EQ(ran.err, kNotPaired);
  EXPECT_EQ(korvaned.requests(), line(R"({"op":"pair-join","code":"123456","to":null})") +
                                     line(R"({"op":"status"})") +
                                     line(R"({"op":"pair-reject","check":"12 34"})"));
}

TEST(KorvanePair, CancelClosesTheWindow) {
  FakeKorvaned korvaned(R"({"kind":"done","message":"Closed."})");
  const auto ran = run_korvane({"pair", "--cancel"}, {korvaned.home_env()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "Closed.\n");
  EXPECT_EQ(korvaned.requests(), line(R"({"op":"pair-cancel"})"));
}
