#include "kr_store/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

std::uint32_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0xffffffff;
  return st.st_mode & 07777;
}

TEST(Identity, CreatedOnceThenReadBack) {
  TempFolder tmp;
  auto data = tmp / "korvane" / "data";
  auto made = read_or_create_identity(data);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(made->created);
  auto key = data / "identity.key";
  std::string bytes = file_bytes(key);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes, std::string(made->seed.bytes().begin(), made->seed.bytes().end()));
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(names_in(data), std::set<std::string>{"identity.key"});

  auto again = read_or_create_identity(data);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->seed.bytes(), made->seed.bytes());

  // Two new identities differ.
  TempFolder other;
  auto second = read_or_create_identity(other.path());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->seed.bytes(), made->seed.bytes());
}

TEST(Identity, ExistingDataFolderIsMadePrivateWhenTheKeyIsCreated) {
  TempFolder tmp;
  auto data = tmp / "data";
  std::filesystem::create_directories(data / "logs");
  ::chmod(data.c_str(), 0755);
  ASSERT_TRUE(read_or_create_identity(data).ok());
  EXPECT_EQ(mode_of(data), 0700u);
}

TEST(Identity, RefusedFilesAreLeftAlone) {
  struct Case {
    std::string bytes;
    std::uint32_t mode;
    std::string message;  // after the path
  };
  const Case cases[] = {
      {std::string(31, 'x'), 0600,
       " is damaged (31 bytes, expected 32). It is this computer's identity, and every pairing "
       "depends on it: restore it from a backup, or move it away and pair this computer again"},
      {"", 0600, " is damaged (0 bytes, expected 32)."},
      {std::string(64, 'x'), 0400, " is damaged (64 bytes, expected 32)."},
      {std::string(32, 'x'), 0644,
       " can be read by other users of this computer (mode 644). It is this computer's "
       "identity: make it yours alone with chmod 600, and if someone else may have read it, "
       "move it away and pair this computer again"},
      {std::string(32, 'x'), 0640, " can be read by other users of this computer (mode 640)."},
      {std::string(32, 'x'), 0604, " can be read by other users of this computer (mode 604)."},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    auto key = tmp / "identity.key";
    put_file(key, c.bytes);
    ::chmod(key.c_str(), c.mode);
    auto r = read_or_create_identity(tmp.path());
    ASSERT_FALSE(r.ok()) << c.mode;
    std::string want = key.string() + c.message;
    EXPECT_EQ(r.error().message().substr(0, want.size()), want);
    EXPECT_EQ(file_bytes(key), c.bytes);
    EXPECT_EQ(mode_of(key), c.mode);
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"identity.key"});
  }
}

TEST(Identity, AcceptedModes) {
  for (std::uint32_t mode : {0600u, 0400u, 0700u, 0620u, 0602u}) {
    TempFolder tmp;
    auto key = tmp / "identity.key";
    put_file(key, std::string(32, '\x07'));
    ::chmod(key.c_str(), mode);
    auto r = read_or_create_identity(tmp.path());
    ASSERT_TRUE(r.ok()) << mode << " " << r.error().message();
    EXPECT_FALSE(r->created);
    EXPECT_EQ(r->seed.bytes()[31], 7);
  }
}

TEST(Identity, UnreadableKeyIsAnIoErrorAndNoKeyIsMade) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "identity.key");
  auto r = read_or_create_identity(tmp.path());
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().as<StoreError::Io>(), nullptr);
  EXPECT_EQ(r.error().as<StoreError::Io>()->path, tmp / "identity.key");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "identity.key"));
}

TEST(Identity, UnwritableDataFolderOnFirstStart) {
  TempFolder tmp;
  put_file(tmp / "data", "a file where the folder should be");
  auto r = read_or_create_identity(tmp / "data");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().as<StoreError::Io>(), nullptr);
  EXPECT_EQ(file_bytes(tmp / "data"), "a file where the folder should be");
}

}  // namespace
}  // namespace kr_store
