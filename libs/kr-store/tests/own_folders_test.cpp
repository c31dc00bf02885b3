#include "kr_store/own_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::put_file;
using testing::TempFolder;

// A user id that owns nothing here: "another user" for the folders the test makes.
constexpr uid_t kOtherUser = 65534;

std::uint32_t entry_mode(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

Dirs home_dirs(const fs::path& home) {
  return *Dirs::resolve([home](std::string_view name) -> std::optional<std::string> {
    if (name == "KORVANE_HOME") return home.string();
    return std::nullopt;
  });
}

TEST(OwnFolders, AFreshHomeAndItsFoldersAreTheUsersAlone) {
  TempFolder tmp;
  const fs::path home = tmp / "home";
  const Dirs dirs = home_dirs(home);
  ASSERT_TRUE(secure_own_folders(dirs, ::geteuid()).ok());
  for (const fs::path& dir : {home, dirs.config, dirs.data, dirs.logs, dirs.run}) {
    EXPECT_EQ(entry_mode(dir), 0700u) << dir;
  }
}

TEST(OwnFolders, XdgFoldersLeaveTheUsersOwnParentsAsTheyAre) {
  TempFolder tmp;
  fs::create_directories(tmp / ".config");
  fs::permissions(tmp / ".config", fs::perms(0755));
  const Dirs dirs = *Dirs::resolve([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return tmp.path().string();
    return std::nullopt;
  });
  EXPECT_EQ(own_folders(dirs),
            (std::vector<fs::path>{tmp / ".config/korvane", dirs.config,
                                   tmp / ".local/share/korvane", dirs.data, dirs.logs, dirs.run}));
  ASSERT_TRUE(secure_own_folders(dirs, ::geteuid()).ok());
  EXPECT_EQ(entry_mode(tmp / ".config"), 0755u);
  for (const fs::path& dir : own_folders(dirs)) EXPECT_EQ(entry_mode(dir), 0700u) << dir;
}

TEST(OwnFolders, FoldersAndLogOthersCanReadAreMadePrivate) {
  TempFolder tmp;
  const fs::path home = tmp / "home";
  const Dirs dirs = home_dirs(home);
  fs::create_directories(dirs.logs);
  fs::create_directories(dirs.config);
  fs::permissions(home, fs::perms(0755));
  fs::permissions(dirs.logs, fs::perms(0750));
  put_file(Dirs::log_file(dirs.logs), "old lines\n");
  fs::permissions(Dirs::log_file(dirs.logs), fs::perms(0644));
  ASSERT_TRUE(secure_own_folders(dirs, ::geteuid()).ok());
  EXPECT_EQ(entry_mode(home), 0700u);
  EXPECT_EQ(entry_mode(dirs.logs), 0700u);
  EXPECT_EQ(entry_mode(Dirs::log_file(dirs.logs)), 0600u);
  EXPECT_EQ(file_bytes(Dirs::log_file(dirs.logs)), "old lines\n");
}

TEST(OwnFolders, ForeignWritableAndFalseEntriesAreRefusedWithTheirSentence) {
  struct Case {
    const char* what;
    // Spoils the home made by a first secure_own_folders; returns the path the sentence names.
    std::function<fs::path(const Dirs&, const fs::path& victim)> spoil;
    std::string why;
  };
  const std::string foreign =
      " belongs to another user (uid 65534), so korvaned will not use it: korvane's folders must "
      "belong to the user korvaned runs as";
  const std::string writable =
      " can be written by other users, so korvaned will not use it: make it writable by its "
      "owner alone (chmod go-w)";
  const Case cases[] = {
      {"a home of another user, open to all",
       [](const Dirs& d, const fs::path&) {
         const fs::path home = d.config.parent_path();
         fs::permissions(home, fs::perms(0777));
         EXPECT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
         return home;
       },
       foreign},
      {"a data folder of another user",
       [](const Dirs& d, const fs::path&) {
         EXPECT_EQ(::chown(d.data.c_str(), kOtherUser, kOtherUser), 0);
         return d.data;
       },
       foreign},
      {"a logs folder all can write",
       [](const Dirs& d, const fs::path&) {
         fs::permissions(d.logs, fs::perms(0777));
         return d.logs;
       },
       writable},
      {"a config folder its group can write",
       [](const Dirs& d, const fs::path&) {
         fs::permissions(d.config, fs::perms(0770));
         return d.config;
       },
       writable},
      {"a plain file in place of the config folder",
       [](const Dirs& d, const fs::path&) {
         fs::remove(d.config);
         put_file(d.config, "");
         return d.config;
       },
       " is not a folder, so korvaned cannot keep its files there"},
      {"a log planted as a link to another file",
       [](const Dirs& d, const fs::path& victim) {
         fs::create_symlink(victim, Dirs::log_file(d.logs));
         return Dirs::log_file(d.logs);
       },
       " is a symbolic link, so korvaned will not write its log through it: remove it"},
      {"a log of another user",
       [](const Dirs& d, const fs::path&) {
         const fs::path log = Dirs::log_file(d.logs);
         put_file(log, "");
         fs::permissions(log, fs::perms(0600));
         EXPECT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0);
         return log;
       },
       " belongs to another user (uid 65534), so korvaned will not use it: korvane's log must "
       "belong to the user korvaned runs as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const fs::path victim = tmp / "victim";
    put_file(victim, "secret\n");
    fs::permissions(victim, fs::perms(0600));
    const Dirs dirs = home_dirs(tmp / "home");
    ASSERT_TRUE(secure_own_folders(dirs, ::geteuid()).ok());
    const fs::path named = c.spoil(dirs, victim);
    auto secured = secure_own_folders(dirs, ::geteuid());
    ASSERT_FALSE(secured.ok());
    EXPECT_EQ(secured.error(), named.string() + c.why);
    EXPECT_EQ(file_bytes(victim), "secret\n");
    EXPECT_EQ(entry_mode(victim), 0600u);
  }
}

}  // namespace
}  // namespace kr_store
