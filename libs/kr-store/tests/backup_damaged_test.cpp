#include "kr_store/backup_damaged.hpp"

#include <gtest/gtest.h>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

TEST(BackupDamaged, TakesTheFirstFreeName) {
  struct Case {
    std::vector<std::string> existing;
    std::string want;
  };
  const Case cases[] = {
      {{}, "state.toml.bak"},
      {{"state.toml.bak"}, "state.toml.bak.1"},
      {{"state.toml.bak", "state.toml.bak.1"}, "state.toml.bak.2"},
      // A gap is filled; the number is not one past the largest.
      {{"state.toml.bak", "state.toml.bak.2"}, "state.toml.bak.1"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    for (const auto& name : c.existing) put_file(tmp / name, "earlier " + name);
    put_file(tmp / "state.toml", "damaged");
    auto moved = backup_damaged(tmp / "state.toml");
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_EQ(moved.value(), tmp / c.want);
    EXPECT_FALSE(std::filesystem::exists(tmp / "state.toml"));
    EXPECT_EQ(file_bytes(tmp / c.want), "damaged");
    for (const auto& name : c.existing) EXPECT_EQ(file_bytes(tmp / name), "earlier " + name);
  }
}

TEST(BackupDamaged, AFolderOrDanglingLinkTakesTheName) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "x.bak");
  std::filesystem::create_symlink(tmp / "nowhere", tmp / "x.bak.1");
  put_file(tmp / "x", "damaged");
  auto moved = backup_damaged(tmp / "x");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value(), tmp / "x.bak.2");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "x.bak.1"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere"));
}

TEST(BackupDamaged, AThousandBackupsRefuseAndTouchNothing) {
  TempFolder tmp;
  put_file(tmp / "x", "damaged");
  put_file(tmp / "x.bak", "b");
  for (int n = 1; n <= 999; ++n) put_file(tmp / ("x.bak." + std::to_string(n)), std::to_string(n));
  auto before = names_in(tmp.path());
  ASSERT_EQ(before.size(), 1001u);

  auto moved = backup_damaged(tmp / "x");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(),
            (tmp / "x").string() + ": a thousand backups exist already; clean some up");
  EXPECT_EQ(names_in(tmp.path()), before);
  EXPECT_EQ(file_bytes(tmp / "x"), "damaged");
  EXPECT_EQ(file_bytes(tmp / "x.bak"), "b");
  EXPECT_EQ(file_bytes(tmp / "x.bak.999"), "999");
}

TEST(BackupDamaged, MissingFileIsAnIoErrorNamingIt) {
  TempFolder tmp;
  auto moved = backup_damaged(tmp / "gone.toml");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(),
            (tmp / "gone.toml").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

}  // namespace
}  // namespace kr_store
