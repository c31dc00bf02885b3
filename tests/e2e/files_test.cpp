// Files sent from alpha to beta with `korvane files` alone: a tree arrives whole beside what is
// there, each file checked, timed and marked; a name beta cannot take is refused; a transfer is
// paused, resumed and cancelled from either side; a receiver stopped mid-way takes the rest when
// it is back; a receive folder without room, or on a FAT volume, is dealt with as it should be.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "kr_test/files_desk.hpp"

namespace korvane_e2e {
namespace {

// Big enough that a transfer is still under way when a test acts on it after it began: twice
// what a paused transfer can have on its way (alpha's 16 MiB send buffer and beta's 16 MiB
// receive window), so that even on a slow machine a pause finds bytes still to send.
constexpr std::uint64_t kBig = 64ull << 20;
// The line start of a transfer in `korvane files`.
const std::string kTo = "^[0-9a-f]{8}  to beta: ";
const std::string kFrom = "^[0-9a-f]{8}  from alpha: ";

class Files : public Desk {
 protected:
  // `korvane files send beta paths` on alpha; empty when it was taken.
  std::string send(const std::vector<fs::path>& paths) {
    std::vector<std::string> args = {"files", "send", "beta"};
    for (const auto& p : paths) args.push_back(p.string());
    const auto sent = desk().alpha.korvane(args);
    return sent.status == 0 ? "" : "korvane files send: " + sent.out + sent.err;
  }

  // `korvane files <verb> <id>` on `on`; empty when it was done.
  static std::string verb(const Computer& on, const std::string& what, const std::string& id) {
    const auto ran = on.korvane({"files", what, id});
    return ran.status == 0 ? "" : "korvane files " + what + ": " + ran.out + ran.err;
  }

