// The file writer on the simulated platform, chosen for this whole program: a file system that
// keeps user attributes gets the origin mark, one that keeps none gets the file unmarked.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/recv.hpp"
#include "kr_sys/files.hpp"
#include "kr_sys/sim/platform.hpp"
#include "kr_test/files_peer.hpp"

namespace korvaned::files::recv {
namespace {

namespace fs = std::filesystem;

kr_sys::sim::SimPlatform& sim() {
  static kr_sys::sim::SimPlatform one;
  return one;
}

bool sim_chosen() {
  static const bool chosen = kr_sys::choose_platform(sim().platform());
  return chosen;
}

struct WriterOnSim : ::testing::TestWithParam<bool> {
  const fs::path folder = "/stage";
  std::mutex lock;
  kr_files::stage::Offer offer;

  void SetUp() override {
    ASSERT_TRUE(sim_chosen());
    ASSERT_FALSE(kr_sys::files::create_folders(folder, 0700));
    offer.items.push_back({"a.txt", 5, 1'700'000'000, kr_files::plan::ItemKind::file});
    offer.total = 5;
  }
  void TearDown() override {
    (void)kr_sys::files::remove_tree(folder);
    sim().files.refuse_attributes(false);
  }
};

TEST_P(WriterOnSim, MarksWhereTheFileSystemKeepsAttributes) {
  const bool keeps = GetParam();
  sim().files.refuse_attributes(!keeps);
  const auto bytes = kr_test::pattern(5, 1);
  auto [tx, rx] = kr_rt::make_queue<WriterMessage>(kWriterQueue);
  ASSERT_TRUE(tx.try_send(WriterMessage(Chunk(bytes))).ok());
  ASSERT_TRUE(tx.try_send(WriterMessage(kr_test::digest_of(bytes))).ok());
  const auto r = write_file(offer, folder, lock, 0, 0, "korvane://fp/", rx);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(keep_checked(folder, lock, {0}).ok());
  const fs::path ok = folder / "0.ok";
  EXPECT_EQ(sim().files.contents(ok), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(sim().files.attribute(ok, std::string(kOriginAttribute)),
            keeps ? std::optional<std::string>("korvane://fp/") : std::nullopt);
  kr_sys::files::EntryInfo info;
  ASSERT_FALSE(kr_sys::files::entry_info(ok, false, info));
  EXPECT_EQ(info.mtime, 1'700'000'000);
  EXPECT_FALSE(kr_sys::files::entry_exists(folder / "0.part"));
}

// A checked file is kept as ".ok" only once on the disk: until the one flush of them all, a
// crash finds part files as long as their items (cut short and checked again next time), never
// an ".ok" whose bytes were lost.
TEST(WriterFlush, KeepsCheckedFilesOnlyOnceFlushed) {
  ASSERT_TRUE(sim_chosen());
  const fs::path folder = "/flush";
  ASSERT_FALSE(kr_sys::files::create_folders(folder, 0700));
  kr_files::stage::Offer offer;
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> contents;
  for (std::uint32_t i = 0; i < 3; ++i) {
    contents.push_back(kr_test::pattern(100 + i, static_cast<std::uint8_t>(i)));
    offer.items.push_back({fmt::format("f{}", i), contents.back().size(), 1'700'000'000,
                           kr_files::plan::ItemKind::file});
    offer.total += contents.back().size();
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto [tx, rx] = kr_rt::make_queue<WriterMessage>(kWriterQueue);
    ASSERT_TRUE(tx.try_send(WriterMessage(Chunk(contents[i]))).ok());
    ASSERT_TRUE(tx.try_send(WriterMessage(kr_test::digest_of(contents[i]))).ok());
    const auto r = write_file(offer, folder, lock, i, 0, "korvane://fp/", rx);
    ASSERT_TRUE(r.ok()) << r.error();
    const fs::path part = folder / fmt::format("{}.part", i);
    EXPECT_EQ(sim().files.contents(part), std::string(contents[i].begin(), contents[i].end()));
    EXPECT_EQ(sim().files.flushed(part), false);
    EXPECT_FALSE(kr_sys::files::entry_exists(folder / fmt::format("{}.ok", i)));
  }
  // File 1 came with an earlier attempt's ".ok", which the new one replaces.
  {
    kr_sys::files::File old;
    ASSERT_FALSE(kr_sys::files::create_new(folder / "1.ok", 0600, old));
  }
  ASSERT_TRUE(keep_checked(folder, lock, {0, 1, 2}).ok());
  for (std::uint32_t i = 0; i < 3; ++i) {
    const fs::path ok = folder / fmt::format("{}.ok", i);
    EXPECT_EQ(sim().files.contents(ok), std::string(contents[i].begin(), contents[i].end()));
    EXPECT_EQ(sim().files.flushed(ok), true);
    EXPECT_FALSE(kr_sys::files::entry_exists(folder / fmt::format("{}.part", i)));
  }
  // A checked file that is gone by then is said, naming its part file.
  const auto gone = keep_checked(folder, lock, {7});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().rfind("/flush/7.part cannot be kept: ", 0), 0U) << gone.error();
  (void)kr_sys::files::remove_tree(folder);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WriterOnSim, ::testing::Bool(), [](const auto& info) {
  return info.param ? "Attributes" : "NoAttributes";
});

}  // namespace
}  // namespace korvaned::files::recv
