// Offering files over real files in a temporary folder: the size text, what the answer says and
// how the listed transfer is named, the planner's refusals with their notices, and clipboard
// files replacing the older clipboard offers to the same computer.

#include "files/offer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <fstream>

#include "files/service.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::files::offer_test {
namespace {

using engine::testing::answer_of;
using engine::testing::seat;
using kr_api::TransferState;
using kr_api::TransferView;

// A transfer state on a loop driven by the test: laptop (seat 1, Linux) and winbox (seat 2,
// Windows) are paired, nobody is connected.
struct OfferBench : ::testing::Test {
  asio::io_context io;
  kr_test::TempDir dir{"kr-offer"};
  std::shared_ptr<kr_store::SharedRoster> roster = [] {
    auto r = std::make_shared<kr_store::SharedRoster>();
    r->roster.peers.push_back(kr_store::PeerRecord{
        seat(1), kr_core::id::SeatName::parse("laptop").value(), kr_core::Platform::Linux,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    r->roster.peers.push_back(kr_store::PeerRecord{
        seat(2), kr_core::id::SeatName::parse("winbox").value(), kr_core::Platform::Windows,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    return r;
  }();
  std::shared_ptr<Transfers> transfers =
      std::make_shared<Transfers>(Transfers::Setup{roster, dir.path() / "dl", {}});

  ~OfferBench() override {
    // Every task ends before the loop goes, so none keeps the state alive.
    for (const TransferView& v : transfers->views()) {
      (void)transfers->apply_verb(v.id, engine::TransferVerb::Cancel);
    }
    settle();
  }

  // Runs what is ready until nothing is.
  void settle() {
    io.restart();
    io.poll();
  }
  std::string file(const std::string& rel, std::size_t size) {
    const auto p = dir.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << std::string(size, 'x');
    return p.string();
  }
  // Sends `paths` as a files-send request to seat `to` and returns its answer.
  std::string send(std::vector<std::string> paths, std::uint8_t to = 1) {
    engine::FilesReceiver r{seat(to),
                            to == 2 ? kr_core::Platform::Windows : kr_core::Platform::Linux,
                            to == 2 ? "winbox" : "laptop"};
    auto [tx, rx] = kr_rt::make_oneshot<kr_api::Response>();
    asio::co_spawn(io, offer_files(transfers, std::move(r), std::move(paths), std::move(tx)),
                   asio::detached);
    settle();
    return answer_of(rx);
  }
};

TEST_F(OfferBench, TheAnswerSaysWhatGoesWhereAndTheEntryIsNamed) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> files;  // made under a folder of the case
    std::vector<std::string> picked;                         // relative to it
    std::optional<FilesPeer> peer;
    std::string answer;
    std::string name;
    std::uint32_t more;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"one file online",
       {{"a.txt", 999}},
       {"a.txt"},
       FilesPeer::Files,
       "1 file (999 bytes) goes to laptop",
       "a.txt",
       0,
       1},
      {"a folder of three offline",
       {{"photos/1", 1000}, {"photos/2", 1000}, {"photos/s/3", 500}},
       {"photos"},
       std::nullopt,
       "3 files (2.5 KB) go to laptop when it is online",
       "photos",
       0,
       3},
      {"two top-level, connected without files",
       {{"x", 1}, {"y", 1}},
       {"x", "y"},
       FilesPeer::NoFiles,
       "2 files (2 bytes) go to laptop when it is online",
       "x",
       1,
       2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = "case" + std::to_string(n++) + "/";
    std::filesystem::create_directories(dir.path() / base / "empty");
    for (const auto& [rel, size] : c.files) file(base + rel, size);
    std::vector<std::string> picked;
    for (const auto& p : c.picked) picked.push_back((dir.path() / base / p).string());
    if (c.peer) {
      transfers->set_peer(seat(1), *c.peer);
    } else {
      transfers->set_peer(seat(1), FilesPeer::Gone);
    }
    EXPECT_EQ(send(picked), "done: " + c.answer);
    const std::vector<TransferView> views = transfers->views();
    ASSERT_FALSE(views.empty());
    const TransferView& v = views.front();
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.more, c.more);
    EXPECT_EQ(v.files, c.count);
    EXPECT_TRUE(v.outgoing);
    EXPECT_FALSE(v.clipboard);
    EXPECT_EQ(v.peer, "laptop");
    // Its send task runs: offline it waits and says for whom.
    if (!c.peer) {
      EXPECT_EQ(v.detail.value_or(""), "waits for laptop to be online");
    }
    transfers->set_peer(seat(1), FilesPeer::Gone);
  }
}

TEST_F(OfferBench, LeftOutLinksAreSaidInTheAnswerButNotLogged) {
  kr_link::testing::LogCapture log;
  file("tree/a", 10);
  ASSERT_EQ(::symlink("a", (dir.path() / "tree/l1").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "tree/fifo").c_str(), 0600), 0);
  EXPECT_EQ(send({(dir.path() / "tree").string()}),
            "done: 1 file (10 bytes) goes to laptop when it is online; 2 links and other special "
            "files were left out");
  const std::vector<std::string> lines = log.lines_of("korvaned::files");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "INFO korvaned::files: 1 file (10 bytes) goes to laptop when it is online");
}

