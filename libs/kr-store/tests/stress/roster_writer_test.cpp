#include "kr_store/roster_writer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>

#include "kr_test/temp_folder.hpp"

namespace kr_store {
namespace {

using kr_core::id::SeatId;
using kr_core::id::SeatName;
using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

PeerRecord peer(std::uint8_t b, const char* n) {
  SeatId::Bytes bytes;
  bytes.fill(b);
  return PeerRecord{SeatId(bytes),
                    SeatName::parse(n).value(),
                    kr_core::Platform::Linux,
                    Grants{},
                    std::nullopt,
                    std::nullopt,
                    5};
}

struct Warnings {
  std::mutex m;
  std::vector<std::string> lines;
  std::function<void(std::string)> sink() {
    return [this](std::string s) {
      std::lock_guard hold(m);
      lines.push_back(std::move(s));
    };
  }
  std::vector<std::string> take() {
    std::lock_guard hold(m);
    return std::move(lines);
  }
};

TEST(RosterWriter, SavesWhatTheRosterHolds) {
  TempFolder tmp;
  auto shared = std::make_shared<SharedRoster>();
  Warnings warnings;
  auto writer = start_roster_writer(tmp / "data", shared, warnings.sink());

  // Nothing is written until a save is asked for; with nothing asked, all is on disk.
  EXPECT_TRUE(flush_roster(writer.sender).ok());
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));

  save_roster(writer.sender);
  EXPECT_TRUE(flush_roster(writer.sender).ok());
  EXPECT_EQ(file_bytes(tmp / "data" / "peers.toml"), "version = 1\npeer = []\n");

  {
    std::unique_lock change(shared->lock);
    shared->roster.insert(peer(1, "desk"));
    shared->roster.insert(peer(2, "desk"));
  }
  // Another sender, on another thread, asks too.
  std::thread t([other = writer.sender]() mutable {
    save_roster(other);
    EXPECT_TRUE(flush_roster(other).ok());
  });
  t.join();
  std::string want;
  {
    std::shared_lock read(shared->lock);
    want = roster::compose(shared->roster.version, shared->roster.peers);
  }
  EXPECT_EQ(file_bytes(tmp / "data" / "peers.toml"), want);
  EXPECT_NE(want.find("name = \"desk-2\""), std::string::npos);
  EXPECT_TRUE(warnings.take().empty());

  { auto gone = std::move(writer.sender); }
  writer.thread.join();  // every sender gone: the thread ends
}

TEST(RosterWriter, ThreadIsNamed) {
  TempFolder tmp;
  auto shared = std::make_shared<SharedRoster>();
  auto writer = start_roster_writer(tmp.path(), shared, [](std::string) {});
  (void)flush_roster(writer.sender);  // the thread has named itself before it takes requests
  char name[16] = {};
  ASSERT_EQ(::pthread_getname_np(writer.thread.native_handle(), name, sizeof name), 0);
  EXPECT_STREQ(name, "korvaned-roster");
  { auto gone = std::move(writer.sender); }
  writer.thread.join();
}

TEST(RosterWriter, RefusedRosterNeverOverwritesTheFile) {
  TempFolder tmp;
  const std::string newer = "version = 2\n[[peer]]\nid = \"whatever the future holds\"\n";
  put_file(tmp / "peers.toml", newer);
  auto loaded = roster::load(tmp / "peers.toml");
  ASSERT_TRUE(loaded.error.has_value());
  auto shared = std::make_shared<SharedRoster>();
  shared->roster = std::move(loaded.read.roster);
  Warnings warnings;
  auto writer = start_roster_writer(tmp.path(), shared, warnings.sink());
  {
    std::unique_lock change(shared->lock);
    shared->roster.insert(peer(3, "new"));
  }
  save_roster(writer.sender);
  auto flushed = flush_roster(writer.sender);
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().error, loaded.error);
  EXPECT_EQ(file_bytes(tmp / "peers.toml"), newer);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"peers.toml"});
  EXPECT_EQ(warnings.take(),
            std::vector<std::string>{
                "the list of paired computers could not be saved (" + loaded.error->message() +
                "); the change holds until korvaned stops. Check that the folder is writable"});
  { auto gone = std::move(writer.sender); }
  writer.thread.join();
}

