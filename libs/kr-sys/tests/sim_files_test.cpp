#include "kr_sys/sim/files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kr_sys::sim {
namespace {

using files::File;

std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::string read_all(SimFiles& fs, const File& f) {
  std::string out;
  std::byte buf[3];
  for (;;) {
    std::size_t got = 0;
    EXPECT_FALSE(fs.read_some(f, buf, got));
    if (got == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), got);
  }
}

TEST(SimFiles, OpeningFollowsTheSystemsRules) {
  SimFiles fs;
  File f;
  ASSERT_FALSE(fs.create_folders("/home/a", 0700));
  EXPECT_TRUE(fs.is_folder("/home"));
  EXPECT_EQ(fs.mode("/home/a"), 0700u);
  ASSERT_FALSE(fs.open_read_write("/home/a/f", 0600, f));
  EXPECT_EQ(fs.mode("/home/a/f"), 0600u);

  struct Case {
    const char* name;
    std::error_code got;
    std::errc want;
  };
  File g;
  const Case cases[] = {
      {"create_new on a taken name", fs.create_new("/home/a/f", 0600, g), std::errc::file_exists},
      {"open_read of nothing", fs.open_read("/home/a/none", g),
       std::errc::no_such_file_or_directory},
      {"a file in a missing folder", fs.open_read_write("/nowhere/f", 0600, g),
       std::errc::no_such_file_or_directory},
      {"a file under a file", fs.open_read_write("/home/a/f/g", 0600, g),
       std::errc::not_a_directory},
      {"folders through a file", fs.create_folders("/home/a/f/sub", 0700),
       std::errc::not_a_directory},
      {"writing a folder", fs.open_append("/home/a", 0600, g), std::errc::is_a_directory},
      {"truncating nothing", fs.truncate_existing("/home/a/none"),
       std::errc::no_such_file_or_directory},
      {"removing a folder", fs.remove_file("/home/a"), std::errc::is_a_directory},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_FALSE(g.is_open());
}

TEST(SimFiles, OpeningIntoAFileThatIsOpenClosesTheOldOne) {
  SimFiles fs;
  File f;
  ASSERT_FALSE(fs.open_read_write("/a", 0600, f));
  ASSERT_FALSE(fs.try_lock_exclusive(f));
  ASSERT_FALSE(fs.open_read_write("/b", 0600, f));
  // The lock went with the first open.
  File other;
  ASSERT_FALSE(fs.open_read_write("/a", 0600, other));
  EXPECT_FALSE(fs.try_lock_exclusive(other));
}

TEST(SimFiles, OpensKeepTheirOwnPositionAndAppendsGoToTheEnd) {
  SimFiles fs;
  File w;
  ASSERT_FALSE(fs.open_read_write("/f", 0644, w));
  std::size_t put = 0;
  ASSERT_FALSE(fs.write_some(w, bytes_of("hello"), put));
  EXPECT_EQ(put, 5u);

  File a;
  ASSERT_FALSE(fs.open_append("/f", 0600, a));
  ASSERT_FALSE(fs.write_some(a, bytes_of(" world"), put));
  // The first open writes at its own position, over the start.
  ASSERT_FALSE(fs.write_some(w, bytes_of("!"), put));
  EXPECT_EQ(fs.contents("/f"), "hello!world");

  File r;
  ASSERT_FALSE(fs.open_read("/f", r));
  EXPECT_EQ(read_all(fs, r), "hello!world");
  files::FileInfo info;
  ASSERT_FALSE(fs.info(r, info));
  EXPECT_EQ(info.size, 11u);
  EXPECT_EQ(info.mode, 0644u);  // the mode of the first creation stays

  // A read-only open refuses writes, a write-only one reads.
  EXPECT_EQ(fs.write_some(r, bytes_of("x"), put), std::errc::bad_file_descriptor);
  std::byte b[1];
  std::size_t got = 0;
  EXPECT_EQ(fs.read_some(a, b, got), std::errc::bad_file_descriptor);

  ASSERT_FALSE(fs.truncate_existing("/f"));
  EXPECT_EQ(fs.contents("/f"), "");
}

TEST(SimFiles, RenamesMoveFilesAndWholeFolders) {
  SimFiles fs;
  ASSERT_FALSE(fs.create_folders("/d/sub", 0700));
  File f;
  ASSERT_FALSE(fs.create_new("/d/sub/x", 0600, f));
  ASSERT_FALSE(fs.create_new("/y", 0600, f));
  std::size_t put = 0;
  ASSERT_FALSE(fs.write_some(f, bytes_of("Y"), put));

  EXPECT_EQ(fs.rename_exclusive("/y", "/d/sub/x"), std::errc::file_exists);
  EXPECT_EQ(fs.contents("/y"), "Y");
  ASSERT_FALSE(fs.rename_replace("/y", "/d/sub/x"));
  EXPECT_FALSE(fs.entry_exists("/y"));
  EXPECT_EQ(fs.contents("/d/sub/x"), "Y");

  ASSERT_FALSE(fs.rename_exclusive("/d", "/e"));
  EXPECT_FALSE(fs.entry_exists("/d/sub/x"));
  EXPECT_EQ(fs.contents("/e/sub/x"), "Y");
  EXPECT_EQ(fs.rename_replace("/none", "/z"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs.rename_replace("/e/sub/x", "/missing/x"), std::errc::no_such_file_or_directory);
  // A folder does not replace a file, nor a file a folder.
  ASSERT_FALSE(fs.create_new("/file", 0600, f));
  EXPECT_EQ(fs.rename_replace("/e", "/file"), std::errc::not_a_directory);
  EXPECT_EQ(fs.rename_replace("/file", "/e"), std::errc::is_a_directory);
  EXPECT_FALSE(fs.sync_folder("/e/sub"));
  EXPECT_EQ(fs.sync_folder("/file"), std::errc::not_a_directory);
}

// What a crash would keep: bytes written are unflushed until the file or its volume is
// flushed; a rename keeps the state, a started writeback flushes nothing.
TEST(SimFiles, KnowsWhichFilesAreFlushed) {
  SimFiles fs;
  File a, b;
  ASSERT_FALSE(fs.create_new("/a", 0600, a));
  ASSERT_FALSE(fs.create_new("/b", 0600, b));
  EXPECT_EQ(fs.flushed("/a"), true);  // nothing written yet
  EXPECT_EQ(fs.flushed("/none"), std::nullopt);
  std::size_t put = 0;
  ASSERT_FALSE(fs.write_some(a, bytes_of("A"), put));
  ASSERT_FALSE(fs.write_some(b, bytes_of("B"), put));
  EXPECT_EQ(fs.flushed("/a"), false);
  ASSERT_FALSE(fs.start_writeback(a, 0, 1));
  EXPECT_EQ(fs.flushed("/a"), false);
  ASSERT_FALSE(fs.sync(a));
  EXPECT_EQ(fs.flushed("/a"), true);
  EXPECT_EQ(fs.flushed("/b"), false);
  ASSERT_FALSE(fs.rename_replace("/b", "/c"));
  EXPECT_EQ(fs.flushed("/c"), false);
  ASSERT_FALSE(fs.cut_to("/a", 0));
  EXPECT_EQ(fs.flushed("/a"), false);
  EXPECT_EQ(fs.sync_volume("/missing"), std::errc::no_such_file_or_directory);
  ASSERT_FALSE(fs.sync_volume("/"));
  EXPECT_EQ(fs.flushed("/a"), true);
  EXPECT_EQ(fs.flushed("/c"), true);
}

TEST(SimFiles, TwoOpensOfOneFileExcludeEachOther) {
  SimFiles fs;
  File first;
  File second;
  ASSERT_FALSE(fs.open_read_write("/lock", 0600, first));
  ASSERT_FALSE(fs.open_read_write("/lock", 0600, second));
  ASSERT_FALSE(fs.try_lock_exclusive(first));
  EXPECT_FALSE(fs.try_lock_exclusive(first));  // the holder may take it again
  EXPECT_EQ(fs.try_lock_exclusive(second), std::errc::operation_would_block);

  // A waiting lock is granted once the holder closes.
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    EXPECT_FALSE(fs.lock_exclusive(second));
    granted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(granted.load());
  first.close();
  waiter.join();
  EXPECT_TRUE(granted.load());

  File third;
  ASSERT_FALSE(fs.open_read_write("/lock", 0600, third));
  EXPECT_EQ(fs.try_lock_exclusive(third), std::errc::operation_would_block);
}

TEST(SimFiles, FoldersListTheirOwnEntriesAndEntriesAreDescribed) {
  SimFiles fs;
  File f;
  ASSERT_FALSE(fs.create_folders("/home/a/b", 0700));
  ASSERT_FALSE(fs.open_read_write("/home/a/f", 0640, f));
  std::vector<std::string> names;
  ASSERT_FALSE(fs.list_folder("/home/a", names));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "f"}));
  ASSERT_FALSE(fs.list_folder("/", names));
  EXPECT_EQ(names, std::vector<std::string>{"home"});
  EXPECT_EQ(fs.list_folder("/home/a/f", names), std::errc::not_a_directory);
  EXPECT_EQ(fs.list_folder("/none", names), std::errc::no_such_file_or_directory);
  files::EntryInfo e;
  ASSERT_FALSE(fs.entry_info("/home/a/f", false, e));
  EXPECT_EQ(e.kind, files::EntryInfo::Kind::file);
  EXPECT_EQ(e.mode, 0640u);
  EXPECT_EQ(e.owner, 1000u);
  ASSERT_FALSE(fs.entry_info("/home/a/b", true, e));
  EXPECT_EQ(e.kind, files::EntryInfo::Kind::folder);
  EXPECT_EQ(fs.entry_info("/none", false, e), std::errc::no_such_file_or_directory);
}

