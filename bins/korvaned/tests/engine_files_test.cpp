// The file transfer inside the whole engine: its requests and the status reach the files part,
// and the engine's step has the service told whether input is under way.

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"
#include "recording_files.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

kr_api::TransferView transfer(std::string id) {
  kr_api::TransferView v;
  v.id = std::move(id);
  v.peer = "desk";
  v.name = "a.txt";
  return v;
}

TEST(FilesOnTheEngine, WithoutFileTransferAFilesRequestIsRefused) {
  EngineBench b;
  auto got = b.ask(Request::Files{}).try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()),
            "failed: files go only between computers on the network link [files_no_link]");
}

TEST(FilesOnTheEngine, RequestsAndStatusReachTheServiceAndTheStepTellsTheFlags) {
  auto service = std::make_shared<RecordingFilesService>();
  service->transfers = {transfer("t1")};
  EngineBench b({}, [&](EngineParts& parts, kr_store::Grants&) {
    parts.files = service;
    parts.settings.clipboard.follow = true;
  });
  auto list = b.ask(Request::Files{}).try_recv();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(std::get<Response::Files>(list.value().value).transfers, service->transfers);
  auto status = b.ask(Request::Status{}).try_recv();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(std::get<kr_api::Status>(status.value().value).transfers, service->transfers);

  // At rest: nothing is under way; another computer's keyboard and mouse here hold it back.
  service->flags.clear();
  b.engine->step(b.clock->now_ms());
  ASSERT_EQ(service->flags.size(), 1u);
  EXPECT_EQ(service->flags[0], std::make_pair(false, true));
  b.guest_route(5);
  b.engine->step(b.clock->now_ms());
  EXPECT_EQ(service->flags.back(), std::make_pair(true, true));
}

}  // namespace
}  // namespace korvaned::engine::testing
