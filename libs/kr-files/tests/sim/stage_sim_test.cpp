// Staging on a file system without the one-step rename that refuses a taken name (as vfat and
// some network file systems): the simulated platform, chosen for this whole program.

#include <gtest/gtest.h>

#include "kr_files/stage.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/sim/platform.hpp"

namespace kr_files::stage {
namespace {

namespace fs = std::filesystem;
namespace files = kr_sys::files;

kr_sys::sim::SimPlatform& sim() {
  static kr_sys::sim::SimPlatform one;
  return one;
}

bool sim_chosen() {
  static const bool chosen = [] {
    sim().files.refuse_exclusive_rename(true);
    return kr_sys::choose_platform(sim().platform());
  }();
  return chosen;
}

void put(const fs::path& path, std::string_view bytes) {
  files::File f;
  ASSERT_FALSE(files::create_new(path, 0600, f));
  ASSERT_FALSE(files::write_all(f, std::as_bytes(std::span(bytes.data(), bytes.size()))));
}

struct StageWithoutExclusiveRename : ::testing::Test {
  void SetUp() override {
    // Chosen before anything reaches the platform: every path below is a simulated one.
    ASSERT_TRUE(sim_chosen());
    ASSERT_FALSE(files::create_folders(root, 0700));
    // the file system in question: the one-step rename is refused
    ASSERT_EQ(sim().files.rename_exclusive("/nothing", "/anything"), std::errc::invalid_argument);
  }
  void TearDown() override { (void)files::remove_tree(root); }
  const fs::path root = "/downloads";
};

TEST_F(StageWithoutExclusiveRename, AFileIsLinkedUnderItsNewNameAndUnlinked) {
  put(root / "a", "A");
  put(root / "b", "B");
  EXPECT_EQ(rename_new(root / "a", root / "b"), std::errc::file_exists);
  EXPECT_EQ(sim().files.contents(root / "a"), "A");
  EXPECT_EQ(sim().files.contents(root / "b"), "B");

  ASSERT_FALSE(rename_new(root / "a", root / "c"));
  EXPECT_FALSE(files::entry_exists(root / "a"));
  EXPECT_EQ(sim().files.contents(root / "c"), "A");
}

TEST_F(StageWithoutExclusiveRename, AFolderMovesOverAnEmptyFolderMadeFirst) {
  ASSERT_FALSE(files::create_folders(root / "d1" / "sub", 0700));
  put(root / "d1" / "sub" / "x", "X");
  ASSERT_FALSE(files::create_folders(root / "d2", 0700));
  // an empty folder is a taken name too
  EXPECT_EQ(rename_new(root / "d1", root / "d2"), std::errc::file_exists);
  EXPECT_EQ(sim().files.contents(root / "d1" / "sub" / "x"), "X");

  ASSERT_FALSE(rename_new(root / "d1", root / "d3"));
  EXPECT_FALSE(files::entry_exists(root / "d1"));
  EXPECT_EQ(sim().files.contents(root / "d3" / "sub" / "x"), "X");
}

TEST_F(StageWithoutExclusiveRename, PlacingFindsTheFreeNamesAllTheSame) {
  put(root / "report.txt", "old");
  put(root / "report (2).txt", "old 2");
  ASSERT_FALSE(files::create_folders(root / "Letters", 0700));
  ASSERT_FALSE(files::create_folders("/stage/Letters", 0700));
  put("/stage/Letters/one", "1");
  put("/stage/report.txt", "new");

  auto file = place("/stage/report.txt", root, "report.txt", false);
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(*file, root / "report (3).txt");
  EXPECT_EQ(sim().files.contents(root / "report (3).txt"), "new");
  EXPECT_EQ(sim().files.contents(root / "report.txt"), "old");

  auto folder = place("/stage/Letters", root, "Letters", true);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, root / "Letters (2)");
  EXPECT_EQ(sim().files.contents(root / "Letters (2)" / "one"), "1");
  EXPECT_TRUE(sim().files.is_folder(root / "Letters"));
  EXPECT_FALSE(files::entry_exists(root / "Letters" / "one"));
}

}  // namespace
}  // namespace kr_files::stage
