#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "kr_files/stage.hpp"
#include "kr_test/temp_folder.hpp"
#include "kr_test/test_user.hpp"

namespace kr_files::stage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kr_store::testing::file_bytes;
using kr_store::testing::names_in;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;

constexpr const char* kIdHex = "0102030405060708090a0b0c0d0e0f10";

// Every entry under `dir`, as paths relative to it; links are listed, not followed.
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.insert(e.path().lexically_relative(dir).string());
  }
  return out;
}

Offer two_files(std::int64_t mtime = 1'700'000'000) {
  Offer offer;
  offer.id = *kr_core::files::OfferId::from_hex(kIdHex);
  offer.total = 5000 + 3000;
  offer.items = {
      {"docs", 0, mtime, plan::ItemKind::folder},
      {"docs/a.bin", 5000, mtime, plan::ItemKind::file},
      {"docs/b.bin", 3000, mtime, plan::ItemKind::file},
  };
  return offer;
}

struct Prepared {
  TempFolder root;
  fs::path destination() const { return root.path() / "Korvane" / "laptop"; }
  ReceiveFolder receive_folder() const { return {root.path(), {"Korvane", "laptop"}, 2}; }
  fs::path stage() const { return destination() / ".korvane-incoming" / kIdHex; }

  Staged prepare_ok(const Offer& offer) {
    std::mutex lock;
    auto got = prepare(receive_folder(), lock, offer);
    if (!got) ADD_FAILURE() << got.error();
    return got ? *got : Staged{};
  }
};

