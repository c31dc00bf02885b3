// The file writer on the simulated platform, chosen for this whole program: a file system that
// keeps user attributes gets the origin mark, one that keeps none gets the file unmarked.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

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

// A checked file is kept as ".ok" only once on the disk: until the files are flushed, a crash
// finds part files as long as their items (cut short and checked again next time), never an
// ".ok" whose bytes were lost. A few files are flushed one by one, leaving what else was written
// to the volume alone; many with one flush of the volume.
struct WriterFlush : ::testing::TestWithParam<std::uint32_t> {
  const fs::path folder = "/flush";
  std::mutex lock;
  kr_files::stage::Offer offer;

  void SetUp() override {
    ASSERT_TRUE(sim_chosen());
    ASSERT_FALSE(kr_sys::files::create_folders(folder, 0700));
  }
  void TearDown() override {
    (void)kr_sys::files::remove_tree(folder);
    (void)kr_sys::files::remove_file("/elsewhere");
    sim().files.fail_file_syncs({});
  }
};

TEST_P(WriterFlush, KeepsCheckedFilesOnlyOnceFlushed) {
  const std::uint32_t files = GetParam();
  std::vector<std::vector<std::uint8_t>> contents;
  for (std::uint32_t i = 0; i < files; ++i) {
    contents.push_back(kr_test::pattern(100 + i, static_cast<std::uint8_t>(i)));
    offer.items.push_back({fmt::format("f{}", i), contents.back().size(), 1'700'000'000,
                           kr_files::plan::ItemKind::file});
    offer.total += contents.back().size();
  }
  std::vector<std::uint32_t> checked;
  for (std::uint32_t i = 0; i < files; ++i) {
    auto [tx, rx] = kr_rt::make_queue<WriterMessage>(kWriterQueue);
    ASSERT_TRUE(tx.try_send(WriterMessage(Chunk(contents[i]))).ok());
    ASSERT_TRUE(tx.try_send(WriterMessage(kr_test::digest_of(contents[i]))).ok());
    const auto r = write_file(offer, folder, lock, i, 0, "korvane://fp/", rx);
    ASSERT_TRUE(r.ok()) << r.error();
    const fs::path part = folder / fmt::format("{}.part", i);
    EXPECT_EQ(sim().files.contents(part), std::string(contents[i].begin(), contents[i].end()));
    EXPECT_EQ(sim().files.flushed(part), false);
    EXPECT_FALSE(kr_sys::files::entry_exists(folder / fmt::format("{}.ok", i)));
    checked.push_back(i);
  }
  // File 1 came with an earlier attempt's ".ok", which the new one replaces.
  {
    kr_sys::files::File old;
    ASSERT_FALSE(kr_sys::files::create_new(folder / "1.ok", 0600, old));
  }
  // Another program's file on the same volume, written and not flushed.
  {
    kr_sys::files::File other;
    ASSERT_FALSE(kr_sys::files::create_new("/elsewhere", 0600, other));
    ASSERT_FALSE(kr_sys::files::write_all(other, std::as_bytes(std::span("other", 5))));
  }
  ASSERT_TRUE(keep_checked(folder, lock, checked).ok());
  for (std::uint32_t i = 0; i < files; ++i) {
    const fs::path ok = folder / fmt::format("{}.ok", i);
    EXPECT_EQ(sim().files.contents(ok), std::string(contents[i].begin(), contents[i].end()));
    EXPECT_EQ(sim().files.flushed(ok), true);
    EXPECT_FALSE(kr_sys::files::entry_exists(folder / fmt::format("{}.part", i)));
  }
  EXPECT_EQ(sim().files.flushed("/elsewhere"), files > kFlushEachUpTo);
  // A checked file that is gone by then is said, naming its part file.
  std::vector<std::uint32_t> gone_too(files, 7);
  const auto gone = keep_checked(folder, lock, gone_too);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().rfind("/flush/7.part cannot be kept: ", 0), 0U) << gone.error();
}

INSTANTIATE_TEST_SUITE_P(Counts, WriterFlush, ::testing::Values(3, kFlushEachUpTo + 1),
                         [](const auto& info) {
                           return info.param > kFlushEachUpTo ? "Many" : "Few";
                         });

// A file larger than kFlushEvery is flushed while it is being written: before its last byte
// came, the disk already holds the bytes written so far. A flush that fails fails the file.
TEST_F(WriterFlush, FlushesALargeFileOnTheWay) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the flush fails" : "the flush works");
    sim().files.fail_file_syncs(fails ? std::make_error_code(std::errc::io_error)
                                      : std::error_code());
    const auto bytes = kr_test::pattern(kFlushEvery + 1, 3);
    offer.items = {{"big", bytes.size(), 1'700'000'000, kr_files::plan::ItemKind::file}};
    offer.total = bytes.size();
    auto [tx, rx] = kr_rt::make_queue<WriterMessage>(kWriterQueue);
    std::optional<kr_core::Status<std::string>> verdict;
    std::thread writer([&, rx = std::move(rx)]() mutable {
      verdict.emplace(write_file(offer, folder, lock, 0, 0, "korvane://fp/", rx));
    });
    // Checked without stopping the test, which must join the writer before it ends.
    for (std::uint64_t at = 0; at < kFlushEvery; at += kPiece) {
      EXPECT_TRUE(
          tx.send(WriterMessage(Chunk(bytes.begin() + at, bytes.begin() + at + kPiece))).ok());
    }
    const fs::path part = folder / "0.part";
    if (!fails) {
      // The flush runs beside the writer, which waits for the last byte meanwhile.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (sim().files.flushed(part) != true && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(sim().files.flushed(part), true);
    }
    EXPECT_TRUE(tx.send(WriterMessage(Chunk(bytes.end() - 1, bytes.end()))).ok());
    EXPECT_TRUE(tx.send(WriterMessage(kr_test::digest_of(bytes))).ok());
    writer.join();
    ASSERT_TRUE(verdict);
    if (fails) {
      ASSERT_FALSE(verdict->ok());
      EXPECT_EQ(verdict->error(), "/flush/0.part cannot be written: " +
                                      std::make_error_code(std::errc::io_error).message());
    } else {
      EXPECT_TRUE(verdict->ok()) << verdict->error();
      EXPECT_EQ(sim().files.contents(part), std::string(bytes.begin(), bytes.end()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WriterOnSim, ::testing::Bool(), [](const auto& info) {
  return info.param ? "Attributes" : "NoAttributes";
});

}  // namespace
}  // namespace korvaned::files::recv