TEST_F(OfferBench, RefusalsAnswerThePlannersTextAndNoticeAndListNothing) {
  const std::string missing = (dir.path() / "gone").string();
  const std::string odd = file("\xff\xfe", 1);
  const std::string colon = file("a?b", 1);
  struct Case {
    std::vector<std::string> paths;
    std::uint8_t to;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{}, 1, "failed: nothing was picked to send [files_nothing]"},
      {{missing},
       1,
       "failed: " + missing + " cannot be read: No such file or directory [files_unreadable]"},
      {{odd},
       1,
       "failed: " + odd +
           " has a name that is not Unicode: rename it and send again [files_not_unicode]"},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.paths, c.to), c.answer);
  // Windows names are checked for a Windows computer only.
  const std::string refused = send({colon}, 2);
  EXPECT_TRUE(refused.starts_with("failed: ")) << refused;
  EXPECT_TRUE(
      refused.ends_with("cannot go to another computer: rename and send again [files_bad_names]"))
      << refused;
  EXPECT_TRUE(transfers->views().empty());
  EXPECT_EQ(send({colon}, 1), "done: 1 file (1 bytes) goes to laptop when it is online");
}

TEST_F(OfferBench, ARefusalsNoticeCarriesItsWords) {
  kr_files::plan::PlanError unreadable{
      kr_files::plan::PlanError::Kind::unreadable, "/x", "gone", {}};
  auto r = plan_refused(unreadable);
  const auto& said = *std::get<kr_api::Response::Failed>(r.value).said;
  EXPECT_EQ(said.code, "files_unreadable");
  EXPECT_EQ(said.args.at("path"), "/x");
  EXPECT_EQ(said.args.at("why"), "gone");
  kr_files::plan::PlanError many{kr_files::plan::PlanError::Kind::too_many, "", "", {}};
  const auto refused_many = plan_refused(many);
  const auto& said_many = *std::get<kr_api::Response::Failed>(refused_many.value).said;
  EXPECT_EQ(said_many.code, "files_too_many");
  EXPECT_EQ(said_many.args.at("max"), "100000");
}

}  // namespace
}  // namespace korvaned::files::offer_test

namespace korvaned::files::offer_test {
namespace {

struct ClipboardBench : OfferBench {
  std::vector<TransferView> clipboard_to(const std::string& peer) {
    std::vector<TransferView> out;
    for (const auto& v : transfers->views()) {
      if (v.clipboard && v.peer == peer) out.push_back(v);
    }
    return out;
  }
  void copy(std::uint8_t to, std::vector<std::string> paths) {
    offer_clipboard(io.get_executor(), transfers, seat(to), std::move(paths));
    settle();
  }
};

TEST_F(ClipboardBench, ANewerClipboardOfferCancelsTheOlderOnesToThatComputerOnly) {
  const std::string a = file("a.txt", 5);
  const std::string b = file("b.txt", 6);
  EXPECT_EQ(send({a}), "done: 1 file (5 bytes) goes to laptop when it is online");
  copy(2, {a});
  copy(1, {a});
  auto first = clipboard_to("laptop");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].state, TransferState::waiting);
  EXPECT_TRUE(first[0].outgoing);

  copy(1, {b});
  auto both = clipboard_to("laptop");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].name, "b.txt");
  EXPECT_EQ(both[0].state, TransferState::waiting);
  EXPECT_EQ(both[1].id, first[0].id);
  EXPECT_EQ(both[1].state, TransferState::cancelled);
  // The ordinary offer to laptop and the clipboard offer to winbox go on.
  for (const auto& v : transfers->views()) {
    if (!v.clipboard || v.peer == "winbox") {
      EXPECT_EQ(v.state, TransferState::waiting) << v.peer;
    }
  }
}

TEST_F(ClipboardBench, AnUnknownComputerGetsNothingAndNothingIsLogged) {
  kr_link::testing::LogCapture log;
  copy(7, {file("a.txt", 5)});
  EXPECT_TRUE(transfers->views().empty());
  EXPECT_TRUE(log.lines_of("korvaned::files").empty());
}

TEST_F(ClipboardBench, RefusedPathsAreOneInfoLineAndTheOlderOfferIsCancelledAllTheSame) {
  copy(1, {file("a.txt", 5)});
  kr_link::testing::LogCapture log;
  const std::string missing = (dir.path() / "gone").string();
  copy(1, {missing});
  const auto views = transfers->views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, TransferState::cancelled);
  EXPECT_EQ(
      log.lines_of("korvaned::files"),
      std::vector<std::string>{"INFO korvaned::files: the files on the clipboard stay here: " +
                               missing + " cannot be read: No such file or directory"});
}

TEST_F(ClipboardBench, WindowsNamesAreCheckedForAWindowsComputerOnly) {
  const std::string colon = file("a?b", 1);
  kr_link::testing::LogCapture log;
  copy(2, {colon});
  EXPECT_TRUE(clipboard_to("winbox").empty());
  const auto lines = log.lines_of("korvaned::files");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("INFO korvaned::files: the files on the clipboard stay here: "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("cannot go to another computer: rename and send again"))
      << lines[0];
  copy(1, {colon});
  const auto sent = clipboard_to("laptop");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "a?b");
}

}  // namespace
}  // namespace korvaned::files::offer_test
