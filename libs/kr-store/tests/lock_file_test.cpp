#include "kr_store/lock_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "child_process.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::names_in;
using testing::TempFolder;

// Whether another open of the file could take an exclusive lock right now.
bool lockable(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(LockFile, CreatesTheLockFileBesideEvenWithoutTheFile) {
  TempFolder tmp;
  auto settings = tmp / "config" / "korvaned.toml";
  auto lock = lock_file(settings);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ(lock->path(), tmp / "config" / "korvaned.toml.lock");
  EXPECT_EQ(names_in(tmp / "config"), std::set<std::string>{"korvaned.toml.lock"});
  EXPECT_FALSE(lockable(lock->path()));
}

TEST(LockFile, ClosingReleasesAndTheLockFileStays) {
  TempFolder tmp;
  auto settings = tmp / "korvaned.toml";
  {
    auto lock = lock_file(settings);
    ASSERT_TRUE(lock.ok());
  }
  EXPECT_TRUE(lockable(tmp / "korvaned.toml.lock"));
  EXPECT_EQ(std::filesystem::file_size(tmp / "korvaned.toml.lock"), 0u);
}

TEST(LockFile, TwoLocksInOneProcessExcludeEachOther) {
  TempFolder tmp;
  auto settings = tmp / "korvaned.toml";
  auto first = std::make_optional(lock_file(settings));
  ASSERT_TRUE(first->ok());
  std::atomic<bool> released{false}, second_saw_release{false};
  std::thread other([&] {
    auto second = lock_file(settings);
    second_saw_release = second.ok() && released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  first.reset();
  other.join();
  EXPECT_TRUE(second_saw_release);
}

TEST(LockFile, UnopenableLockPathIsAnIoErrorNamingIt) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "korvaned.toml.lock");
  auto lock = lock_file(tmp / "korvaned.toml");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(),
            (tmp / "korvaned.toml.lock").string() + ": Is a directory (os error 21)");
}

TEST(LockFile, TwoProcessesContend) {
  TempFolder tmp;
  auto settings = (tmp / "korvaned.toml").string();
  testing::Child first({KR_STORE_HELPER, "lock", settings});
  ASSERT_EQ(first.read_line(), "waiting");
  ASSERT_EQ(first.read_line(), "locked");
  EXPECT_FALSE(lockable(tmp / "korvaned.toml.lock"));

  testing::Child second({KR_STORE_HELPER, "lock", settings});
  ASSERT_EQ(second.read_line(), "waiting");
  // The second waits while the first holds the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second.has_output());

  first.close_input();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.read_line(), "locked");
  EXPECT_FALSE(lockable(tmp / "korvaned.toml.lock"));
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(lockable(tmp / "korvaned.toml.lock"));
}

TEST(LockFile, AKilledHolderReleasesTheLock) {
  TempFolder tmp;
  auto settings = (tmp / "korvaned.toml").string();
  testing::Child holder({KR_STORE_HELPER, "lock", settings});
  ASSERT_EQ(holder.read_line(), "waiting");
  ASSERT_EQ(holder.read_line(), "locked");
  holder.kill(SIGKILL);
  holder.wait();
  auto lock = lock_file(settings);
  EXPECT_TRUE(lock.ok());
}

}  // namespace
}  // namespace kr_store
