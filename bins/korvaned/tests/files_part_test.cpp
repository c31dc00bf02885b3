// The file transfer's part built alone with a recording context: without file transfer every
// files request is refused alike; with it, the list, the verbs and the send go to the service,
// a send is checked for its computer and its paths before anything is handed over, the status
// lists the transfers, and each step tells the service its flags.

#include <gtest/gtest.h>

#include "engine/files/files_part.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"
#include "recording_files.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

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

// The part on "lap" with "desk" (seat 1) paired; `service`: the file transfer, none while it
// does not run.
struct FilesBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::unique_ptr<files::FilesPart> part;
  explicit FilesBench(std::shared_ptr<FilesService> service = nullptr) {
    ctx.pair(host, "desk");
    part = std::make_unique<files::FilesPart>(ctx, ctx, ctx, std::move(service));
  }
  // A request and the receiving end of its answer; the part is to take it.
  kr_rt::OnceReceiver<Response> ask(Request request) {
    auto made = kr_rt::make_oneshot<Response>();
    kr_api::RequestItem item{std::move(request),
                             std::chrono::steady_clock::now() + std::chrono::seconds(37),
                             std::move(made.first)};
    EXPECT_TRUE(part->answer(item));
    return std::move(made.second);
  }
  Response answer(Request r) {
    auto got = ask(std::move(r)).try_recv();
    EXPECT_TRUE(got.ok()) << "no answer at once";
    return got.ok() ? got.value() : Response{};
  }
  kr_api::Status status() {
    kr_api::Status out;
    part->fill_status(out);
    return out;
  }
};

TEST(FilesPart, WithoutFileTransferEveryFilesRequestIsRefusedAndStatusListsNone) {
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
  EXPECT_TRUE(b.status().transfers.empty());
}

TEST(FilesPart, ListAndVerbsAreTheServicesAndStatusCarriesTheList) {
  auto service = std::make_shared<RecordingFilesService>();
  service->transfers = {transfer("t2", kr_api::TransferState::moving),
                        transfer("t1", kr_api::TransferState::paused)};
  FilesBench b(service);

  EXPECT_EQ(std::get<Response::Files>(b.answer(Request::Files{}).value).transfers,
            service->transfers);
  EXPECT_EQ(b.status().transfers, service->transfers);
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

TEST(FilesPart, SendChecksTheComputerThenEveryPathBeforeHandingOver) {
  auto service = std::make_shared<RecordingFilesService>();
  FilesBench b(service);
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

TEST(FilesPart, EachStepTellsTheServiceWhetherInputOrSoundIsBusyAndWhetherTheClipboardFollows) {
  FilesBench idle;
  idle.part->step(1000);  // no service: nothing to tell, nothing to fail
  auto service = std::make_shared<RecordingFilesService>();
  FilesBench b(service);
  struct Case {
    bool busy;
    bool follow;
  };
  const std::vector<Case> cases = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    b.ctx.busy = c.busy;
    b.ctx.settings_view.clipboard.follow = c.follow;
    b.part->step(b.ctx.now_ms);
  }
  ASSERT_EQ(service->flags.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(service->flags[i], std::make_pair(cases[i].busy, cases[i].follow)) << i;
  }
}

TEST(FilesPart, TakesOnlyTheFilesRequests) {
  FilesBench b;
  auto made = kr_rt::make_oneshot<Response>();
  kr_api::RequestItem item{Request{Request::Status{}}, std::chrono::steady_clock::now(),
                           std::move(made.first)};
  EXPECT_FALSE(b.part->answer(item));
  EXPECT_FALSE(made.second.try_recv().ok());
}

}  // namespace
}  // namespace korvaned::engine::testing