  // Beta's line for a transfer from alpha named `name`, paused on beta as soon as beta lists
  // it, so that it stays under way; the id.
  std::string paused_on_beta_at_once(const std::string& name) {
    std::string last;
    auto line = files_line(desk().beta, kFrom + name + " ", last);
    EXPECT_TRUE(line) << last << desk().logs();
    if (!line) return "";
    const auto id = transfer_id(*line);
    EXPECT_EQ(verb(desk().beta, "pause", id), "");
    return id;
  }
};

TEST_F(Files, ATreeArrivesWholeBesideWhatIsThereAndANameBetaCannotTakeIsRefused) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));

  SourceFolder src;
  const fs::path tree = src / "tree";
  // Two names that differ only in letter case, two names written decomposed (NFD), an empty
  // file and an empty folder, and a file whose name is already taken where it lands.
  const std::string nfd_cafe = "Cafe\xcc\x81.txt", nfc_cafe = "Caf\xc3\xa9.txt";
  const std::string nfd_folder = "Noe\xcc\x88l", nfc_folder = "No\xc3\xabl";
  struct Sent {
    std::string from, to;  // relative path at alpha, at beta
    std::uint64_t size;
  };
  const std::vector<Sent> files = {
      {"tree/Report.txt", "tree/Report.txt", 1000},
      {"tree/report.txt", "tree/report (2).txt", 2000},
      {"tree/" + nfd_cafe, "tree/" + nfc_cafe, 70'000},
      {"tree/" + nfd_folder + "/deep.bin", "tree/" + nfc_folder + "/deep.bin", 300'000},
      {"tree/empty.txt", "tree/empty.txt", 0},
      {"notes.txt", "notes (2).txt", 12},
  };
  fs::create_directories(tree / nfd_folder);
  fs::create_directories(tree / "Empty folder");
  std::int64_t when = 1'600'000'000;
  for (const auto& f : files) {
    ASSERT_TRUE(kr_test::write_pattern(src / f.from, f.size, static_cast<std::uint8_t>(f.size)));
    ASSERT_TRUE(set_mtime(src / f.from, when += 3600));
  }
  ASSERT_TRUE(kr_test::write_pattern(src / "what?.txt", 5, 1));
  src.give_to(user());
  // notes.txt is there already at beta.
  const fs::path dest = received_from(net.beta, "alpha");
  fs::create_directories(dest);
  { std::ofstream(dest / "notes.txt") << "mine"; }
  kr_test::give_tree(net.beta.home().dir(), user());

  ASSERT_EQ(send({tree, src / "notes.txt"}), "");
  std::string last;
  auto there =
      files_line(net.alpha, kTo + "tree and 1 more \\(6 files, 373 KB\\): (done|failed)", last);
  ASSERT_TRUE(there) << last << net.logs();
  EXPECT_EQ(*there, there->substr(0, 8) + "  to beta: tree and 1 more (6 files, 373 KB): done");
  auto here = files_line(net.beta, kFrom + "tree and 1 more", last);
  ASSERT_TRUE(here) << last << net.logs();
  EXPECT_EQ(*here, here->substr(0, 8) +
                       "  from alpha: tree and 1 more (6 files, 373 KB): done, in " +
                       dest.string());

  const std::string mark = "korvane://" + fingerprint(net.beta, "alpha") + "/";
  ASSERT_NE(mark, "korvane:///");
  for (const auto& f : files) {
    SCOPED_TRACE(f.to);
    EXPECT_EQ(sha256(dest / f.to), sha256(src / f.from));
    EXPECT_EQ(mtime(dest / f.to), mtime(src / f.from));
    EXPECT_EQ(origin_mark(dest / f.to), mark);
  }
  EXPECT_TRUE(fs::is_directory(dest / "tree" / "Empty folder"));
  EXPECT_TRUE(fs::is_empty(dest / "tree" / "Empty folder"));
  EXPECT_EQ(kr_test::read_file((dest / "notes.txt").string()), "mine");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dest)) names.insert(e.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{".korvane-incoming", "notes.txt", "notes (2).txt", "tree"}));

  // On a computer whose system takes it, alpha lets the name through; beta, which keeps names
  // every system can take, refuses it and keeps nothing.
  ASSERT_EQ(send({src / "what?.txt"}), "");
  auto refused = files_line(net.alpha, kTo + "what\\?\\.txt \\(1 file, 5 bytes\\): ", last);
  ASSERT_TRUE(refused) << last << net.logs();
  EXPECT_EQ(refused->substr(8),
            "  to beta: what?.txt (1 file, 5 bytes): failed\n          beta "
            "refused them: \"what?.txt\" holds the character '?'");
  EXPECT_TRUE(log_says(net.beta,
                       "alpha offered files this computer does not take: \"what?.txt\" holds "
                       "the character '?'"))
      << net.logs();
  EXPECT_EQ(net.beta.korvane({"files"}).out.find("what?.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dest / "what?.txt"));
  EXPECT_TRUE(fs::is_empty(dest / ".korvane-incoming"));
}

TEST_F(Files, EitherSidePausesResumesAndCancels) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  SourceFolder src;
  // Three names of one file's bytes.
  ASSERT_TRUE(kr_test::write_pattern(src / "one.bin", kBig, 7));
  fs::create_hard_link(src / "one.bin", src / "two.bin");
  fs::create_hard_link(src / "one.bin", src / "three.bin");
  src.give_to(user());
  const fs::path dest = received_from(net.beta, "alpha");
  std::string last;
  const std::string big = " \\(1 file, " + size_text(kBig) + "\\): ";

  // Two megabytes a second from alpha while each transfer is stopped where it arrives.
  std::optional<Throttled> slow(std::in_place, net.net, 0, 16);
  ASSERT_TRUE(slow->ok());

  // Paused on both sides, it goes on only once both resumed.
  ASSERT_EQ(send({src / "one.bin"}), "");
  const auto id = paused_on_beta_at_once("one.bin");
  ASSERT_TRUE(files_line(
      net.beta, kFrom + "one.bin" + big + ".* of " + size_text(kBig) + ", paused here$", last))
      << last << net.logs();
  auto on_alpha = files_line(net.alpha, kTo + "one.bin" + big + ".*, paused on beta$", last);
  ASSERT_TRUE(on_alpha) << last << net.logs();
  ASSERT_EQ(verb(net.alpha, "pause", transfer_id(*on_alpha)), "");
  ASSERT_TRUE(files_line(net.alpha, kTo + "one.bin" + big + ".*, paused here$", last)) << last;
  // What alpha had handed to the connection before its pause (up to its 16 MiB send buffer)
  // now arrives at full speed, enough to fill beta's whole receive window unless beta takes it
  // in; alpha's resume must still get through.
  slow.reset();
  ASSERT_EQ(verb(net.beta, "resume", id), "");
  ASSERT_TRUE(files_line(net.beta, kFrom + "one.bin" + big + ".*, paused on alpha$", last))
      << last << net.logs();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(verb(net.alpha, "resume", transfer_id(*on_alpha)), "");
  ASSERT_TRUE(files_line(net.beta, kFrom + "one.bin" + big + "done", last)) << last << net.logs();
  ASSERT_TRUE(files_line(net.alpha, kTo + "one.bin" + big + "done$", last)) << last;
  EXPECT_EQ(sha256(dest / "one.bin"), sha256(src / "one.bin"));

  // Cancelled where it arrives, and where it leaves: both lists end it, nothing lands.
  slow.emplace(net.net, 0, 16);
  ASSERT_TRUE(slow->ok());
  ASSERT_EQ(send({src / "two.bin"}), "");
  ASSERT_EQ(verb(net.beta, "cancel", paused_on_beta_at_once("two.bin")), "");
  ASSERT_TRUE(files_line(net.beta, kFrom + "two.bin" + big + "cancelled$", last)) << last;
  auto two = files_line(net.alpha, kTo + "two.bin" + big + "(cancelled|failed|done)", last);
  ASSERT_TRUE(two) << last << net.logs();
  EXPECT_EQ(two->substr(8), "  to beta: two.bin (1 file, " + size_text(kBig) +
                                "): cancelled\n          "
                                "cancelled on beta");

  ASSERT_EQ(send({src / "three.bin"}), "");
  paused_on_beta_at_once("three.bin");
  auto three = files_line(net.alpha, kTo + "three.bin" + big, last);
  ASSERT_TRUE(three) << last;
  ASSERT_EQ(verb(net.alpha, "cancel", transfer_id(*three)), "");
  three = files_line(net.beta, kFrom + "three.bin" + big + "(cancelled|failed|done)", last);
  ASSERT_TRUE(three) << last << net.logs();
  EXPECT_EQ(three->substr(8), "  from alpha: three.bin (1 file, " + size_text(kBig) +
                                  "): cancelled\n          "
                                  "cancelled on alpha");
  ASSERT_TRUE(files_line(net.alpha, kTo + "three.bin" + big + "cancelled$", last)) << last;
  EXPECT_FALSE(fs::exists(dest / "two.bin"));
  EXPECT_FALSE(fs::exists(dest / "three.bin"));
  EXPECT_FALSE(fs::exists(dest / ".korvane-incoming"));
}

