#include "kr_store/crash_files.hpp"

#include <gtest/gtest.h>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using testing::names_in;
using testing::put_file;
using testing::TempFolder;

TEST(CrashFiles, NamesThatCount) {
  struct Case {
    std::string name;
    std::string program;  // empty: not a crash file
    std::uint64_t number;
  };
  const Case cases[] = {
      {"crash-korvaned-42.txt", "korvaned", 42},
      {"crash-a-b-7.txt", "a-b", 7},
      {"crash-x-+7.txt", "x", 7},
      {"crash-x-007.txt", "x", 7},
      {"crash-x-18446744073709551615.txt", "x", 18446744073709551615ull},
      {"crash--5.txt", "", 0},
      {"crash-x-.txt", "", 0},
      {"crash-x-7.TXT", "", 0},
      {"crash-x-7z.txt", "", 0},
      {"crash-7.txt", "", 0},
      {"crash-x-+.txt", "", 0},
      {"crash-x-++7.txt", "", 0},
      {"crash-x--7.txt", "x-", 7},
      {"crash-x-18446744073709551616.txt", "", 0},
      {"Crash-x-7.txt", "", 0},
      {"crash-\xFF-7.txt", "", 0},
      {"korvaned.log", "", 0},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    put_file(tmp / c.name, "report");
    auto files = crash_files(tmp.path());
    if (c.program.empty()) {
      EXPECT_TRUE(files.empty()) << c.name;
    } else {
      ASSERT_EQ(files.size(), 1u) << c.name;
      EXPECT_EQ(files[0], (CrashFile{tmp / c.name, c.program, c.number}));
    }
  }
}

TEST(CrashFiles, NewestFirstThenGreaterPath) {
  TempFolder tmp;
  for (const char* n : {"crash-a-5.txt", "crash-b-5.txt", "crash-a-6.txt", "crash-z-1.txt"}) {
    put_file(tmp / n, "");
  }
  std::filesystem::create_directory(tmp / "crash-dir-3.txt");
  std::vector<std::string> order;
  for (const auto& f : crash_files(tmp.path())) order.push_back(f.path.filename().string());
  EXPECT_EQ(order, (std::vector<std::string>{"crash-a-6.txt", "crash-b-5.txt", "crash-a-5.txt",
                                             "crash-dir-3.txt", "crash-z-1.txt"}));
  EXPECT_TRUE(crash_files(tmp / "missing").empty());
}

TEST(CrashFiles, PruningKeepsTheTenNewest) {
  for (int count : {9, 10, 12}) {
    TempFolder tmp;
    put_file(tmp / "korvaned.log", "log");
    for (int i = 1; i <= count; ++i) {
      // Programs alternate: they count together.
      put_file(tmp / ("crash-" + std::string(i % 2 ? "korvaned" : "korvane") + "-" +
                      std::to_string(100 + i) + ".txt"),
               "");
    }
    prune_crash_files(tmp.path());
    auto names = names_in(tmp.path());
    EXPECT_EQ(names.size(), static_cast<std::size_t>(std::min(count, 10) + 1));
    EXPECT_TRUE(names.count("korvaned.log"));
    if (count == 12) {
      EXPECT_FALSE(names.count("crash-korvaned-101.txt"));
      EXPECT_FALSE(names.count("crash-korvane-102.txt"));
      EXPECT_TRUE(names.count("crash-korvaned-103.txt"));
    }
  }
  prune_crash_files("/nonexistent/kr-store/logs");
}

}  // namespace
}  // namespace kr_store
