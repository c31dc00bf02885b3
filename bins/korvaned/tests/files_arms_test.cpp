// The files requests: without file transfer every one is refused alike; with it, the list, the
// verbs and the send go to the service, and a send is checked for its computer and its paths
// before anything is handed over.

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

// A file-transfer service that records what it is asked and keeps each send's reply channel,
// as its send task would.
class RecordingFilesService final : public FilesService {
 public:
  struct Send {
    FilesReceiver to;
    std::vector<std::string> paths;
  };
  std::vector<kr_api::TransferView> transfers;
  std::vector<std::pair<std::string, TransferVerb>> verbs;
  std::vector<Send> sends;
  std::vector<kr_rt::OnceSender<Response>> replies;
  int views_asked = 0;

  void set_flags(bool, bool) override {}
  void set_peer(const SeatId&, FilesPeer) override {}
  void offer_clipboard(const SeatId&, std::vector<std::string>) override {}
  std::vector<kr_api::TransferView> views() override {
    ++views_asked;
    return transfers;
  }
  Response apply_verb(const std::string& id, TransferVerb verb) override {
    verbs.emplace_back(id, verb);
    if (id != "t1")
      return Response::failed("no transfer " + id, kr_api::Said::make("files_no_transfer"));
    return Response::Done{"verb " + std::to_string(static_cast<int>(verb)) + " on " + id};
  }
  void send(FilesReceiver to, std::vector<std::string> paths,
            kr_rt::OnceSender<Response> reply) override {
    sends.push_back(Send{std::move(to), std::move(paths)});
    replies.push_back(std::move(reply));
  }
};

kr_api::TransferView transfer(std::string id, kr_api::TransferState state) {
  kr_api::TransferView v;
  v.id = std::move(id);
  v.peer = "desk";
  v.outgoing = true;
  v.name = "a.txt";
  v.files = 1;
  v.total = 10;
  v.done = 4;
  v.state = state;
  return v;
}

struct FilesBench : EngineBench {
  Response answer(Request r) {
    auto got = ask(std::move(r)).try_recv();
    EXPECT_TRUE(got.ok()) << "no answer at once";
    return got.ok() ? got.value() : Response{};
  }
};

TEST(FilesArms, WithoutFileTransferEveryFilesRequestIsRefusedAndStatusListsNone) {
  FilesBench b;
  const std::vector<Request> requests = {Request::FilesSend{"desk", {"/home/u/a.txt"}},
                                         Request::FilesSend{"nobody", {"relative"}},
                                         Request::Files{},
                                         Request::FilesPause{"t1"},
                                         Request::FilesResume{"t1"},
                                         Request::FilesCancel{"t1"}};
  for (const Request& r : requests) {
    SCOPED_TRACE(r.index());
    EXPECT_EQ(answer_text(b.answer(r)),
              "failed: files go only between computers on the network link [files_no_link]");
  }
  auto status = b.ask(Request::Status{}).try_recv();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(std::get<kr_api::Status>(status.value().value).transfers.empty());
}

TEST(FilesArms, ListAndVerbsAreTheServicesAndStatusCarriesTheList) {
  FilesBench b;
  auto service = std::make_shared<RecordingFilesService>();
  service->transfers = {transfer("t2", kr_api::TransferState::moving),
                        transfer("t1", kr_api::TransferState::paused)};
  b.engine->parts_for_tests().files = service;

  EXPECT_EQ(std::get<Response::Files>(b.answer(Request::Files{}).value).transfers,
            service->transfers);
  auto status = b.ask(Request::Status{}).try_recv();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(std::get<kr_api::Status>(status.value().value).transfers, service->transfers);
  EXPECT_EQ(service->views_asked, 2);

  struct Case {
    Request request;
    std::string id;
    TransferVerb verb;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Request::FilesPause{"t1"}, "t1", TransferVerb::Pause, "done: verb 1 on t1"},
      {Request::FilesResume{"t1"}, "t1", TransferVerb::Resume, "done: verb 0 on t1"},
      {Request::FilesCancel{"t1"}, "t1", TransferVerb::Cancel, "done: verb 2 on t1"},
      {Request::FilesCancel{" T9 "}, " T9 ", TransferVerb::Cancel,
       "failed: no transfer  T9  [files_no_transfer]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(answer_text(b.answer(c.request)), c.answer);
    ASSERT_FALSE(service->verbs.empty());
    EXPECT_EQ(service->verbs.back(), std::make_pair(c.id, c.verb));
  }
  EXPECT_EQ(service->verbs.size(), cases.size());
}

TEST(FilesArms, SendChecksTheComputerThenEveryPathBeforeHandingOver) {
  FilesBench b;
  auto service = std::make_shared<RecordingFilesService>();
  b.engine->parts_for_tests().files = service;
  using namespace std::string_literals;
  struct Case {
    std::string to;
    std::vector<std::string> paths;
    std::string answer;
  };
  const std::vector<Case> refused = {
      // The name is looked at first, byte for byte.
      {"Desk",
       {"relative"},
       "failed: no computer named Desk is paired with this one [peer_unknown]"},
      {"mini",
       {"/home/u/a.txt"},
       "failed: no computer named mini is paired with this one [peer_unknown]"},
      // A name with a control character is not repeated.
      {"de\x07sk", {"/a"}, "failed: no computer named  is paired with this one [peer_unknown]"},
      {"desk", {"/home/u/a.txt", "notes/b.txt", "c"}, "failed: notes/b.txt is not a full path"},
      {"desk", {""}, "failed:  is not a full path"},
      {"desk", {"~/a.txt"}, "failed: ~/a.txt is not a full path"},
      {"desk", {"C:\\Users\\a.txt"}, "failed: C:\\Users\\a.txt is not a full path"},
      // A NUL would end the name early: the system would open /etc/passwd.
      {"desk", {"/etc/passwd\0.txt"s}, "failed: /etc/passwd\0.txt is not a full path"s},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(answer_text(b.answer(Request::FilesSend{c.to, c.paths})), c.answer);
  }
  const auto unknown = std::get<Response::Failed>(b.answer(Request::FilesSend{"Desk", {}}).value);
  EXPECT_EQ(unknown.said, kr_api::Said::make("peer_unknown").with("seat", "Desk"));
  EXPECT_TRUE(service->sends.empty());

  // Full paths go to the send task with the computer as the roster has it; the task answers.
  const std::vector<std::string> paths = {"/home/u/a.txt", "/tmp/dir with space/", "/"};
  auto reply = b.ask(Request::FilesSend{"desk", paths});
  EXPECT_FALSE(reply.try_recv().ok()) << "the send task answers, not the engine";
  ASSERT_EQ(service->sends.size(), 1u);
  EXPECT_EQ(service->sends[0].to.seat, b.host);
  EXPECT_EQ(service->sends[0].to.platform, kr_core::Platform::Linux);
  EXPECT_EQ(service->sends[0].to.name, "desk");
  EXPECT_EQ(service->sends[0].paths, paths);
  ASSERT_TRUE(service->replies[0].send(Response::Done{"sent 3 items to desk"}).ok());
  auto got = reply.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "done: sent 3 items to desk");
}

}  // namespace
}  // namespace korvaned::engine::testing