// Stops beta's korvaned and waits for its end.
// Every entry under `dir`, as paths relative to it; links are listed, not followed.
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.insert(e.path().lexically_relative(dir).string());
  }
  return out;
}

TEST_F(Files, LinksAnotherUserLaidInBetasReceiveFolderLeadNothingAnywhere) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  SourceFolder src;
  ASSERT_TRUE(kr_test::write_pattern(src / "first.txt", 100, 1));
  ASSERT_TRUE(kr_test::write_pattern(src / "second.txt", 200, 2));
  src.give_to(user());
  // Beta's user keeps folders of their own beside the receive folder, one named like a
  // clipboard offer.
  const fs::path documents = net.beta.home().dir() / "Documents";
  fs::create_directories(documents / "00000000000000000000000000000001" / "photos");
  { std::ofstream(documents / "letter.txt") << "mine"; }
  const fs::path korvane = net.beta.home().dir() / "downloads" / "Korvane";
  fs::create_directories(korvane);
  kr_test::give_tree(net.beta.home().dir(), user());
  const auto before = tree_of(documents);
  std::string last;

  // Sends `name` (of `size` bytes) and expects beta to refuse it for `why` about its folder for
  // alpha, with nothing of the user's own changed.
  const fs::path from_alpha = received_from(net.beta, "alpha");
  auto refused_for = [&](const std::string& name, const std::string& size, const std::string& why) {
    ASSERT_EQ(send({src / name}), "");
    auto refused = files_line(net.alpha, kTo + name + " .*(failed|done)", last);
    ASSERT_TRUE(refused) << last << net.logs();
    EXPECT_TRUE(refused->substr(8).starts_with("  to beta: " + name + " (1 file, " + size +
                                               "): failed\n          beta refused them: "))
        << *refused;
    EXPECT_TRUE(
        log_says(net.beta, "files from alpha cannot be written here: " + from_alpha.string() + why))
        << net.logs();
    EXPECT_EQ(tree_of(documents), before);
  };

  // Another user's link (root stands for that user) in place of beta's folder for alpha.
  fs::create_symlink(documents, from_alpha);
  refused_for("first.txt", "100 bytes",
              " is a symbolic link, so korvaned will not receive files through it: remove it");

  // Beta's folder for alpha left open to everyone, its clipboard files folder another user's
  // link to the user's folders: refused as well, before anything inside is looked at.
  fs::remove(from_alpha);
  fs::create_directory(from_alpha);
  kr_test::give_tree(from_alpha, user());
  fs::permissions(from_alpha, fs::perms::all);
  fs::create_symlink(documents, from_alpha / ".korvane-clipboard");
  refused_for("second.txt", "200 bytes",
              " can be written by other users, so korvaned will not receive files there: make it "
              "writable by its owner alone (chmod go-w)");
  EXPECT_EQ(tree_of(from_alpha), std::set<std::string>{".korvane-clipboard"});
  EXPECT_EQ(kr_test::read_file((documents / "letter.txt").string()), "mine");
}