TEST(SimFiles, WorkInsideAnOpenFolderGoesWhereItWasOpened) {
  SimFiles fs;
  ASSERT_FALSE(fs.create_folders("/home/a", 0700));
  File home;
  ASSERT_FALSE(fs.open_folder("/home", home));
  File made;
  ASSERT_FALSE(fs.open_folder_in(home, "b", true, 0750, made));
  EXPECT_EQ(fs.mode("/home/b"), 0750u);
  File again;
  ASSERT_FALSE(fs.open_folder_in(home, "b", true, 0700, again));
  EXPECT_EQ(fs.mode("/home/b"), 0750u);
  File f;
  ASSERT_FALSE(fs.open_read_write("/home/b/f", 0600, f));
  EXPECT_EQ(fs.open_folder_in(home, "c", false, 0, again), std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs.open_folder_in(made, "f", false, 0, again), std::errc::not_a_directory);
  EXPECT_EQ(fs.open_folder_in(home, "b/f", false, 0, again), std::errc::invalid_argument);
  std::vector<std::string> names;
  ASSERT_FALSE(fs.list_folder_in(made, names));
  EXPECT_EQ(names, std::vector<std::string>{"f"});
  files::EntryInfo e;
  ASSERT_FALSE(fs.entry_info_in(made, "f", e));
  EXPECT_EQ(e.kind, files::EntryInfo::Kind::file);
  files::FileInfo info;
  ASSERT_FALSE(fs.info(made, info));
  EXPECT_EQ(info.owner, 1000u);
  EXPECT_EQ(fs.remove_in(home, "b", true), std::errc::directory_not_empty);
  ASSERT_FALSE(fs.remove_in(made, "f", false));
  ASSERT_FALSE(fs.remove_in(home, "b", true));
  EXPECT_FALSE(fs.entry_exists("/home/b"));
  EXPECT_EQ(fs.list_folder_in(f, names), std::errc::bad_file_descriptor);
}

