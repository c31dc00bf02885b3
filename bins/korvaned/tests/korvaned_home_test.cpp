// korvaned's own folders as a real process sees them: cleared of what killed writers left.

#include <gtest/gtest.h>
#include <unistd.h>

#include "process.hpp"
#include "running_daemon.hpp"

namespace korvaned_test::home {
namespace {

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Stops a started korvaned once it is ready; it must end normally.
void stop_when_ready(Process& p, const fs::path& log) {
  ASSERT_TRUE(wait_for_text(log, kReady)) << read_file(log);
  ASSERT_TRUE(p.wait_for_handler(SIGINT));
  p.signal(SIGINT);
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0) << exit->err;
}

TEST(KorvanedHome, StaleTemporaryFilesAreRemovedAtStart) {
  auto user = TestUser::find();
  ASSERT_TRUE(user);
  Home home;
  fs::create_directories(home.config());
  fs::create_directories(home.data());
  // Left by writers killed before their rename (no process has an id above 2^22).
  const std::vector<fs::path> stale = {home.config() / "korvaned.toml.4194305-0.tmp",
                                       home.config() / "korvaned.toml.4194305-7.tmp",
                                       home.data() / "peers.toml.4194306-2.tmp"};
  for (const fs::path& f : stale) write_text(f, "[torn");
  // Not of our naming: left alone.
  const fs::path other = home.config() / "notes.tmp";
  write_text(other, "mine");
  home.give_to(*user);
  Process p({}, &home, user);
  ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home.log_file()));
  for (const fs::path& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(read_file(other), "mine");
  EXPECT_NE(home.log().find(" INFO removed 3 temporary file(s) that an interrupted write left "
                            "behind\n"),
            std::string::npos)
      << home.log();
}

}  // namespace
}  // namespace korvaned_test::home