TEST(RosterWriter, FailedWriteIsReportedAndTheRosterKeepsTheChange) {
  TempFolder tmp;
  put_file(tmp / "data", "not a folder");
  auto shared = std::make_shared<SharedRoster>();
  shared->roster.insert(peer(4, "kept"));
  Warnings warnings;
  auto writer = start_roster_writer(tmp / "data", shared, warnings.sink());
  save_roster(writer.sender);
  save_roster(writer.sender);
  auto flushed = flush_roster(writer.sender);
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().message(), (tmp / "data").string() + ": Not a directory (os error 20)");
  auto lines = warnings.take();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the list of paired computers could not be saved (" +
                          (tmp / "data").string() +
                          ": Not a directory (os error 20)); the change holds until korvaned "
                          "stops. Check that the folder is writable");
  EXPECT_EQ(shared->roster.peers.size(), 1u);
  { auto gone = std::move(writer.sender); }
  writer.thread.join();
}

TEST(RosterWriter, FlushAnswersWhetherEverySaveBeforeItReachedTheDisk) {
  TempFolder tmp;
  // A file where the data folder belongs: no write can succeed, even as root.
  put_file(tmp / "data", "not a folder");
  auto shared = std::make_shared<SharedRoster>();
  auto writer = start_roster_writer(tmp / "data", shared, [](std::string) {});
  {
    std::unique_lock change(shared->lock);
    shared->roster.insert(peer(5, "paired"));
  }
  save_roster(writer.sender);
  EXPECT_FALSE(flush_roster(writer.sender).ok());
  // A flush alone, with no new save: the change is still only in memory.
  EXPECT_FALSE(flush_roster(writer.sender).ok());

  // The folder can be made again: the next save writes the whole roster, the earlier change
  // with it.
  std::filesystem::remove(tmp / "data");
  save_roster(writer.sender);
  EXPECT_TRUE(flush_roster(writer.sender).ok());
  EXPECT_NE(file_bytes(tmp / "data" / "peers.toml").find("name = \"paired\""), std::string::npos);

  // A forget whose save fails again is answered as not saved.
  std::filesystem::remove_all(tmp / "data");
  put_file(tmp / "data", "not a folder");
  {
    std::unique_lock change(shared->lock);
    (void)shared->roster.remove_by_name("paired");
  }
  save_roster(writer.sender);
  EXPECT_FALSE(flush_roster(writer.sender).ok());

  { auto gone = std::move(writer.sender); }
  writer.thread.join();
}

TEST(RosterWriter, AThreadThatCannotStartSavesNothingAndSaysWhy) {
  TempFolder tmp;
  auto shared = std::make_shared<SharedRoster>();
  shared->roster.insert(peer(6, "kept"));
  Warnings warnings;
  auto writer = start_roster_writer(
      tmp / "data", shared, warnings.sink(),
      [](std::string,
         std::function<void()>) -> kr_core::Result<std::thread, kr_rt::ThreadSpawnError> {
        return kr_core::Err{kr_rt::ThreadSpawnError{
            std::make_error_code(std::errc::resource_unavailable_try_again)}};
      });
  ASSERT_TRUE(writer.not_started);
  EXPECT_EQ(writer.not_started->detail(), "Resource temporarily unavailable");
  EXPECT_FALSE(writer.thread.joinable());
  // Asked anyway, the writer saves nothing and a flush says so, at once.
  save_roster(writer.sender);
  auto flushed = flush_roster(writer.sender);
  ASSERT_FALSE(flushed.ok());
  EXPECT_FALSE(flushed.error().error.has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
  EXPECT_TRUE(warnings.take().empty());
}

TEST(RosterWriter, FlushWithNoWriterLeftIsNotSaved) {
  auto [sender, receiver] = kr_rt::make_unbounded_queue<RosterRequest>();
  { auto gone = std::move(receiver); }
  auto flushed = flush_roster(sender);
  ASSERT_FALSE(flushed.ok());
  EXPECT_FALSE(flushed.error().error.has_value());
  EXPECT_EQ(flushed.error().message(), "the list of paired computers is no longer being saved");
}

}  // namespace
}  // namespace kr_store
