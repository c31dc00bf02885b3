#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_files/stage.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_files::stage {
namespace {

namespace fs = std::filesystem;
using kr_store::testing::file_bytes;
using kr_store::testing::names_in;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;

struct PlaceCase {
  std::string name;
  bool is_folder;
  std::vector<std::string> taken;  // entries already in the target folder
  std::string placed_as;
};

TEST(StagePlace, TakesTheFirstFreeNumberedName) {
  const std::vector<PlaceCase> cases = {
      {"report.txt", false, {}, "report.txt"},
      {"report.txt", false, {"report.txt", "report (2).txt"}, "report (3).txt"},
      {"Letters", true, {"Letters"}, "Letters (2)"},
      {"archive.tar.gz", false, {"archive.tar.gz"}, "archive.tar (2).gz"},
      {".profile", false, {".profile"}, ".profile (2)"},
      // a gap is taken: the first free number wins, not the one after the highest
      {"a.txt", false, {"a.txt", "a (3).txt"}, "a (2).txt"},
      // a folder's number goes after its whole name
      {"v1.2", true, {"v1.2"}, "v1.2 (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.placed_as);
    TempFolder t;
    fs::create_directory(t / "into");
    for (const auto& name : c.taken) put_file(t.path() / "into" / name, "old " + name);
    const fs::path from = t / "incoming";
    if (c.is_folder) {
      fs::create_directory(from);
      put_file(from / "inside", "new");
    } else {
      put_file(from, "new");
    }

    auto got = place(from, t / "into", c.name, c.is_folder);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, t.path() / "into" / c.placed_as);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(file_bytes(c.is_folder ? *got / "inside" : *got), "new");
    for (const auto& name : c.taken) EXPECT_EQ(file_bytes(t.path() / "into" / name), "old " + name);
  }
}

TEST(StagePlace, TenThousandTakenNamesFailAndMoveNothing) {
  TempFolder t;
  fs::create_directory(t / "into");
  put_file(t.path() / "into" / "report.txt", "");
  for (int n = 2; n <= 10000; ++n) {
    put_file(t.path() / "into" / ("report (" + std::to_string(n) + ").txt"), "");
  }
  put_file(t / "incoming", "new");

  auto got = place(t / "incoming", t / "into", "report.txt", false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, std::errc::file_exists);
  EXPECT_EQ(got.error().text, "10,000 copies named \"report.txt\" are there already");
  EXPECT_EQ(file_bytes(t / "incoming"), "new");
  EXPECT_EQ(names_in(t / "into").size(), 10000u);
  EXPECT_FALSE(fs::exists(t.path() / "into" / "report (10001).txt"));

  // One free name at the very end is still found.
  fs::remove(t.path() / "into" / "report (10000).txt");
  got = place(t / "incoming", t / "into", "report.txt", false);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, t.path() / "into" / "report (10000).txt");
}

TEST(StagePlace, OtherFailuresComeBackAsTheSystemSaysThem) {
  TempFolder t;
  auto got = place(t / "not-there", t.path(), "x", false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(got.error().text, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(StageRenameNew, NeverReplacesAFileOrAFolder) {
  TempFolder t;
  put_file(t / "a", "A");
  put_file(t / "b", "B");
  EXPECT_EQ(rename_new(t / "a", t / "b"), std::errc::file_exists);
  fs::create_directories(t / "d1" / "x");
  fs::create_directory(t / "d2");
  // an empty folder is taken too, though a plain rename would replace it
  EXPECT_EQ(rename_new(t / "d1", t / "d2"), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(t / "d1" / "x"));
  EXPECT_EQ(file_bytes(t / "b"), "B");
  EXPECT_FALSE(rename_new(t / "d1", t / "d3"));
  EXPECT_TRUE(fs::exists(t / "d3" / "x"));
}

TEST(StageRemoveStage, TakesTheIncomingFolderOnlyWhenItIsLeftEmpty) {
  TempFolder t;
  const fs::path incoming = t / ".korvane-incoming";
  for (const char* id : {"00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100"}) {
    fs::create_directories(incoming / id / "tree" / "deep");
    put_file(incoming / id / "0.part", "x");
  }
  // a link inside goes, what it points to stays
  put_file(t / "outside", "keep");
  fs::create_symlink(t / "outside", incoming / "00112233445566778899aabbccddeeff" / "1.part");

  remove_stage(incoming / "00112233445566778899aabbccddeeff");
  EXPECT_EQ(names_in(incoming), std::set<std::string>{"ffeeddccbbaa99887766554433221100"});
  EXPECT_EQ(file_bytes(t / "outside"), "keep");

  remove_stage(incoming / "ffeeddccbbaa99887766554433221100");
  EXPECT_FALSE(fs::exists(incoming));
  // nothing there: nothing happens
  remove_stage(incoming / "ffeeddccbbaa99887766554433221100");
  EXPECT_TRUE(fs::exists(t.path()));
}

TEST(StageFreeSpace, ReadsTheVolumeOrItsError) {
  TempFolder t;
  auto here = free_space(t.path());
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_GT(*here, 0u);
  // The standard library's own reading of the same volume (it asks statvfs too), a moment
  // apart: other writers may move it a little.
  const auto space = fs::space(t.path());
  EXPECT_NEAR(static_cast<double>(*here), static_cast<double>(space.available), 64.0 * (1 << 20));

  auto current = free_space("");
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_NEAR(static_cast<double>(*current), static_cast<double>(fs::space(".").available),
              64.0 * (1 << 20));

  auto missing = free_space(t / "no" / "such" / "volume");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(StageFileError, Texts) {
  const std::vector<std::pair<FileError, std::string>> cases = {
      {FileError::io("a/b.txt", "No space left on device"), "\"a/b.txt\": No space left on device"},
      {FileError::more_than_declared("b.bin", 1000),
       "more bytes came for \"b.bin\" than the 1000 its offer declared"},
      {FileError::short_file("c", 10, 20), "\"c\" ended at byte 10 of 20"},
      {FileError::hash_mismatch("d"),
       "the bytes of \"d\" do not match their hash, so it was deleted"},
      {FileError::wrong_start("e", 0, 512),
       "\"e\" was sent from byte 0, where this computer has 512"},
      // the name in its display form: escaped, in quotes
      {FileError::hash_mismatch("new\nline"), "the bytes of " + plan::display_name("new\nline") +
                                                  " do not match their hash, so it was deleted"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
  EXPECT_NE(plan::display_name("new\nline"), "\"new\nline\"");
}

}  // namespace
}  // namespace kr_files::stage
