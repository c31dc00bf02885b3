#include <gtest/gtest.h>

#include "engine/ports/capture.hpp"
#include "engine/ports/panel.hpp"
#include "engine/ports/sim/sim_capture.hpp"

namespace korvaned::engine {
namespace {

TEST(CaptureCells, HealthAboveBlindReadsUnknown) {
  CaptureCells cells;
  struct Case {
    std::uint8_t stored;
    std::string_view name;
  };
  for (Case c : {Case{0, "Unknown"}, Case{1, "Off"}, Case{2, "Ok"}, Case{3, "Blind"},
                 Case{4, "Unknown"}, Case{7, "Unknown"}, Case{255, "Unknown"}}) {
    cells.health.store(c.stored);
    EXPECT_EQ(health_name(cells.read_health()), c.name) << int(c.stored);
  }
}

class CountingPanel final : public PanelChannel {
 public:
  bool open = true;
  std::vector<PanelRequest> sent;
  bool send(PanelRequest r) override {
    if (!open) return false;
    sent.push_back(r);
    return true;
  }
};

TEST(PanelChannel, AWriteCountsWhileInFlightAndAFailedSendTakesItBack) {
  CountingPanel panel;
  EXPECT_TRUE(panel.write(1, 0x11));
  EXPECT_EQ(panel.pending.load(), 1u);
  panel.open = false;
  EXPECT_FALSE(panel.write(2, 0x12));
  EXPECT_EQ(panel.pending.load(), 1u);
  ASSERT_EQ(panel.sent.size(), 1u);
  EXPECT_EQ(std::get<panel::Write>(panel.sent[0]).code, 0x11);
}

TEST(SimCapture, AnswersTakesAndReadinessOnTheWorkerQueue) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<WorkerEvent>();
  sim::SimCapture capture(tx);
  capture.held_outcome = true;
  EXPECT_TRUE(capture.send(capture::Readiness{0, true, true}));
  capture.take_outcome = kr_core::Err{std::string("grab refused")};
  EXPECT_TRUE(capture.send(capture::Take{false, true, true}));

  auto first = rx.try_recv();
  ASSERT_TRUE(first.ok());
  const auto& answer = std::get<worker::CaptureAnswer>(first.value());
  EXPECT_EQ(answer.purpose, 0);
  EXPECT_TRUE(answer.outcome.value());
  auto second = rx.try_recv();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(std::get<worker::CaptureStarted>(second.value()).outcome.error(), "grab refused");

  auto [ack_tx, ack_rx] = kr_rt::make_oneshot<kr_core::Unit>();
  EXPECT_TRUE(capture.send(capture::Stop{std::move(ack_tx)}));
  EXPECT_TRUE(ack_rx.recv().ok());
  capture.closed = true;
  EXPECT_FALSE(capture.send(capture::LeaseRenewed{}));
  EXPECT_EQ(capture.requests().size(), 3u);
}

}  // namespace
}  // namespace korvaned::engine
