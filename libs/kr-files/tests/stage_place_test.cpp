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

using Items = std::vector<plan::OfferItem>;

// An offer staged in a fresh receive folder, its files received whole ("{}.ok" with the
// item's path as its bytes), ready to be placed.
struct Received {
  TempFolder root;
  Offer offer;
  plan::ReceivePlan plan;
  Staged staged;
  std::mutex lock;

  explicit Received(Items items) {
    offer.id = *kr_core::files::OfferId::from_hex("aa000000000000000000000000000001");
    for (auto& item : items) {
      if (item.kind == plan::ItemKind::file) item.size = item.path.size();
      offer.total += item.size;
    }
    offer.items = std::move(items);
    auto planned = plan::plan_offer(offer.items, offer.total);
    if (auto* problem = std::get_if<plan::OfferProblem>(&planned)) {
      ADD_FAILURE() << problem->text();
      return;
    }
    plan = std::get<plan::ReceivePlan>(planned);
    auto prepared = prepare(receive_folder(), lock, offer);
    if (!prepared) {
      ADD_FAILURE() << prepared.error();
      return;
    }
    staged = *prepared;
    for (std::size_t i = 0; i < offer.items.size(); ++i) {
      if (offer.items[i].kind == plan::ItemKind::file) {
        put_file(staged.folder / ok_name(static_cast<std::uint32_t>(i)), offer.items[i].path);
      }
    }
  }
  fs::path destination() const { return root.path() / "Korvane" / "laptop"; }
  ReceiveFolder receive_folder() const { return {root.path(), {"Korvane", "laptop"}, 2}; }

  kr_core::Result<std::vector<fs::path>, std::string> place() {
    return place_tree(plan, staged, offer, lock);
  }
};

TEST(StagePlaceTree, GivesTheFilesTheirShapeAndClearsTheStaging) {
  Received r({{"docs", 0, 0, plan::ItemKind::folder},
              {"docs/a.txt", 0, 0, plan::ItemKind::file},
              {"docs/sub/b.txt", 0, 0, plan::ItemKind::file},
              {"docs/empty", 0, 0, plan::ItemKind::folder},
              {"top.txt", 0, 0, plan::ItemKind::file}});
  auto placed = r.place();
  ASSERT_TRUE(placed) << placed.error();
  const std::vector<fs::path> want = {r.destination() / "docs", r.destination() / "top.txt"};
  EXPECT_EQ(*placed, want);
  EXPECT_EQ(file_bytes(r.destination() / "docs" / "a.txt"), "docs/a.txt");
  EXPECT_EQ(file_bytes(r.destination() / "docs" / "sub" / "b.txt"), "docs/sub/b.txt");
  EXPECT_TRUE(fs::is_empty(r.destination() / "docs" / "empty"));
  EXPECT_EQ(file_bytes(r.destination() / "top.txt"), "top.txt");
  EXPECT_FALSE(fs::exists(r.staged.folder));
}

TEST(StagePlaceTree, ATakenNameGetsTheFirstFreeVariant) {
  Received r(
      {{"report.txt", 0, 0, plan::ItemKind::file}, {"Letters", 0, 0, plan::ItemKind::folder}});
  put_file(r.destination() / "report.txt", "mine");
  fs::create_directories(r.destination() / "Letters");
  put_file(r.destination() / "Letters" / "old", "mine too");

  auto placed = r.place();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, (std::vector<fs::path>{r.destination() / "report (2).txt",
                                            r.destination() / "Letters (2)"}));
  EXPECT_EQ(file_bytes(r.destination() / "report.txt"), "mine");
  EXPECT_EQ(file_bytes(r.destination() / "report (2).txt"), "report.txt");
  EXPECT_EQ(names_in(r.destination() / "Letters"), std::set<std::string>{"old"});
  EXPECT_TRUE(fs::is_empty(r.destination() / "Letters (2)"));
}

TEST(StagePlaceTree, TwoFilesOfOneNameInTheTreeDoNotFail) {
  // As two names that differ only in case meet on a file system that ignores case.
  Received r({{"a.txt", 0, 0, plan::ItemKind::file}, {"b.txt", 0, 0, plan::ItemKind::file}});
  r.plan.items[1].parts = {"a.txt"};
  r.plan.top_names = {"a.txt", "a (2).txt"};
  auto placed = r.place();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(file_bytes(r.destination() / "a.txt"), "a.txt");
  EXPECT_EQ(file_bytes(r.destination() / "a (2).txt"), "b.txt");
}

TEST(StagePlaceTree, AnEmptyFolderAloneIsPlaced) {
  Received r({{"Nothing yet", 0, 0, plan::ItemKind::folder}});
  auto placed = r.place();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, (std::vector<fs::path>{r.destination() / "Nothing yet"}));
  EXPECT_TRUE(fs::is_empty(r.destination() / "Nothing yet"));
}

TEST(StagePlaceTree, ALeftoverTreeIsClearedFirst) {
  Received r({{"x.txt", 0, 0, plan::ItemKind::file}});
  fs::create_directories(r.staged.folder / "tree" / "stale");
  put_file(r.staged.folder / "tree" / "x.txt", "from a placing that failed");
  auto placed = r.place();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(names_in(r.destination()), (std::set<std::string>{".korvane-incoming", "x.txt"}));
  EXPECT_EQ(file_bytes(r.destination() / "x.txt"), "x.txt");
}

TEST(StagePlaceTree, AMissingFileFailsByItsNameAndKeepsTheStaging) {
  Received r({{"ok.txt", 0, 0, plan::ItemKind::file}, {"gone.txt", 0, 0, plan::ItemKind::file}});
  fs::remove(r.staged.folder / "1.ok");
  auto placed = r.place();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(),
            "\"gone.txt\" cannot be placed: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(fs::exists(r.staged.folder / "tree" / "ok.txt"));
  EXPECT_FALSE(fs::exists(r.destination() / "ok.txt"));
}

TEST(StagePlaceTree, AReceiveFolderWithNoFreeNameFails) {
  Received r({{"full.txt", 0, 0, plan::ItemKind::file}});
  put_file(r.destination() / "full.txt", "");
  for (int n = 2; n <= 10000; ++n) {
    put_file(r.destination() / ("full (" + std::to_string(n) + ").txt"), "");
  }
  auto placed = r.place();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), r.destination().string() +
                                " cannot be placed: 10,000 copies named \"full.txt\" are there "
                                "already");
  EXPECT_EQ(file_bytes(r.staged.folder / "tree" / "full.txt"), "full.txt");
}

}  // namespace
}  // namespace kr_files::stage
