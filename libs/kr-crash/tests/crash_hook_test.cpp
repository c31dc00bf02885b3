#include "kr_crash/crash_hook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "kr_store/crash_files.hpp"
#include "kr_test/test_user.hpp"

namespace fs = std::filesystem;

namespace {

class Folder {
 public:
  Folder() {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("kr-crash-" + std::to_string(rng()));
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Throws on a thread nobody named, with the hook in place for `logs`.
void fail_on_unnamed_thread(const fs::path& logs) {
  kr_crash::install_hook(logs, "korvane", nullptr);
  std::thread([] { throw std::runtime_error("broken invariant"); }).join();
}

}  // namespace

TEST(CrashHookDeathTest, WorkerThreadLeavesACrashFileAndTenStay) {
  // "fast": the child is a fork of this process, so it sees this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  Folder folder;
  const fs::path logs = folder.dir() / "logs";
  fs::create_directories(logs);
  // Twelve older files, of both programs.
  for (int i = 1; i <= 12; ++i) {
    const std::string program = i % 2 ? "korvaned" : "korvane";
    std::ofstream(logs / ("crash-" + program + "-" + std::to_string(i) + ".txt")) << "old\n";
  }
  EXPECT_DEATH(fail_on_unnamed_thread(logs), "");

  const auto files = kr_store::crash_files(logs);
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files.front().program, "korvane");
  EXPECT_GT(files.front().number, 12u);
  const std::string text = kr_test::read_file(files.front().path);
  EXPECT_EQ(text.rfind("korvane 0.9.0 stopped on an internal error.\nOS: linux x86_64\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("\nThread: (unnamed)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWhat: broken invariant\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\nBacktrace:\n"), std::string::npos) << text;
  // The three oldest went, whichever program wrote them.
  EXPECT_FALSE(fs::exists(logs / "crash-korvaned-1.txt"));
  EXPECT_FALSE(fs::exists(logs / "crash-korvane-2.txt"));
  EXPECT_FALSE(fs::exists(logs / "crash-korvaned-3.txt"));
  EXPECT_TRUE(fs::exists(logs / "crash-korvane-4.txt"));
}

TEST(CrashHookDeathTest, WithoutALogsFolderNoFileIsWritten) {
  // "fast": the child is a fork of this process, so it sees this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  Folder folder;
  fs::create_directories(folder.dir());
  // The hook still ends the process and the previous handler still reports.
  EXPECT_DEATH(fail_on_unnamed_thread({}), "broken invariant");
  EXPECT_TRUE(fs::is_empty(folder.dir()));
}
