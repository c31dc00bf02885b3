// korvaned's own folders as a real process sees them: made private, checked against other
// users, and cleared of what killed writers left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

namespace korvaned_test::home {
namespace {

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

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

TEST(KorvanedHome, AFreshHomeItsFoldersAndItsLogAreTheUsersAlone) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home parent;
  parent.give_to(*user);
  const fs::path home = parent.dir() / "korvane";
  {
    Process p({}, nullptr, user, {"KORVANE_HOME=" + home.string()});
    ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home / "logs" / "korvaned.log"));
  }
  for (const char* dir : {"", "config", "data", "logs", "run"}) {
    EXPECT_EQ(mode_of(home / dir), 0700u) << dir;
  }
  EXPECT_EQ(mode_of(home / "logs" / "korvaned.log"), 0600u);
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
  // Left by a save of the monitor configuration, which lies where KORVANE_CONFIG says.
  const fs::path monitors = home.dir() / "monitors";
  fs::create_directories(monitors);
  const fs::path torn_config = monitors / "desk.toml.tmp.4194305-3";
  write_text(torn_config, "[torn");
  // Not of our naming: left alone.
  const fs::path other = home.config() / "notes.tmp";
  write_text(other, "mine");
  const fs::path other_config = monitors / "notes.toml.tmp.4194305-3";
  write_text(other_config, "mine");
  home.give_to(*user);
  Process p({}, &home, user, {"KORVANE_CONFIG=" + (monitors / "desk.toml").string()});
  ASSERT_NO_FATAL_FAILURE(stop_when_ready(p, home.log_file()));
  for (const fs::path& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(torn_config));
  EXPECT_EQ(read_file(other), "mine");
  EXPECT_EQ(read_file(other_config), "mine");
  EXPECT_NE(home.log().find(" INFO removed 4 temporary file(s) that an interrupted write left "
                            "behind\n"),
            std::string::npos)
      << home.log();
}

TEST(KorvanedHome, AnotherUsersOrAnOpenHomeIsRefusedAndNothingIsWrittenThere) {
  auto user = TestUser::find();
  ASSERT_TRUE(user);
  struct Case {
    const char* what;
    // Spoils the home (given to the test user before); returns the path the sentence names.
    std::function<fs::path(const Home&, const fs::path& victim)> spoil;
    std::string why;
  };
  const std::string foreign =
      " belongs to another user (uid 0), so korvaned will not use it: korvane's folders must "
      "belong to the user korvaned runs as";
  const Case cases[] = {
      {"a home made by another user, open to all, with the log planted as a link",
       [](const Home& h, const fs::path& victim) {
         fs::create_directories(h.logs());
         fs::create_symlink(victim, h.log_file());
         for (const fs::path& d : {h.dir(), h.logs()}) {
           EXPECT_EQ(::lchown(d.c_str(), 0, 0), 0);
           fs::permissions(d, fs::perms(0777));
         }
         EXPECT_EQ(::lchown(h.log_file().c_str(), 0, 0), 0);
         return h.dir();
       },
       foreign},
      {"a data folder of another user",
       [](const Home& h, const fs::path&) {
         fs::create_directories(h.data());
         EXPECT_EQ(::chown(h.data().c_str(), 0, 0), 0);
         return h.data();
       },
       foreign},
      {"a logs folder every user can write",
       [](const Home& h, const fs::path&) {
         fs::permissions(h.logs(), fs::perms(0777));
         return h.logs();
       },
       " can be written by other users, so korvaned will not use it: make it writable by its "
       "owner alone (chmod go-w)"},
      {"the log planted as a link in the user's own home",
       [](const Home& h, const fs::path& victim) {
         fs::create_symlink(victim, h.log_file());
         return h.log_file();
       },
       " is a symbolic link, so korvaned will not write its log through it: remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    fs::create_directories(home.logs());
    home.give_to(*user);
    // The victim: a file of the user korvaned runs as, readable by that user alone.
    Home victims;
    victims.give_to(*user);
    const fs::path victim = victims.dir() / "private";
    write_text(victim, "secret\n");
    ASSERT_EQ(::chown(victim.c_str(), user->uid, user->gid), 0);
    fs::permissions(victim, fs::perms(0600));
    const fs::path named = c.spoil(home, victim);
    Process p({}, &home, user);
    auto exit = p.wait(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_EQ(exit->err, "korvaned: " + named.string() + c.why + "\n");
    EXPECT_EQ(read_file(victim), "secret\n");
    EXPECT_EQ(mode_of(victim), 0600u);
    // Nothing was made in the refused home: no run folder, no identity.
    EXPECT_FALSE(fs::exists(home.dir() / "run"));
    EXPECT_FALSE(fs::exists(home.data() / "identity.key"));
  }
}

}  // namespace
}  // namespace korvaned_test::home