TEST(SimFiles, SendingOpensTakeOnlyFilesAndReadAtOffsets) {
  SimFiles fs;
  ASSERT_FALSE(fs.create_folders("/d", 0700));
  File w;
  ASSERT_FALSE(fs.open_append("/d/f", 0600, w));
  ASSERT_FALSE(files::write_all(w, bytes_of("abcdef")));
  files::EntryInfo e;
  ASSERT_FALSE(fs.entry_info("/d/f", false, e));
  EXPECT_EQ(e.size, 6u);

  File f;
  files::FileInfo fi;
  ASSERT_FALSE(fs.open_for_sending("/d/f", f, fi));
  EXPECT_EQ(fi.size, 6u);
  std::byte buf[3];
  std::size_t got = 0;
  ASSERT_FALSE(fs.read_at(f, buf, 4, got));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), got), "ef");
  ASSERT_FALSE(fs.read_at(f, buf, 9, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(read_all(fs, f), "abcdef");  // reads at offsets leave the position alone

  File other;
  EXPECT_EQ(fs.open_for_sending("/d", other, fi), files::not_a_regular_file());
  EXPECT_EQ(fs.open_for_sending("/d/none", other, fi), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(other.is_open());
}

TEST(SimFiles, CallsOnAFileGoToTheBackendThatOpenedIt) {
  // The platform stays Linux here; the free functions still reach the sim for its files.
  SimFiles fs;
  File f;
  ASSERT_FALSE(fs.open_append("/log", 0600, f));
  ASSERT_FALSE(files::write_all(f, bytes_of("line\n")));
  EXPECT_EQ(fs.contents("/log"), "line\n");
  File never;
  std::size_t put = 0;
  EXPECT_EQ(files::write_some(never, bytes_of("x"), put), std::errc::bad_file_descriptor);
}

TEST(SimFiles, FoldersLinksCutsAndFreeSpace) {
  SimFiles fs;
  ASSERT_FALSE(fs.make_folder("/a", 0700));
  EXPECT_EQ(fs.make_folder("/a", 0700), std::errc::file_exists);
  EXPECT_EQ(fs.make_folder("/x/y", 0700), std::errc::no_such_file_or_directory);
  // a sibling whose name sorts between "/a" and "/a/..." is not inside it
  ASSERT_FALSE(fs.make_folder("/a b", 0700));
  ASSERT_FALSE(fs.make_folder("/a-c", 0700));
  File f;
  ASSERT_FALSE(fs.create_new("/a/in", 0600, f));
  std::size_t put = 0;
  ASSERT_FALSE(fs.write_some(f, bytes_of("abcdef"), put));
  EXPECT_EQ(fs.remove_folder("/a"), std::errc::directory_not_empty);

  ASSERT_FALSE(fs.hard_link("/a/in", "/a b/same"));
  EXPECT_EQ(fs.hard_link("/a/in", "/a b/same"), std::errc::file_exists);
  EXPECT_EQ(fs.hard_link("/a", "/folder-link"), std::errc::operation_not_permitted);
  ASSERT_FALSE(fs.cut_to("/a/in", 2));
  EXPECT_EQ(fs.contents("/a b/same"), "ab");
  EXPECT_EQ(fs.cut_to("/a", 0), std::errc::is_a_directory);

  ASSERT_FALSE(fs.remove_file("/a/in"));
  EXPECT_FALSE(fs.remove_folder("/a"));
  EXPECT_FALSE(fs.entry_exists("/a"));
  EXPECT_EQ(fs.contents("/a b/same"), "ab");
  EXPECT_TRUE(fs.is_folder("/a-c"));

  std::uint64_t bytes = 0;
  fs.set_free_space(12345);
  ASSERT_FALSE(fs.free_space("/a b", bytes));
  EXPECT_EQ(bytes, 12345u);
  EXPECT_EQ(fs.free_space("/none", bytes), std::errc::no_such_file_or_directory);

  fs.refuse_exclusive_rename(true);
  EXPECT_EQ(fs.rename_exclusive("/a b", "/z"), std::errc::invalid_argument);
  EXPECT_TRUE(fs.is_folder("/a b"));
}

}  // namespace
}  // namespace kr_sys::sim
