// Programs found on PATH and run as children: how they ended, and one still running.

#include "kr_sys/process_control.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FindProgram, TakesTheFirstExecutableFileOnPath) {
  kr_test::TempDir dir;
  const auto make = [&](const fs::path& p, fs::perms perms) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
  };
  make(dir.path() / "a" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir.path() / "b" / "tool");
  make(dir.path() / "c" / "tool", fs::perms::owner_all);
  make(dir.path() / "d" / "tool", fs::perms::owner_all);
  const std::string old = std::getenv("PATH");
  std::string path;
  for (const char* f : {"a", "b", "c", "d"}) path += (dir.path() / f).string() + ":";
  path.pop_back();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(kr_sys::find_program("tool"), dir.path() / "c" / "tool");
  EXPECT_EQ(kr_sys::find_program("nothing"), std::nullopt);
  // A name with a folder in it is no program's name on PATH.
  EXPECT_EQ(kr_sys::find_program("c/tool"), std::nullopt);
  ::setenv("PATH", old.c_str(), 1);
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