void stop_beta(TwoComputers& net) {
  const auto pids = korvaned_pids(net.beta);
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids[0], SIGTERM), 0);
  ASSERT_EQ(net.beta.korvaned_exit(), 0) << net.logs();
}

// Starts beta's korvaned again and waits until alpha lists it online.
void restart_beta(TwoComputers& net) {
  ASSERT_TRUE(net.beta.restart_korvaned()) << net.logs();
  std::string last;
  ASSERT_TRUE(korvaned_test::lists_online(net.alpha.daemon(), "beta", last)) << last;
}

TEST_F(Files, AReceiverStoppedMidwayTakesTheRestWhenBackAndAFullVolumeIsSaidOnBothSides) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  SourceFolder src;
  ASSERT_TRUE(kr_test::write_pattern(src / "big.bin", kBig, 3));
  ASSERT_TRUE(kr_test::write_pattern(src / "small.txt", 1000, 4));
  src.give_to(user());
  const fs::path dest = received_from(net.beta, "alpha");
  const std::string big = "big.bin \\(1 file, " + size_text(kBig) + "\\): ";
  std::string last;

  // Two megabytes a second from alpha, so that each step below lands while bytes still move.
  std::optional<Throttled> slow(std::in_place, net.net, 0, 16);
  ASSERT_TRUE(slow->ok());

  // Stopped once bytes came: alpha waits for beta, and is never done meanwhile.
  ASSERT_EQ(send({src / "big.bin"}), "");
  ASSERT_TRUE(files_line(net.beta, kFrom + big + "([2-9]\\.[0-9]|[0-9]{2,}) MB of ", last))
      << last << net.logs();
  ASSERT_NO_FATAL_FAILURE(stop_beta(net));
  auto waits = files_line(net.alpha, kTo + big + "(waiting|done|failed)", last);
  ASSERT_TRUE(waits) << last << net.logs();
  // Which alpha notices first, the closed connection or the link gone, decides the detail.
  const std::string waiting =
      "  to beta: big.bin (1 file, " + size_text(kBig) + "): waiting\n          ";
  EXPECT_TRUE(waits->substr(8) == waiting + "interrupted: the connection closed" ||
              waits->substr(8) == waiting + "waits for beta to be online")
      << *waits;
  std::uint64_t held = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest / ".korvane-incoming")) {
    if (e.path().extension() == ".part") held += fs::file_size(e.path());
  }
  ASSERT_GT(held, 1'000'000u);
  ASSERT_LT(held, kBig);

  // Back, beta takes the offer again (paused there at once); its count starts at what it
  // holds, not at 0: at a quarter of a megabyte a second, the bytes that still come before the
  // pause are far fewer than those held.
  slow.emplace(net.net, 0, 2);
  ASSERT_TRUE(slow->ok());
  ASSERT_TRUE(net.beta.restart_korvaned()) << net.logs();
  const auto id = paused_on_beta_at_once("big.bin");
  auto resumed = files_line(net.beta, kFrom + big + ".*, paused here$", last);
  ASSERT_TRUE(resumed) << last << net.logs();
  const auto shown = resumed->substr(resumed->find("): ") + 3);
  const double count = size_value(shown.substr(0, shown.find(" of ")));
  EXPECT_GE(count, size_value(size_text(held))) << *resumed << "; held " << held;
  slow.reset();
  ASSERT_EQ(verb(net.beta, "resume", id), "");
  ASSERT_TRUE(files_line(net.alpha, kTo + big + "done$", last)) << last << net.logs();
  ASSERT_TRUE(files_line(net.beta, kFrom + big + "done", last)) << last;
  EXPECT_EQ(sha256(dest / "big.bin"), sha256(src / "big.bin"));

  // A receive folder with 16 MiB free has no room for 1,000 bytes and the 1 GB to spare.
  ASSERT_NO_FATAL_FAILURE(stop_beta(net));
  Mounted small;
  ASSERT_EQ(small.tmpfs(dest, 16 << 20, user()), "");
  ASSERT_NO_FATAL_FAILURE(restart_beta(net));
  ASSERT_EQ(send({src / "small.txt"}), "");
  const std::string room = "1.1 GB needed with 1 GB to spare, 17 MB free";
  auto full = files_line(net.alpha, kTo + "small.txt .*(failed|done)", last);
  ASSERT_TRUE(full) << last << net.logs();
  EXPECT_EQ(full->substr(8),
            "  to beta: small.txt (1 file, 1.0 KB): failed\n          beta has "
            "no room for them: " +
                room);
  full = files_line(net.beta, kFrom + "small.txt .*(failed|done)", last);
  ASSERT_TRUE(full) << last << net.logs();
  EXPECT_EQ(full->substr(8),
            "  from alpha: small.txt (1 file, 1.0 KB): failed\n          no "
            "room for them: " +
                room);
  EXPECT_TRUE(log_says(net.beta, "files from alpha do not fit here: " + room)) << net.logs();
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(Files, OnAFatVolumeFilesArriveUnmarked) {
  {
    kr_store::testing::TempFolder at;
    Mounted probe;  // unmounted before its folder goes
    if (auto why = probe.vfat(at.path(), 64 << 20, user()); !why.empty()) {
      GTEST_SKIP() << "this kernel does not mount a FAT volume here, so files cannot be sent to "
                      "one: "
                   << why;
    }
  }
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  SourceFolder src;
  ASSERT_TRUE(kr_test::write_pattern(src / "fat.txt", 5000, 9));
  ASSERT_TRUE(set_mtime(src / "fat.txt", 1'600'000'000));
  src.give_to(user());
  const fs::path dest = received_from(net.beta, "alpha");
  ASSERT_NO_FATAL_FAILURE(stop_beta(net));
  Mounted fat;
  // Room for the 1 GB kept spare besides the file.
  ASSERT_EQ(fat.vfat(dest, 1200ull << 20, user()), "");
  ASSERT_NO_FATAL_FAILURE(restart_beta(net));
  ASSERT_EQ(send({src / "fat.txt"}), "");
  std::string last;
  ASSERT_TRUE(files_line(net.beta, kFrom + "fat.txt .*done", last)) << last << net.logs();
  EXPECT_EQ(sha256(dest / "fat.txt"), sha256(src / "fat.txt"));
  EXPECT_EQ(mtime(dest / "fat.txt"), mtime(src / "fat.txt"));
  EXPECT_EQ(origin_mark(dest / "fat.txt"), std::nullopt);
}

}  // namespace
}  // namespace korvane_e2e
