#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_files/stage.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_files::stage {
namespace {

namespace fs = std::filesystem;
using kr_store::testing::names_in;
using kr_store::testing::put_file;
using kr_store::testing::set_modified;
using kr_store::testing::TempFolder;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kNow = 1'750'000'000 * kSecond;

constexpr const char* kLine =
    "INFO kr_files::stage: {} transfers of files interrupted more than "
    "a week ago were cleared";

std::string line_for(int count) {
  std::string line = kLine;
  return line.replace(line.find("{}"), 2, std::to_string(count));
}

// One staging folder under root/laptop/.korvane-incoming, its digest file written `age` ago.
fs::path staging(const fs::path& root, const std::string& name, std::int64_t age,
                 bool digest = true) {
  const fs::path stage = root / "laptop" / ".korvane-incoming" / name;
  fs::create_directories(stage);
  put_file(stage / "0.part", "bytes");
  if (digest) {
    put_file(stage / "offer", std::string(32, 'd'));
    set_modified(stage / "offer", kNow - age);
    // the folder itself is new: the digest's time is what counts
    set_modified(stage, kNow);
  } else {
    set_modified(stage, kNow - age);
  }
  return stage;
}

struct SweepCase {
  const char* what;
  std::string name;
  std::int64_t age;
  bool digest;
  bool removed;
};

TEST(StageSweep, RemovesWhatAWeekHasNotTouched) {
  const std::string id = "00112233445566778899aabbccddeeff";
  const std::vector<SweepCase> cases = {
      {"6 days 23 hours", id, 6 * kDay + 23 * kHour, true, false},
      {"a second short of 7 days", id, 7 * kDay - kSecond, true, false},
      {"exactly 7 days", id, 7 * kDay, true, true},
      {"a year", id, 365 * kDay, true, true},
      {"upper-case hex", "00112233445566778899AABBCCDDEEFF", 8 * kDay, true, true},
      {"not an offer id, however old", "my-folder", 365 * kDay, true, false},
      {"31 hex digits", id.substr(1), 365 * kDay, true, false},
      {"no digest: the folder's own time", id, 8 * kDay, false, true},
      {"no digest, a new folder", id, kHour, false, false},
      {"a time after now", id, -kDay, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kr_link::testing::LogCapture log;
    TempFolder root;
    const fs::path stage = staging(root.path(), c.name, c.age, c.digest);
    EXPECT_EQ(sweep_stale_stages(root.path(), kNow), c.removed ? 1u : 0u);
    EXPECT_EQ(fs::exists(stage), !c.removed);
    // the incoming folder goes with its last staging
    EXPECT_EQ(fs::exists(stage.parent_path()), !c.removed);
    EXPECT_EQ(log.lines_of("kr_files::stage"),
              c.removed ? std::vector<std::string>{line_for(1)} : std::vector<std::string>{});
  }
}

TEST(StageSweep, CountsOverEveryReceiveFolderAndKeepsTheRest) {
  kr_link::testing::LogCapture log;
  TempFolder root;
  const fs::path old_a = staging(root.path(), "0000000000000000000000000000000a", 9 * kDay);
  const fs::path old_b = staging(root.path(), "0000000000000000000000000000000b", 8 * kDay);
  const fs::path fresh = staging(root.path(), "0000000000000000000000000000000c", kDay);
  const fs::path other =
      root.path() / "desktop" / ".korvane-incoming" / "0000000000000000000000000000000d";
  fs::create_directories(other);
  put_file(other / "offer", std::string(32, 'd'));
  set_modified(other / "offer", kNow - 10 * kDay);
  // a plain file among the receive folders, and a receive folder without staging
  put_file(root.path() / "notes.txt", "");
  fs::create_directories(root.path() / "tablet");

  EXPECT_EQ(sweep_stale_stages(root.path(), kNow), 3u);
  EXPECT_FALSE(fs::exists(old_a));
  EXPECT_FALSE(fs::exists(old_b));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(other.parent_path()));
  EXPECT_EQ(names_in(root.path()),
            (std::set<std::string>{"desktop", "laptop", "notes.txt", "tablet"}));
  EXPECT_EQ(log.lines_of("kr_files::stage"), std::vector<std::string>{line_for(3)});
}

TEST(StageSweep, ARootThatIsNotThereSweepsNothing) {
  TempFolder root;
  EXPECT_EQ(sweep_stale_stages(root / "missing", kNow), 0u);
}

TEST(StageTidyClipboard, KeepsTheOfferJustReceivedAndTheNewestBeforeIt) {
  struct Entry {
    std::string name;
    std::int64_t at;
    bool folder;
  };
  struct TidyCase {
    const char* what;
    std::vector<Entry> entries;
    std::set<std::string> left;
  };
  const std::vector<TidyCase> cases = {
      {"A, B and C besides the kept one",
       {{"A", kNow - 3 * kHour, true}, {"B", kNow - 2 * kHour, true}, {"C", kNow - kHour, true}},
       {"C", "keep"}},
      {"the kept one is never taken for the newest",
       {{"A", kNow - 3 * kHour, true}, {"B", kNow - 2 * kHour, true}},
       {"B", "keep"}},
      {"equal times: the path sorting last stays",
       {{"x", kNow - kHour, true}, {"y", kNow - kHour, true}, {"w", kNow - 2 * kHour, true}},
       {"y", "keep"}},
      {"nearer than a second apart still tells them apart",
       {{"late", kNow - kHour + 2, true}, {"early", kNow - kHour + 1, true}},
       {"late", "keep"}},
      {"plain files are neither counted nor removed",
       {{"A", kNow - 3 * kHour, true}, {"notes", kNow, false}, {"B", kNow - 2 * kHour, true}},
       {"B", "keep", "notes"}},
      {"only the kept one", {}, {"keep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    const fs::path clip = t / ".korvane-clipboard";
    fs::create_directories(clip / "keep");
    put_file(clip / "keep" / "pasted.txt", "");
    set_modified(clip / "keep", kNow - 30 * kDay);
    for (const auto& e : c.entries) {
      if (e.folder) {
        fs::create_directories(clip / e.name / "inside");
      } else {
        put_file(clip / e.name, "");
      }
      set_modified(clip / e.name, e.at);
    }
    tidy_clipboard(clip, clip / "keep" / "");
    EXPECT_EQ(names_in(clip), c.left);
  }
}

TEST(StageTidyClipboard, AFolderThatCannotBeListedIsLeftAlone) {
  TempFolder t;
  tidy_clipboard(t / "missing", t / "missing" / "keep");
  EXPECT_FALSE(fs::exists(t / "missing"));
}

}  // namespace
}  // namespace kr_files::stage