TEST(StagePrepare, AFirstOfferMakesItsStagingAndHoldsNothing) {
  Prepared p;
  const Offer offer = two_files();
  const Staged staged = p.prepare_ok(offer);
  EXPECT_EQ(staged.destination, p.destination());
  EXPECT_EQ(staged.folder, p.stage());
  EXPECT_FALSE(staged.resumed);
  EXPECT_TRUE(staged.resume.empty());
  EXPECT_EQ(names_in(p.stage()), std::set<std::string>{"offer"});
  const auto digest = offer_digest(offer);
  EXPECT_EQ(file_bytes(p.stage() / "offer"),
            std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  EXPECT_EQ(fs::status(p.stage()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(StagePrepare, DigestTellsOffersApartByEveryField) {
  const Offer base = two_files();
  std::vector<Offer> others(8, base);
  others[0].id = *kr_core::files::OfferId::from_hex("ff02030405060708090a0b0c0d0e0f10");
  others[1].flags = 1;
  others[2].total += 1;
  others[3].items.pop_back();
  others[4].items[1].kind = plan::ItemKind::folder;
  others[5].items[1].size += 1;
  others[6].items[1].mtime -= 1;
  others[7].items[1].path = "docs/A.bin";
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_NE(offer_digest(others[i]), offer_digest(base)) << i;
  }
  EXPECT_EQ(offer_digest(two_files()), offer_digest(base));
  // a path's bytes cannot slide into the next item's fields
  Offer a = base, b = base;
  a.items = {{"ab", 0, 0, plan::ItemKind::folder}, {"c", 0, 0, plan::ItemKind::folder}};
  b.items = {{"a", 0, 0, plan::ItemKind::folder}, {"bc", 0, 0, plan::ItemKind::folder}};
  EXPECT_NE(offer_digest(a), offer_digest(b));
}

TEST(StagePrepare, TheSameOfferAgainHoldsWhatArrived) {
  Prepared p;
  const Offer offer = two_files();
  p.prepare_ok(offer);
  put_file(p.stage() / "1.ok", std::string(5000, 'a'));
  put_file(p.stage() / "2.part", std::string(1000, 'b'));
  put_file(p.stage() / "offer.old", "a stray file stays");

  const Staged again = p.prepare_ok(offer);
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.resume, (std::vector<ResumeEntry>{{1, 5000}, {2, 1000}}));
  EXPECT_EQ(file_bytes(p.stage() / "2.part"), std::string(1000, 'b'));
  EXPECT_TRUE(fs::exists(p.stage() / "offer.old"));
}

TEST(StagePrepare, AnotherOfferUnderTheSameIdStartsAfresh) {
  Prepared p;
  p.prepare_ok(two_files());
  put_file(p.stage() / "1.ok", std::string(5000, 'a'));
  put_file(p.stage() / "2.part", std::string(1000, 'b'));

  const Staged changed = p.prepare_ok(two_files(1'700'000'001));
  EXPECT_FALSE(changed.resumed);
  EXPECT_TRUE(changed.resume.empty());
  EXPECT_EQ(names_in(p.stage()), std::set<std::string>{"offer"});
}

TEST(StagePrepare, ADigestFileOfAnotherLengthIsNoMatch) {
  for (std::size_t cut : {31u, 33u}) {
    SCOPED_TRACE(cut);
    Prepared p;
    const Offer offer = two_files();
    p.prepare_ok(offer);
    std::string digest = file_bytes(p.stage() / "offer");
    digest.resize(cut, '\0');
    put_file(p.stage() / "offer", digest);
    put_file(p.stage() / "2.part", std::string(1000, 'b'));
    const Staged again = p.prepare_ok(offer);
    EXPECT_FALSE(again.resumed);
    EXPECT_FALSE(fs::exists(p.stage() / "2.part"));
    EXPECT_EQ(file_bytes(p.stage() / "offer").size(), 32u);
  }
}

// What one file's pieces in the staging folder come to when the offer comes again. Its item
// declares 3000 bytes.
struct HeldCase {
  const char* what;
  std::optional<std::size_t> ok;    // bytes of "2.ok"; none: absent
  std::optional<std::size_t> part;  // bytes of "2.part"; none: absent
  std::optional<std::uint64_t> held;
  bool ok_stays;
  std::optional<std::size_t> part_left;  // bytes of "2.part" afterwards; none: gone
};

TEST(StagePrepare, WhatEachFileHolds) {
  const std::vector<HeldCase> cases = {
      {"a whole checked file", 3000, std::nullopt, 3000, true, std::nullopt},
      {"a checked file beside a part", 3000, 100, 3000, true, 100},
      {"a checked file of another size goes; its part counts", 2999, 700, 700, false, 700},
      {"a checked file too long goes", 3001, std::nullopt, std::nullopt, false, std::nullopt},
      {"a part", std::nullopt, 1000, 1000, false, 1000},
      {"an empty part stays, holding nothing", std::nullopt, 0, std::nullopt, false, 0},
      {"a part longer than its file goes", std::nullopt, 3001, std::nullopt, false, std::nullopt},
      // Never checked, so never renamed: it gives back its last byte to be sent again.
      {"a part as long as its file", std::nullopt, 3000, 2999, false, 2999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared p;
    const Offer offer = two_files();
    p.prepare_ok(offer);
    if (c.ok) put_file(p.stage() / "2.ok", std::string(*c.ok, 'o'));
    if (c.part) put_file(p.stage() / "2.part", std::string(*c.part, 'p'));

    const Staged again = p.prepare_ok(offer);
    std::vector<ResumeEntry> want;
    if (c.held) want.push_back({2, *c.held});
    EXPECT_EQ(again.resume, want);
    EXPECT_EQ(fs::exists(p.stage() / "2.ok"), c.ok_stays);
    if (c.part_left) {
      EXPECT_EQ(file_bytes(p.stage() / "2.part"), std::string(*c.part_left, 'p'));
    } else {
      EXPECT_FALSE(fs::exists(p.stage() / "2.part"));
    }
  }
}

TEST(StagePrepare, AOneByteFileWhosePartIsWholeStartsOver) {
  Prepared p;
  Offer offer = two_files();
  offer.items[2].size = 1;
  offer.total = 5001;
  p.prepare_ok(offer);
  put_file(p.stage() / "2.part", "z");
  const Staged again = p.prepare_ok(offer);
  EXPECT_TRUE(again.resume.empty());
  EXPECT_EQ(file_bytes(p.stage() / "2.part"), "");
}

TEST(StagePrepare, ADigestThatIsNotAPlainFileIsNoMatchAndDoesNotHold) {
  Prepared p;
  const Offer offer = two_files();
  p.prepare_ok(offer);
  put_file(p.stage() / "2.part", std::string(1000, 'b'));
  fs::remove(p.stage() / "offer");
  // a FIFO would hold a reader that waits for its writer
  ASSERT_EQ(::mkfifo((p.stage() / "offer").c_str(), 0600), 0);
  const Staged again = p.prepare_ok(offer);
  EXPECT_FALSE(again.resumed);
  EXPECT_EQ(names_in(p.stage()), std::set<std::string>{"offer"});
  EXPECT_TRUE(fs::is_regular_file(p.stage() / "offer"));
}

TEST(StagePrepare, PiecesThatAreNotPlainFilesGo) {
  Prepared p;
  const Offer offer = two_files();
  p.prepare_ok(offer);
  put_file(p.root / "elsewhere", std::string(1000, 'e'));
  fs::create_directories(p.stage() / "1.ok" / "inside");
  fs::create_directory(p.stage() / "1.part");
  fs::create_symlink(p.root / "elsewhere", p.stage() / "2.part");
  fs::create_symlink(p.root / "elsewhere", p.stage() / "2.ok");

  const Staged again = p.prepare_ok(offer);
  EXPECT_TRUE(again.resume.empty());
  EXPECT_EQ(names_in(p.stage()), std::set<std::string>{"offer"});
  EXPECT_EQ(file_bytes(p.root / "elsewhere"), std::string(1000, 'e'));
}

TEST(StagePrepare, FailuresNameWhatCouldNotBeMade) {
  Prepared p;
  fs::create_directories(p.destination().parent_path());
  put_file(p.destination(), "a file where the folder should be");
  std::mutex lock;
  auto got = prepare(p.receive_folder(), lock, two_files());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), p.destination().string() + " cannot be made: " +
                             std::make_error_code(std::errc::not_a_directory).message());
  // the lock is free again
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();

  fs::remove(p.destination());
  fs::create_directories(p.destination());
  put_file(p.destination() / ".korvane-incoming", "");
  got = prepare(p.receive_folder(), lock, two_files());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (p.destination() / ".korvane-incoming").string() + " cannot be made: " +
                             std::make_error_code(std::errc::not_a_directory).message());
}

// Folders that another user made or may write on the way to the staging: nothing is made
// through them, and what the user keeps elsewhere stays as it was.
TEST(StagePrepare, FoldersAnotherUserCouldHaveLaidRefuseTheOffer) {
  ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, which making another user's folder needs";
  const auto other = kr_test::TestUser::find();
  ASSERT_TRUE(other) << "the test user is missing: run scripts/dev";
  const std::string clipboard_id = "00000000000000000000000000000abc";
  struct Case {
    const char* what;
    std::vector<std::string> parts;  // the destination under the test's folder
    std::function<void(const fs::path& korvane, const fs::path& documents)> lay;
    std::string refused;  // the folder named in the refusal, under the test's folder
    std::string why;
  };
  const std::string link =
      " is a symbolic link, so korvaned will not receive files through it: "
      "remove it";
  const std::string writable =
      " can be written by other users, so korvaned will not receive files there: make it "
      "writable by its owner alone (chmod go-w)";
  const std::string owned = " belongs to another user (uid " + std::to_string(other->uid) +
                            "), so korvaned will not receive files there: it must belong to "
                            "the user korvaned runs as";
  const std::vector<std::string> to_laptop = {"Korvane", "laptop"};
  const std::vector<std::string> to_clipboard = {"Korvane", "laptop", ".korvane-clipboard",
                                                 clipboard_id};
  const std::vector<Case> cases = {
      {"the computer's folder is a link", to_laptop,
       [](const fs::path& k, const fs::path& d) { fs::create_symlink(d, k / "laptop"); },
       "Korvane/laptop", link},
      {"the receive folder is a link", to_laptop,
       [](const fs::path& k, const fs::path& d) {
         fs::remove(k);
         fs::create_directories(d / "laptop");
         fs::create_symlink(d, k);
       },
       "Korvane", link},
      {"another user's computer folder", to_laptop,
       [&](const fs::path& k, const fs::path& d) {
         fs::create_directory(k / "laptop");
         fs::create_symlink(d, k / "laptop" / ".korvane-incoming");
         kr_test::give_tree(k / "laptop", *other);
       },
       "Korvane/laptop", owned},
      {"a receive folder everyone may write", to_laptop,
       [](const fs::path& k, const fs::path& d) {
         fs::create_symlink(d, k / "laptop");
         fs::permissions(k, fs::perms::all | fs::perms::sticky_bit);
       },
       "Korvane", writable},
      {"a computer folder its group may write", to_clipboard,
       [](const fs::path& k, const fs::path& d) {
         fs::create_directory(k / "laptop");
         fs::create_symlink(d, k / "laptop" / ".korvane-clipboard");
         fs::permissions(k / "laptop", fs::perms::group_write, fs::perm_options::add);
       },
       "Korvane/laptop", writable},
      {"the clipboard files folder is a link", to_clipboard,
       [&](const fs::path& k, const fs::path& d) {
         fs::create_directory(k / "laptop");
         fs::create_directory(d / clipboard_id);
         fs::create_symlink(d, k / "laptop" / ".korvane-clipboard");
       },
       "Korvane/laptop/.korvane-clipboard", link},
      {"the incoming folder is a link", to_laptop,
       [](const fs::path& k, const fs::path& d) {
         fs::create_directory(k / "laptop");
         fs::create_symlink(d, k / "laptop" / ".korvane-incoming");
       },
       "Korvane/laptop/.korvane-incoming", link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const fs::path korvane = root.path() / "Korvane";
    const fs::path documents = root.path() / "Documents";
    fs::create_directories(korvane);
    fs::create_directories(documents / "photos");
    put_file(documents / "letter.txt", "mine");
    c.lay(korvane, documents);
    const auto before = tree_of(documents);

    std::mutex lock;
    auto got = prepare(ReceiveFolder{root.path(), c.parts, 2}, lock, two_files());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (root.path() / c.refused).string() + c.why);
    EXPECT_EQ(tree_of(documents), before);
    EXPECT_EQ(file_bytes(documents / "letter.txt"), "mine");
  }
}

TEST(StagePrepare, WaitsForItsOwnOffersLockOnly) {
  Prepared p;
  std::mutex this_offer;
  std::mutex other_offer;
  // Another offer's writer at work (or paused) holds that offer's lock: this one goes ahead.
  std::unique_lock other_busy(other_offer);
  auto unhindered = std::async(
      std::launch::async, [&] { return prepare(p.receive_folder(), this_offer, two_files()); });
  ASSERT_EQ(unhindered.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(unhindered.get());

  // Its own lock held elsewhere: it waits for it.
  std::unique_lock this_busy(this_offer);
  auto waiting = std::async(std::launch::async,
                            [&] { return prepare(p.receive_folder(), this_offer, two_files()); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  this_busy.unlock();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().value().resumed);
}

}  // namespace
}  // namespace kr_files::stage
