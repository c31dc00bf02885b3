// Two korvaneds, each in a network namespace of its own joined by a veth pair, paired by the
// korvane program alone: `korvane pair` on one opens the window and shows the code,
// `korvane pair --join` on the other is given that code, both are answered "yes" once they
// show the same check code, and then `korvane peers` on each lists the other online.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "korvane_process.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "run_korvane.hpp"
#include "running_daemon.hpp"

using namespace korvaned_test;
using korvane_test::KorvaneProcess;

namespace {

constexpr auto kWait = std::chrono::duration_cast<std::chrono::seconds>(kLimit);
const std::string kQuestion = "Do they match? Type yes to pair, anything else to cancel: ";

// The text `pattern`'s first group matched in `text`, or nothing.
std::optional<std::string> find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return m[1].str();
}

// Whether `korvane peers` on `home` comes to list `name` online within the limit.
bool lists_online(const Home& home, const TestUser& user, const std::string& name,
                  std::string& last) {
  // Its row: name, system, key, state.
  const std::regex row("(^|\\s)" + name + "\\s+linux\\s+\\S+\\s+online\\s");
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
    const auto ran =
        korvane_test::run_korvane({"peers"}, {"KORVANE_HOME=" + home.dir().string()}, kWait, user);
    last = "status " + std::to_string(ran.status) + "\n" + ran.out + ran.err;
    if (ran.status == 0 && std::regex_search(ran.out, row)) return true;
  }
  return false;
}

}  // namespace

TEST(KorvanePairNetns, TheCommandLineAlonePairsTwoComputers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  BusyLoops loops;
  kr_link::testing::NetnsPair net;
  Daemon alpha("alpha", *user, net.ns(0));
  Daemon beta("beta", *user, net.ns(1));
  ASSERT_TRUE(alpha.ready()) << alpha.home.log();
  ASSERT_TRUE(beta.ready()) << beta.home.log();
  auto logs = [&] { return "\n--- alpha\n" + alpha.home.log() + "\n--- beta\n" + beta.home.log(); };

  KorvaneProcess opener({"pair"}, {"KORVANE_HOME=" + alpha.home.dir().string()},
                        KorvaneProcess::Input::Pipe, *user);
  ASSERT_TRUE(opener.started());
  ASSERT_TRUE(opener.wait_for_out("Waiting for the other computer.", kWait)) << opener.out();
  const auto code = find(opener.out(), "Pairing code: ([0-9]{3}[- ][0-9]{3}) ");
  ASSERT_TRUE(code) << opener.out();
  EXPECT_NE(opener.out().find("It will list this computer as alpha."), std::string::npos);

  // The joining side is told nothing but the code, typed as shown: it finds the window by mDNS.
  KorvaneProcess joiner({"pair", "--join"}, {"KORVANE_HOME=" + beta.home.dir().string()},
                        KorvaneProcess::Input::Pipe, *user);
  ASSERT_TRUE(joiner.started());
  joiner.type(*code + "\n");
  ASSERT_TRUE(joiner.wait_for_out(kQuestion, kWait)) << joiner.out() << logs();
  ASSERT_TRUE(opener.wait_for_out(kQuestion, kWait)) << opener.out() << logs();

  // Each names the other and both show one check code.
  const auto check_joiner = find(joiner.out(), "\nCheck code: ([0-9]+ [0-9]+)\n");
  const auto check_opener = find(opener.out(), "\nCheck code: ([0-9]+ [0-9]+)\n");
  ASSERT_TRUE(check_joiner && check_opener) << joiner.out() << opener.out();
  EXPECT_EQ(*check_joiner, *check_opener);
  EXPECT_NE(joiner.out().find("alpha (linux, key "), std::string::npos) << joiner.out();
  EXPECT_NE(opener.out().find("beta (linux, key "), std::string::npos) << opener.out();

  joiner.type("yes\n");
  opener.type("yes\n");
  const auto joined = joiner.finish(kWait);
  const auto opened = opener.finish(kWait);
  EXPECT_EQ(joined.status, 0) << joined.out << joined.err << logs();
  EXPECT_EQ(opened.status, 0) << opened.out << opened.err << logs();
  EXPECT_EQ(joined.err, "");
  EXPECT_EQ(opened.err, "");
  // Each tells what pairing allowed and how to move there.
  EXPECT_NE(joined.out.find(kQuestion + "alpha is paired: it may type"), std::string::npos)
      << joined.out;
  EXPECT_NE(opened.out.find(kQuestion + "beta is paired: it may type"), std::string::npos)
      << opened.out;
  EXPECT_NE(joined.out.find("\nNext: run `korvane move alpha`"), std::string::npos) << joined.out;
  EXPECT_NE(opened.out.find("\nNext: run `korvane move beta`"), std::string::npos) << opened.out;

  std::string last;
  EXPECT_TRUE(lists_online(alpha.home, *user, "beta", last)) << last << logs();
  EXPECT_TRUE(lists_online(beta.home, *user, "alpha", last)) << last << logs();
}
