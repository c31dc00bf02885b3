// The engine's files arms over the real file-transfer service: the link tells the service which
// computers take files, files-send answers what goes where, the verbs answer with their texts,
// and files and status list the transfers with their fields in order.

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <fstream>

#include "files/service.hpp"
#include "kr_api/envelope.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/temp_dir.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

struct ServiceBench {
  asio::io_context io;
  kr_test::TempDir dir{"kr-files-arms"};
  std::shared_ptr<files::Transfers> transfers;
  EngineBench b{{}, [this](EngineParts& parts, kr_store::Grants&) {
                  transfers = std::make_shared<files::Transfers>(
                      files::Transfers::Setup{parts.roster, dir.path() / "dl", {}});
                  parts.files =
                      std::make_shared<files::TransfersService>(io.get_executor(), transfers);
                }};

  ~ServiceBench() {
    for (const auto& v : transfers->views()) {
      (void)transfers->apply_verb(v.id, TransferVerb::Cancel);
    }
    settle();
  }
  void settle() {
    io.restart();
    io.poll();
  }
  void up(std::vector<std::string> features) {
    msg::Hello hello;
    hello.seat_name = "desk";
    hello.platform = kr_core::Platform::Linux;
    hello.features = std::move(features);
    b.link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), b.host});
  }
  void down() { b.link_event(kr_link::event::Down{b.host, "gone", false}); }
  std::string file(const std::string& rel, std::size_t size) {
    const auto p = dir.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << std::string(size, 'x');
    return p.string();
  }
  // The request's answer once the tasks it started have run.
  std::string ask(Request r) {
    auto reply = b.ask(std::move(r));
    settle();
    return answer_of(reply);
  }
};

TEST(FilesServiceOnTheEngine, TheLinkTellsWhichComputersTakeFiles) {
  ServiceBench s;
  struct Case {
    std::vector<std::string> features;
    std::optional<std::uint8_t> files;
  };
  const std::vector<Case> cases = {
      {{"files.v1"}, 1},
      {{"sound.v1", "files.v1"}, 1},
      {{}, 0},
      {{"files.v2"}, 0},
      {{"files.v1 "}, 0},
      {{"FILES.V1"}, 0},
  };
  for (const Case& c : cases) {
    s.up(c.features);
    EXPECT_EQ(s.transfers->peer_files(s.b.host), c.files) << ::testing::PrintToString(c.features);
    s.down();
    EXPECT_EQ(s.transfers->peer_files(s.b.host), std::nullopt);
  }
}

TEST(FilesServiceOnTheEngine, FilesSendAnswersWhatGoesWhere) {
  ServiceBench s;
  const std::string one = s.file("one.bin", 999);
  s.up({"files.v1"});
  EXPECT_EQ(s.ask(Request::FilesSend{"desk", {one}}), "done: 1 file (999 bytes) goes to desk");
  s.down();
  EXPECT_EQ(s.ask(Request::FilesSend{"desk", {one}}),
            "done: 1 file (999 bytes) goes to desk when it is online");
  s.file("tree/a", 2'500'000);
  ASSERT_EQ(::symlink("a", (s.dir.path() / "tree/link").c_str()), 0);
  EXPECT_EQ(s.ask(Request::FilesSend{"desk", {(s.dir.path() / "tree").string()}}),
            "done: 1 file (2.5 MB) goes to desk when it is online; 1 links and other special "
            "files were left out");
  EXPECT_EQ(s.ask(Request::FilesSend{"desk", {(s.dir.path() / "none").string()}}),
            "failed: " + (s.dir.path() / "none").string() +
                " cannot be read: No such file or directory [files_unreadable]");
  EXPECT_EQ(s.transfers->views().size(), 3u);
}

TEST(FilesServiceOnTheEngine, TheVerbsAnswerWithTheirTexts) {
  ServiceBench s;
  ASSERT_EQ(s.ask(Request::FilesSend{"desk", {s.file("a", 1)}}),
            "done: 1 file (1 bytes) goes to desk when it is online");
  const std::string id = s.transfers->views().at(0).id;
  struct Case {
    Request request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Request::FilesPause{id}, "done: paused here; it goes on when you resume it"},
      {Request::FilesResume{id}, "done: it goes on"},
      {Request::FilesPause{"00"}, "failed: no such transfer [files_no_transfer]"},
      {Request::FilesCancel{std::string(32, '0')}, "failed: no such transfer [files_no_transfer]"},
      {Request::FilesCancel{id}, "done: cancelled on both computers"},
      // The cancel has ended it by now.
      {Request::FilesPause{id}, "failed: that transfer has ended [files_ended]"},
      {Request::FilesResume{id}, "failed: that transfer has ended [files_ended]"},
      {Request::FilesCancel{id}, "done: taken off the list"},
      {Request::FilesCancel{id}, "failed: no such transfer [files_no_transfer]"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.ask(c.request), c.answer);
}

TEST(FilesServiceOnTheEngine, FilesAndStatusListTheTransfersFieldsInOrder) {
  ServiceBench s;
  ASSERT_TRUE(s.ask(Request::FilesSend{"desk", {s.file("a", 1)}}).starts_with("done: "));
  ASSERT_TRUE(s.ask(Request::FilesSend{"desk", {s.file("b", 2)}}).starts_with("done: "));
  auto files = s.b.ask(Request::Files{}).try_recv();
  ASSERT_TRUE(files.ok());
  const auto& listed = std::get<Response::Files>(files.value().value).transfers;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "b");  // the one added last first
  EXPECT_EQ(listed[1].name, "a");
  auto status = s.b.ask(Request::Status{}).try_recv();
  ASSERT_TRUE(status.ok());
  const auto& in_status = std::get<kr_api::Status>(status.value().value).transfers;
  ASSERT_EQ(in_status.size(), 2u);
  EXPECT_EQ(in_status[0].id, listed[0].id);

  const std::string line = kr_api::answer_line(files.value());
  const std::vector<std::string> keys = {
      "\"id\"",           "\"peer\"",   "\"outgoing\"", "\"clipboard\"",
      "\"name\"",         "\"more\"",   "\"files\"",    "\"total\"",
      "\"done\"",         "\"rate\"",   "\"state\"",    "\"paused_here\"",
      "\"paused_there\"", "\"detail\"", "\"placed\"",   "\"ended_s\""};
  const std::size_t first = line.find("\"id\"");
  ASSERT_NE(first, std::string::npos) << line;
  std::size_t at = first;
  for (const auto& k : keys) {
    const std::size_t found = line.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " after " << at << " in " << line;
    at = found;
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
