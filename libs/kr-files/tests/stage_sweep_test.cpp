#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kr_files/stage.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/temp_folder.hpp"
#include "kr_test/test_user.hpp"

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

// One staging folder under root/<from>/.korvane-incoming, its digest file written `age` ago.
fs::path staging(const fs::path& root, const std::string& name, std::int64_t age,
                 bool digest = true, const std::string& from = "laptop") {
  const fs::path stage = root / from / ".korvane-incoming" / name;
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
    EXPECT_EQ(sweep_stale_stages(ReceiveFolder{root.path(), {}, 0}, kNow), c.removed ? 1u : 0u);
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
  // A clipboard offer is staged inside its own folder of the clipboard files folder.
  const std::string clipboard_id = "0000000000000000000000000000000e";
  const fs::path clipboard_offer = root.path() / "laptop" / ".korvane-clipboard" / clipboard_id;
  const fs::path clipboard_old =
      staging(clipboard_offer.parent_path(), clipboard_id, 9 * kDay, true, clipboard_id);
  // Links among the folders lead to staging-like folders elsewhere, which are never reached
  // through them.
  TempFolder outside;
  const fs::path elsewhere = outside.path();
  const fs::path not_ours = staging(elsewhere, "0000000000000000000000000000000f", 9 * kDay);
  fs::create_directories(root.path() / "phone");
  fs::create_symlink(not_ours.parent_path(), root.path() / "phone" / ".korvane-incoming");
  fs::create_symlink(elsewhere / "laptop", root.path() / "watch");

  EXPECT_EQ(sweep_stale_stages(ReceiveFolder{root.path(), {}, 0}, kNow), 4u);
  EXPECT_FALSE(fs::exists(old_a));
  EXPECT_FALSE(fs::exists(old_b));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(other.parent_path()));
  EXPECT_FALSE(fs::exists(clipboard_old.parent_path()));
  EXPECT_TRUE(fs::exists(clipboard_offer));
  EXPECT_TRUE(fs::exists(not_ours / "0.part"));
  EXPECT_EQ(names_in(root.path()),
            (std::set<std::string>{"desktop", "laptop", "notes.txt", "phone", "tablet", "watch"}));
  EXPECT_EQ(log.lines_of("kr_files::stage"), std::vector<std::string>{line_for(4)});
}

TEST(StageSweep, ARootThatIsNotThereSweepsNothing) {
  TempFolder root;
  EXPECT_EQ(sweep_stale_stages(ReceiveFolder{root / "missing", {}, 0}, kNow), 0u);
}

// The folder of a clipboard offer: its id, 32 hexadecimal digits, ending in `n`.
std::string offer_folder(int n) {
  std::string hex = std::to_string(n);
  return std::string(32 - hex.size(), '0') + hex;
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
  const std::string keep = offer_folder(99);
  const std::string a = offer_folder(1), b = offer_folder(2), c3 = offer_folder(3);
  const std::vector<TidyCase> cases = {
      {"A, B and C besides the kept one",
       {{a, kNow - 3 * kHour, true}, {b, kNow - 2 * kHour, true}, {c3, kNow - kHour, true}},
       {c3, keep}},
      {"the kept one is never taken for the newest",
       {{a, kNow - 3 * kHour, true}, {b, kNow - 2 * kHour, true}},
       {b, keep}},
      {"equal times: the name sorting last stays",
       {{a, kNow - kHour, true}, {b, kNow - kHour, true}, {c3, kNow - 2 * kHour, true}},
       {b, keep}},
      {"nearer than a second apart still tells them apart",
       {{b, kNow - kHour + 2, true}, {a, kNow - kHour + 1, true}},
       {b, keep}},
      {"plain files are neither counted nor removed",
       {{a, kNow - 3 * kHour, true}, {c3, kNow, false}, {b, kNow - 2 * kHour, true}},
       {b, keep, c3}},
      {"folders not named by an offer id are not a clipboard offer's",
       {{"Photos", kNow - 5 * kHour, true},
        {a, kNow - 3 * kHour, true},
        {b, kNow - 2 * kHour, true}},
       {"Photos", b, keep}},
      {"only the kept one", {}, {keep}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    const fs::path clip = t / ".korvane-clipboard";
    fs::create_directories(clip / keep);
    put_file(clip / keep / "pasted.txt", "");
    set_modified(clip / keep, kNow - 30 * kDay);
    for (const auto& e : c.entries) {
      if (e.folder) {
        fs::create_directories(clip / e.name / "inside");
      } else {
        put_file(clip / e.name, "");
      }
      set_modified(clip / e.name, e.at);
    }
    tidy_clipboard(ReceiveFolder{t.path(), {".korvane-clipboard"}, 0}, keep);
    EXPECT_EQ(names_in(clip), c.left);
  }
}

// What another user laid in the clipboard files folder, or in its place, is never removed.
TEST(StageTidyClipboard, RemovesOnlyTheFoldersItsOffersMade) {
  ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, which making another user's folder needs";
  const auto other = kr_test::TestUser::find();
  ASSERT_TRUE(other) << "the test user is missing: run scripts/dev";
  const std::string keep = offer_folder(99);
  TempFolder t;
  // The user's own folders, some named like clipboard offers.
  const fs::path documents = t / "Documents";
  for (int n = 1; n <= 3; ++n) {
    fs::create_directories(documents / offer_folder(n) / "inside");
    set_modified(documents / offer_folder(n), kNow - n * kHour);
  }
  const std::set<std::string> documents_before = names_in(documents);

  // A clipboard files folder that is a link to them: nothing goes.
  fs::create_directories(t / "linked");
  fs::create_symlink(documents, t / "linked" / ".korvane-clipboard");
  tidy_clipboard(ReceiveFolder{t.path(), {"linked", ".korvane-clipboard"}, 0}, keep);
  EXPECT_EQ(names_in(documents), documents_before);

  // Links and another user's folders inside it, named like offers: they stay; of the user's
  // own offers the newest stays.
  const fs::path clip = t / "real" / ".korvane-clipboard";
  fs::create_directories(clip / keep);
  fs::create_symlink(documents / offer_folder(1), clip / offer_folder(11));
  fs::create_directories(clip / offer_folder(12) / "inside");
  kr_test::give_tree(clip / offer_folder(12), *other);
  set_modified(clip / offer_folder(12), kNow - 9 * kHour);
  for (int n = 13; n <= 15; ++n) {
    fs::create_directories(clip / offer_folder(n));
    set_modified(clip / offer_folder(n), kNow - (20 - n) * kHour);
  }
  tidy_clipboard(ReceiveFolder{t.path(), {"real", ".korvane-clipboard"}, 0}, keep);
  EXPECT_EQ(names_in(clip),
            (std::set<std::string>{keep, offer_folder(11), offer_folder(12), offer_folder(15)}));
  EXPECT_EQ(names_in(documents), documents_before);
  EXPECT_TRUE(fs::exists(documents / offer_folder(1) / "inside"));
}

TEST(StageTidyClipboard, AFolderThatCannotBeListedIsLeftAlone) {
  TempFolder t;
  tidy_clipboard(ReceiveFolder{t.path(), {"missing"}, 0}, offer_folder(1));
  EXPECT_FALSE(fs::exists(t / "missing"));
}

}  // namespace
}  // namespace kr_files::stage
