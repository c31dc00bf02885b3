#include "kr_sys/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kr_sys::files {
namespace {

struct Folder {
  Folder() {
    std::string pattern = "/tmp/kr-sys-XXXXXX";
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void put(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p) << s;
}
std::string get(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Files, RenameNoReplaceRefusesAnExistingName) {
  Folder f;
  put(f.path / "a", "A");
  put(f.path / "b", "B");
  EXPECT_EQ(rename_no_replace(f.path / "a", f.path / "b"), std::errc::file_exists);
  EXPECT_EQ(get(f.path / "a"), "A");
  EXPECT_EQ(get(f.path / "b"), "B");
  EXPECT_FALSE(rename_no_replace(f.path / "a", f.path / "c"));
  EXPECT_FALSE(std::filesystem::exists(f.path / "a"));
  EXPECT_EQ(get(f.path / "c"), "A");
}

TEST(Files, CreateNewRefusesAnExistingName) {
  Folder f;
  put(f.path / "a", "A");
  File file;
  EXPECT_EQ(create_new(f.path / "a", 0600, file), std::errc::file_exists);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(create_new(f.path / "b", 0600, file));
  FileInfo fi;
  ASSERT_FALSE(info(file, fi));
  EXPECT_EQ(fi.mode, 0600u);
  EXPECT_EQ(fi.size, 0u);
}

TEST(Files, CreateFoldersMakesEveryMissingLevel) {
  Folder f;
  auto deep = f.path / "a" / "b" / "c";
  EXPECT_FALSE(create_folders(deep, 0700));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_FALSE(create_folders(deep, 0700));
  put(f.path / "file", "x");
  EXPECT_EQ(create_folders(f.path / "file" / "d", 0700), std::errc::not_a_directory);
}

// Links have no business where the program's own files are opened for writing.
TEST(Files, WritingOpensRefuseALinkAndLeaveItsTargetAlone) {
  Folder f;
  put(f.path / "target", "T");
  std::filesystem::create_symlink(f.path / "target", f.path / "link");
  File file;
  EXPECT_EQ(open_append(f.path / "link", 0600, file), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(create_new(f.path / "link", 0600, file), std::errc::file_exists);
  EXPECT_EQ(truncate_existing(f.path / "link"), std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(get(f.path / "target"), "T");
}

TEST(Files, EntriesAreDescribedWithOrWithoutFollowingLinks) {
  Folder f;
  put(f.path / "file", "x");
  std::filesystem::permissions(f.path / "file", std::filesystem::perms(0640));
  std::filesystem::create_directory(f.path / "dir");
  std::filesystem::create_directory_symlink(f.path / "dir", f.path / "link");
  EntryInfo e;
  ASSERT_FALSE(entry_info(f.path / "file", false, e));
  EXPECT_EQ(e.kind, EntryInfo::Kind::file);
  EXPECT_EQ(e.mode, 0640u);
  EXPECT_EQ(e.owner, ::geteuid());
  ASSERT_FALSE(entry_info(f.path / "link", false, e));
  EXPECT_EQ(e.kind, EntryInfo::Kind::link);
  ASSERT_FALSE(entry_info(f.path / "link", true, e));
  EXPECT_EQ(e.kind, EntryInfo::Kind::folder);
  EXPECT_EQ(entry_info(f.path / "missing", true, e), std::errc::no_such_file_or_directory);

  std::vector<std::string> names;
  ASSERT_FALSE(list_folder(f.path, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "file", "link"}));
  EXPECT_EQ(list_folder(f.path / "missing", names), std::errc::no_such_file_or_directory);
}

// The sender reads a file by offsets while the file's own position stays where it was.
TEST(Files, SendingOpensFollowLinksAndReadAtOffsets) {
  Folder f;
  put(f.path / "file", "abcdef");
  std::filesystem::create_symlink(f.path / "file", f.path / "link");
  File file;
  FileInfo fi;
  ASSERT_FALSE(open_for_sending(f.path / "link", file, fi));
  EXPECT_EQ(fi.size, 6u);

  struct Case {
    std::uint64_t offset;
    std::size_t want;
    std::string got;
  };
  for (const Case& c : {Case{2, 3, "cde"}, Case{4, 10, "ef"}, Case{6, 4, ""}, Case{100, 4, ""}}) {
    std::string buf(c.want, '\0');
    std::size_t got = 99;
    ASSERT_FALSE(read_at(file, std::as_writable_bytes(std::span(buf)), c.offset, got)) << c.offset;
    buf.resize(got);
    EXPECT_EQ(buf, c.got) << c.offset;
  }
  std::string first(2, '\0');
  std::size_t got = 0;
  ASSERT_FALSE(read_some(file, std::as_writable_bytes(std::span(first)), got));
  EXPECT_EQ(first.substr(0, got), "ab");

  File folder;
  EXPECT_EQ(open_for_sending(f.path, folder, fi), not_a_regular_file());
  EXPECT_FALSE(folder.is_open());
}

TEST(Files, FoldersAreMadeAndRemovedOneAtATime) {
  Folder f;
  ASSERT_FALSE(make_folder(f.path / "a", 0700));
  EXPECT_EQ(make_folder(f.path / "a", 0700), std::errc::file_exists);
  EXPECT_EQ(make_folder(f.path / "x" / "y", 0700), std::errc::no_such_file_or_directory);
  put(f.path / "a" / "in", "");
  EXPECT_EQ(remove_folder(f.path / "a"), std::errc::directory_not_empty);
  ASSERT_FALSE(remove_file(f.path / "a" / "in"));
  EXPECT_FALSE(remove_folder(f.path / "a"));
  EXPECT_FALSE(std::filesystem::exists(f.path / "a"));
}

TEST(Files, RemoveTreeTakesLinksNotWhatTheyPointTo) {
  Folder f;
  std::filesystem::create_directories(f.path / "t" / "a" / "b");
  put(f.path / "t" / "a" / "b" / "deep", "x");
  put(f.path / "kept", "kept");
  std::filesystem::create_directory(f.path / "kept-folder");
  put(f.path / "kept-folder" / "in", "in");
  std::filesystem::create_symlink(f.path / "kept", f.path / "t" / "to-file");
  std::filesystem::create_directory_symlink(f.path / "kept-folder",
                                            f.path / "t" / "a" / "to-folder");

  EXPECT_FALSE(remove_tree(f.path / "t"));
  EXPECT_FALSE(std::filesystem::exists(f.path / "t"));
  EXPECT_EQ(get(f.path / "kept"), "kept");
  EXPECT_EQ(get(f.path / "kept-folder" / "in"), "in");
  // nothing there is nothing to do; a file alone goes too
  EXPECT_FALSE(remove_tree(f.path / "t"));
  EXPECT_FALSE(remove_tree(f.path / "kept"));
  EXPECT_FALSE(std::filesystem::exists(f.path / "kept"));
}

// Inside an open folder: entered from it without following links, what is there described and
// removed there, whatever the folder's path comes to name meanwhile.
TEST(Files, WorkInsideAnOpenFolderNeverGoesThroughALink) {
  Folder f;
  namespace fs = std::filesystem;
  fs::create_directories(f.path / "elsewhere" / "in");
  put(f.path / "elsewhere" / "in" / "kept", "kept");
  fs::create_directory(f.path / "home");
  fs::create_directory_symlink(f.path / "elsewhere", f.path / "home" / "link");
  put(f.path / "home" / "file", "");

  File home;
  ASSERT_FALSE(open_folder(f.path / "home", home));
  File out;
  EXPECT_EQ(open_folder_in(home, "link", false, 0, out), std::errc::not_a_directory);
  EXPECT_EQ(open_folder_in(home, "link", true, 0700, out), std::errc::not_a_directory);
  EXPECT_EQ(open_folder_in(home, "file", true, 0700, out), std::errc::not_a_directory);
  EXPECT_EQ(open_folder_in(home, "missing", false, 0, out), std::errc::no_such_file_or_directory);
  EXPECT_EQ(open_folder_in(home, "a/b", true, 0700, out), std::errc::invalid_argument);
  EXPECT_EQ(open_folder_in(home, "..", false, 0, out), std::errc::invalid_argument);

  File made;
  ASSERT_FALSE(open_folder_in(home, "made", true, 0750, made));
  FileInfo info;
  ASSERT_FALSE(files::info(made, info));
  EXPECT_EQ(info.mode & 0700u, 0700u);
  EXPECT_EQ(info.owner, ::geteuid());
  // Renamed away and replaced by a link: what is made inside goes where the open folder is.
  fs::rename(f.path / "home" / "made", f.path / "moved");
  fs::create_directory_symlink(f.path / "elsewhere", f.path / "home" / "made");
  File inner;
  ASSERT_FALSE(open_folder_in(made, "inner", true, 0700, inner));
  EXPECT_TRUE(fs::is_directory(f.path / "moved" / "inner"));
  EXPECT_FALSE(fs::exists(f.path / "elsewhere" / "inner"));

  EntryInfo entry;
  ASSERT_FALSE(entry_info_in(home, "link", entry));
  EXPECT_EQ(entry.kind, EntryInfo::Kind::link);
  std::vector<std::string> names;
  ASSERT_FALSE(list_folder_in(home, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "link", "made"}));

  // Removing takes the links themselves, at every level, never what they lead to.
  fs::create_directory_symlink(f.path / "elsewhere", f.path / "moved" / "inner" / "deep-link");
  File top;
  ASSERT_FALSE(open_folder(f.path, top));
  EXPECT_FALSE(remove_tree_in(top, "moved"));
  EXPECT_FALSE(remove_tree_in(home, "link"));
  EXPECT_FALSE(remove_tree_in(home, "missing"));
  EXPECT_FALSE(fs::exists(f.path / "moved"));
  EXPECT_FALSE(fs::exists(f.path / "home" / "link"));
  EXPECT_EQ(get(f.path / "elsewhere" / "in" / "kept"), "kept");
  EXPECT_EQ(remove_in(home, "file", true), std::errc::not_a_directory);
  EXPECT_FALSE(remove_in(home, "file", false));
}

TEST(Files, HardLinkAndCutTo) {
  Folder f;
  put(f.path / "a", "abcdef");
  ASSERT_FALSE(hard_link(f.path / "a", f.path / "b"));
  EXPECT_EQ(hard_link(f.path / "a", f.path / "b"), std::errc::file_exists);
  EXPECT_EQ(std::filesystem::hard_link_count(f.path / "a"), 2u);

  ASSERT_FALSE(cut_to(f.path / "a", 2));
  EXPECT_EQ(get(f.path / "b"), "ab");
  // a link is not cut through, nor is a folder cut
  std::filesystem::create_symlink(f.path / "a", f.path / "link");
  EXPECT_TRUE(cut_to(f.path / "link", 0));
  EXPECT_EQ(get(f.path / "a"), "ab");
  EXPECT_TRUE(cut_to(f.path, 0));
  EXPECT_EQ(cut_to(f.path / "none", 0), std::errc::no_such_file_or_directory);
}

TEST(Files, FreeSpaceIsWhatThisUserMayWrite) {
  Folder f;
  std::uint64_t bytes = 0;
  ASSERT_FALSE(free_space(f.path, bytes));
  // the standard library reads the same figure (statvfs's blocks for unprivileged users), a
  // moment apart: other writers may move it a little
  EXPECT_NEAR(static_cast<double>(bytes),
              static_cast<double>(std::filesystem::space(f.path).available), 64.0 * (1 << 20));
  EXPECT_EQ(free_space(f.path / "none", bytes), std::errc::no_such_file_or_directory);
}

TEST(Files, EntryTimesInNanoseconds) {
  Folder f;
  put(f.path / "a", "");
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (f.path / "a").c_str(), times, 0), 0);
  EntryInfo info;
  ASSERT_FALSE(entry_info(f.path / "a", false, info));
  EXPECT_EQ(info.mtime, 1'700'000'000);
  EXPECT_EQ(info.mtime_ns, 1'700'000'000'123'456'789);
}

}  // namespace
}  // namespace kr_sys::files
