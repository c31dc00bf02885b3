#pragma once

// korvane run on a running korvaned as its user runs it (as that user, in its network
// namespace), and two korvaneds paired by the korvane program alone, as a person pairs them:
// `korvane pair` on one opens the window and shows the code, `korvane pair --join` on the other
// is given that code, and both are answered "yes" once they show the same check code.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/korvane_process.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/running_daemon.hpp"

namespace korvaned_test {

inline constexpr auto kWait = std::chrono::duration_cast<std::chrono::seconds>(kLimit);
inline const std::string kPairQuestion =
    "Do they match? Type yes to pair, anything else to cancel: ";

// The text `pattern`'s first group matched in `text`, or nothing.
inline std::optional<std::string> first_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return m[1].str();
}

// Both korvaneds' logs, for a failure's message.
inline std::string both_logs(const Daemon& a, const Daemon& b) {
  return "\n--- " + a.name + "\n" + a.home.log() + "\n--- " + b.name + "\n" + b.home.log();
}

// korvane with `args` on `daemon`, to its end.
inline korvane_test::Ran korvane_on(const Daemon& daemon, const std::vector<std::string>& args) {
  return korvane_test::run_korvane(args, {"KORVANE_HOME=" + daemon.home.dir().string()}, kWait,
                                   daemon.user, daemon.netns);
}

// korvane with `args` on `daemon` left running, its input a pipe the test writes to.
inline std::unique_ptr<korvane_test::KorvaneProcess> start_korvane_on(
    const Daemon& daemon, const std::vector<std::string>& args) {
  using korvane_test::KorvaneProcess;
  return std::make_unique<KorvaneProcess>(
      args, std::vector<std::string>{"KORVANE_HOME=" + daemon.home.dir().string()},
      KorvaneProcess::Input::Pipe, daemon.user, daemon.netns);
}

// Whether `korvane args` on `daemon` comes to succeed with output matching `pattern` within the
// limit; `last` holds what it showed last.
inline bool korvane_until(const Daemon& daemon, const std::vector<std::string>& args,
                          const std::string& pattern, std::string& last) {
  const std::regex want(pattern);
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
    const auto ran = korvane_on(daemon, args);
    last = "status " + std::to_string(ran.status) + "\n" + ran.out + ran.err;
    if (ran.status == 0 && std::regex_search(ran.out, want)) return true;
  }
  return false;
}

// The pattern of `korvane peers`'s row for `name` online: name, system, key, state.
inline std::string online_row(const std::string& name) {
  return "(^|\\s)" + name + "\\s+linux\\s+\\S+\\s+online\\s";
}

// Whether `korvane peers` on `daemon` comes to list `name` online within the limit.
inline bool lists_online(const Daemon& daemon, const std::string& name, std::string& last) {
  return korvane_until(daemon, {"peers"}, online_row(name), last);
}

// Pairs `opener` (whose window opens) with `joiner` (which finds the window by mDNS, told only
// the code); a fatal failure when a step does not happen as a person would see it.
inline void pair_by_command_line(const Daemon& opener, const Daemon& joiner) {
  const auto opening_process = start_korvane_on(opener, {"pair"});
  auto& opening = *opening_process;
  ASSERT_TRUE(opening.started());
  ASSERT_TRUE(opening.wait_for_out("Waiting for the other computer.", kWait)) << opening.out();
  const auto code = first_match(opening.out(), "Pairing code: ([0-9]{3}[- ][0-9]{3}) ");
  ASSERT_TRUE(code) << opening.out();
  EXPECT_NE(opening.out().find("It will list this computer as " + opener.name + "."),
            std::string::npos);

  // The code is typed as shown.
  const auto joining_process = start_korvane_on(joiner, {"pair", "--join"});
  auto& joining = *joining_process;
  ASSERT_TRUE(joining.started());
  joining.type(*code + "\n");
  ASSERT_TRUE(joining.wait_for_out(kPairQuestion, kWait))
      << joining.out() << both_logs(opener, joiner);
  ASSERT_TRUE(opening.wait_for_out(kPairQuestion, kWait))
      << opening.out() << both_logs(opener, joiner);

  // Each names the other and both show one check code.
  const auto check_joiner = first_match(joining.out(), "\nCheck code: ([0-9]+ [0-9]+)\n");
  const auto check_opener = first_match(opening.out(), "\nCheck code: ([0-9]+ [0-9]+)\n");
  ASSERT_TRUE(check_joiner && check_opener) << joining.out() << opening.out();
  EXPECT_EQ(*check_joiner, *check_opener);
  EXPECT_NE(joining.out().find(opener.name + " (linux, key "), std::string::npos) << joining.out();
  EXPECT_NE(opening.out().find(joiner.name + " (linux, key "), std::string::npos) << opening.out();

  joining.type("yes\n");
  opening.type("yes\n");
  const auto joined = joining.finish(kWait);
  const auto opened = opening.finish(kWait);
  EXPECT_EQ(joined.status, 0) << joined.out << joined.err << both_logs(opener, joiner);
  EXPECT_EQ(opened.status, 0) << opened.out << opened.err << both_logs(opener, joiner);
  EXPECT_EQ(joined.err, "");
  EXPECT_EQ(opened.err, "");
  // Each tells what pairing allowed and how to move there.
  EXPECT_NE(joined.out.find(kPairQuestion + opener.name + " is paired: it may type"),
            std::string::npos)
      << joined.out;
  EXPECT_NE(opened.out.find(kPairQuestion + joiner.name + " is paired: it may type"),
            std::string::npos)
      << opened.out;
  EXPECT_NE(joined.out.find("\nNext: run `korvane move " + opener.name + "`"), std::string::npos)
      << joined.out;
  EXPECT_NE(opened.out.find("\nNext: run `korvane move " + joiner.name + "`"), std::string::npos)
      << opened.out;
}

}  // namespace korvaned_test
