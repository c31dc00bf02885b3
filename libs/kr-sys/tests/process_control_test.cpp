// Programs found in the system's own folders and run as children: how they ended,
// what they said on standard error, and one still running.

#include "kr_sys/process_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only root's own programs, whatever PATH says: the file and every folder above it root's alone
// to change, found through links.
TEST(FindSystemProgram, TakesOnlyAProgramThatRootAloneCanChange) {
  using Kind = kr_sys::SystemProgramError::Kind;
  kr_test::TempDir dir;
  const auto root = dir.path();
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const auto make = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
  };
  make(root / "sys" / "tool");
  make(root / "mine" / "tool");
  ASSERT_EQ(::chown((root / "mine").c_str(), 1, 1), 0);
  fs::create_directories(root / "links");
  fs::create_symlink(root / "mine" / "tool", root / "links" / "tool");
  fs::create_symlink(root / "sys" / "tool", root / "links" / "good");
  make(root / "shared" / "tool");
  fs::permissions(root / "shared", fs::perms::group_write, fs::perm_options::add);
  make(root / "open" / "tool");
  fs::permissions(root / "open" / "tool", fs::perms::others_write, fs::perm_options::add);
  // PATH names only the user's copy: it is never taken.
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", (root / "mine").c_str(), 1);

  struct Case {
    std::vector<fs::path> folders;
    const char* name;
    std::optional<fs::path> found;
    std::string why;  // when not_roots_alone
  };
  const Case cases[] = {
      {{root / "none", root / "sys"}, "tool", root / "sys" / "tool", ""},
      {{root / "sys"}, "other", std::nullopt, ""},
      {{root / "sys"}, "sys/tool", std::nullopt, ""},
      {{root / "links"}, "good", root / "sys" / "tool", ""},
      {{root / "mine", root / "sys"},
       "tool",
       std::nullopt,
       (root / "mine").string() + " belongs to user 1"},
      {{root / "links"}, "tool", std::nullopt, (root / "mine").string() + " belongs to user 1"},
      {{root / "shared"},
       "tool",
       std::nullopt,
       (root / "shared").string() + " can be changed by its group"},
      {{root / "open"},
       "tool",
       std::nullopt,
       (root / "open" / "tool").string() + " can be changed by every user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folders.front().string() + " " + c.name);
    const auto got = kr_sys::find_system_program(c.name, c.folders);
    if (c.found) {
      ASSERT_TRUE(got.ok()) << got.error().why;
      EXPECT_EQ(*got, *c.found);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind, c.why.empty() ? Kind::missing : Kind::not_roots_alone);
      EXPECT_EQ(got.error().why, c.why);
    }
  }
  ::setenv("PATH", old.c_str(), 1);
}

// A watched standard error is passed on and kept, also when the program leaves a process
// behind that holds it open.
TEST(Child, AWatchedStandardErrorIsPassedOnAndKept) {
  kr_test::TempDir dir;
  const auto left = dir.path() / "left";
  // What it leaves behind holds the pipe for far longer than the wait below.
  auto child = kr_sys::Child::start({"/bin/sh", "-c",
                                     "echo one >&2; echo two >&2; sleep 300 >/dev/null & echo $! "
                                     ">'" +
                                         left.string() + "'; exit 4"},
                                    true);
  ASSERT_TRUE(child.ok()) << child.error().message();
  testing::internal::CaptureStderr();
  const auto status = child->wait(20s);
  const std::string passed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 4);
  EXPECT_EQ(child->stderr_text(), "one\ntwo\n");
  EXPECT_EQ(passed, "one\ntwo\n");
  const std::string pid = kr_test::read_file(left);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  // Unwatched, nothing is kept.
  auto plain = kr_sys::Child::start({"/bin/sh", "-c", "exit 0"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->wait(20s), 0);
  EXPECT_EQ(plain->stderr_text(), "");
}

TEST(Child, TellsHowItEndedOrThatItStillRuns) {
  const std::pair<const char*, int> cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + 15}};
  for (const auto& [script, status] : cases) {
    SCOPED_TRACE(script);
    auto child = kr_sys::Child::start({"/bin/sh", "-c", script});
    ASSERT_TRUE(child.ok()) << child.error().message();
    EXPECT_EQ(child->wait(30s), status);
    // Asked again, it says the same.
    EXPECT_EQ(child->wait(0ms), status);
  }
  auto running = kr_sys::Child::start({"/bin/sleep", "300"});
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->wait(50ms), std::nullopt);
  running->kill();
  EXPECT_EQ(running->wait(0ms), 128 + 9);
  EXPECT_FALSE(kr_sys::Child::start({"/nonexistent/program"}).ok());
}

}  // namespace
