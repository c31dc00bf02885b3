// The file writer on the simulated platform, chosen for this whole program: a file system that
// keeps user attributes gets the origin mark, one that keeps none gets the file unmarked.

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
  const fs::path ok = folder / "0.ok";
  EXPECT_EQ(sim().files.contents(ok), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(sim().files.attribute(ok, std::string(kOriginAttribute)),
            keeps ? std::optional<std::string>("korvane://fp/") : std::nullopt);
  kr_sys::files::EntryInfo info;
  ASSERT_FALSE(kr_sys::files::entry_info(ok, false, info));
  EXPECT_EQ(info.mtime, 1'700'000'000);
  EXPECT_FALSE(kr_sys::files::entry_exists(folder / "0.part"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WriterOnSim, ::testing::Bool(), [](const auto& info) {
  return info.param ? "Attributes" : "NoAttributes";
});

}  // namespace
}  // namespace korvaned::files::recv
