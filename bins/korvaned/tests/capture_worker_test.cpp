// The capture thread: each engine request becomes its backend call, with the reports and cells
// the engine reads.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "recording_input.hpp"
#include "workers/capture.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;
using engine::WorkerEvent;
using kr_input::CaptureError;
using kr_input::EdgeWatchRecord;
using testing::RecordingInput;
namespace capture = engine::capture;

constexpr auto kAnswerLimit = 30s;  // generous: only an answer that never comes fails

struct CaptureRig {
  RecordingInput input;
  std::shared_ptr<engine::CaptureCells> cells = std::make_shared<engine::CaptureCells>();
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> events =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::optional<CaptureWorkerChannel> channel;
  std::thread thread;

  CaptureRig() {
    auto [tx, rx] = kr_rt::make_unbounded_queue<engine::CaptureRequest>();
    channel.emplace(std::move(tx));
    thread = std::thread([this, rx = std::move(rx)]() mutable {
      run_capture(std::move(rx), input, events.first, cells);
    });
  }
  ~CaptureRig() {
    channel.reset();
    if (thread.joinable()) thread.join();
  }
  std::optional<WorkerEvent> next(std::chrono::milliseconds limit = kAnswerLimit) {
    auto got = events.second.recv_for(limit);
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  // Sends `request`, then a readiness probe whose answer shows the request was carried out.
  void settle(engine::CaptureRequest request) {
    ASSERT_TRUE(channel->send(std::move(request)));
    ASSERT_TRUE(channel->send(capture::Readiness{9, false, false}));
    for (;;) {
      auto event = next();
      ASSERT_TRUE(event) << "the capture thread did not answer";
      auto* answer = std::get_if<engine::worker::CaptureAnswer>(&*event);
      if (answer && answer->purpose == 9) return;
      others.push_back(std::move(*event));
    }
  }
  std::vector<WorkerEvent> others;  // reports that came before a settle's answer
};

TEST(CaptureWorker, TakeReportsTheLockKeysOrWhyItFailed) {
  CaptureRig rig;
  rig.settle(capture::Take{true, true, false});
  ASSERT_EQ(rig.others.size(), 1u);
  auto& started = std::get<engine::worker::CaptureStarted>(rig.others[0]);
  ASSERT_TRUE(started.outcome);
  EXPECT_EQ(*started.outcome, (engine::worker::CaptureStarted::Locks{true, false}));
  EXPECT_EQ(rig.cells->health.load(), 2);

  rig.others.clear();
  rig.input.begin_error = CaptureError::blocked("another program holds the keyboard");
  rig.settle(capture::Take{false, true, true});
  ASSERT_EQ(rig.others.size(), 1u);
  auto& refused = std::get<engine::worker::CaptureStarted>(rig.others[0]);
  ASSERT_FALSE(refused.outcome);
  EXPECT_EQ(refused.outcome.error(),
            CaptureError::blocked("another program holds the keyboard").message());
  EXPECT_EQ(rig.input.calls()[0], "begin 110");
  EXPECT_EQ(rig.input.calls()[2], "begin 011");
}

TEST(CaptureWorker, ReadinessAnswersWithItsPurposeAndMarksMissingPermission) {
  CaptureRig rig;
  rig.input.hook = true;
  ASSERT_TRUE(rig.channel->send(capture::Readiness{0, true, false}));
  auto held = rig.next();
  ASSERT_TRUE(held);
  auto& answer = std::get<engine::worker::CaptureAnswer>(*held);
  EXPECT_EQ(answer.purpose, 0);
  ASSERT_TRUE(answer.outcome);
  EXPECT_TRUE(*answer.outcome);
  EXPECT_FALSE(answer.permission);
  EXPECT_EQ(rig.cells->hook.load(), 1);

  struct Case {
    CaptureError error;
    bool permission;
  };
  const Case cases[] = {{CaptureError::permission("not in the input group"), true},
                        {CaptureError::failed("the X server went away"), false}};
  for (const auto& c : cases) {
    rig.input.ready_error = c.error;
    ASSERT_TRUE(rig.channel->send(capture::Readiness{1, true, true}));
    auto got = rig.next();
    ASSERT_TRUE(got);
    auto& failed = std::get<engine::worker::CaptureAnswer>(*got);
    EXPECT_EQ(failed.purpose, 1);
    ASSERT_FALSE(failed.outcome);
    EXPECT_EQ(failed.outcome.error(), c.error.message());
    EXPECT_EQ(failed.permission, c.permission);
  }
}

TEST(CaptureWorker, EdgeWatchesReportAndAStoppedWatchNeverDoes) {
  CaptureRig rig;
  EdgeWatchRecord watch;
  rig.settle(capture::WatchEdges{watch});
  ASSERT_EQ(rig.others.size(), 1u);
  EXPECT_EQ(std::get<engine::worker::EdgeWatch>(rig.others[0]).problem, std::nullopt);

  rig.others.clear();
  rig.input.command_error = CaptureError::failed("no screen edges here");
  rig.settle(capture::WatchEdges{watch});
  ASSERT_EQ(rig.others.size(), 1u);
  EXPECT_EQ(std::get<engine::worker::EdgeWatch>(rig.others[0]).problem,
            std::optional<std::string>(CaptureError::failed("no screen edges here").message()));

  rig.others.clear();
  rig.settle(capture::StopEdges{});  // fails as well, and says nothing
  EXPECT_TRUE(rig.others.empty());
  const auto calls = rig.input.calls();
  EXPECT_EQ(calls[4], "edges " + std::to_string(static_cast<int>(EdgeWatchRecord::Kind::Stop)));
}

TEST(CaptureWorker, EachRequestReachesItsBackendCallInOrder) {
  CaptureRig rig;
  rig.cells->renew.store(1);
  ASSERT_TRUE(rig.channel->send(capture::HoldBack{true}));
  ASSERT_TRUE(rig.channel->send(capture::HoldBack{false}));
  ASSERT_TRUE(rig.channel->send(capture::Keys{}));
  ASSERT_TRUE(rig.channel->send(capture::LeaseRenewed{}));
  ASSERT_TRUE(rig.channel->send(capture::ShakeWatch{true}));
  ASSERT_TRUE(rig.channel->send(capture::PutBack{-5, 700}));
  rig.settle(capture::ShakeWatch{false});
  EXPECT_TRUE(rig.others.empty());
  EXPECT_EQ(rig.input.calls(),
            (std::vector<std::string>{"end keep", "end", "set_keys", "renew", "shake on",
                                      "put -5,700", "shake off", "ready 00"}));
  EXPECT_EQ(rig.cells->renew.load(), 0);
}

TEST(CaptureWorker, StopEndsCaptureThenAnswersAndEndsTheThread) {
  CaptureRig rig;
  rig.settle(capture::Take{false, true, true});
  ASSERT_EQ(rig.cells->health.load(), 2);
  auto [ack_tx, ack_rx] = kr_rt::make_oneshot<kr_core::Unit>();
  ASSERT_TRUE(rig.channel->send(capture::Stop{std::move(ack_tx)}));
  EXPECT_TRUE(ack_rx.recv_for(kAnswerLimit));
  EXPECT_EQ(rig.cells->health.load(), 1);  // fresh when the answer comes
  rig.thread.join();
  EXPECT_EQ(rig.input.calls().back(), "end");
  EXPECT_FALSE(rig.channel->send(capture::ShakeWatch{true}));  // the thread is gone
}

TEST(CaptureWorker, AGoneEngineEndsCaptureOnceAndLeavesTheCells) {
  CaptureRig rig;
  rig.settle(capture::Take{false, true, true});
  rig.cells->health.store(7);
  rig.channel.reset();
  rig.thread.join();
  const auto calls = rig.input.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "end"), 1);
  EXPECT_EQ(calls.back(), "end");
  EXPECT_EQ(rig.cells->health.load(), 7);
}

}  // namespace
}  // namespace korvaned::workers
