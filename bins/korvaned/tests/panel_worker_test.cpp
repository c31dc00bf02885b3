// The monitor writer: writes and reads in order, key moves before the report they came with,
// and the count of writes in flight.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "workers/panel.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;
using engine::WorkerEvent;
using engine::worker::MonitorKeyMoved;
using engine::worker::MonitorRead;
using engine::worker::MonitorWritten;

constexpr auto kLimit = 30s;  // generous: only an answer that never comes fails

// A monitor for the worker's tests: scripted write outcomes and key moves (the DDC/CI side
// itself needs a monitor this machine lacks).
class ScriptedPanel final : public Panel {
 public:
  explicit ScriptedPanel(std::shared_ptr<std::deque<std::string>> log) : log_(std::move(log)) {}
  std::deque<PanelWrite> writes;
  std::deque<MonitorKeyMoved> moves;
  void check() override { log_->push_back("check"); }
  kr_core::Result<std::optional<std::uint8_t>, std::string> read() override {
    log_->push_back("read");
    return std::optional<std::uint8_t>(15);
  }
  PanelWrite write_input(std::uint8_t value) override {
    log_->push_back("write " + std::to_string(value));
    PanelWrite w = writes.front();
    writes.pop_front();
    return w;
  }
  std::optional<MonitorKeyMoved> take_key_move() override {
    if (moves.empty()) return std::nullopt;
    auto m = moves.front();
    moves.pop_front();
    return m;
  }

 private:
  std::shared_ptr<std::deque<std::string>> log_;
};

class ScriptedFactory final : public PanelFactory {
 public:
  std::unique_ptr<ScriptedPanel> panel;
  std::unique_ptr<Panel> open() override { return std::move(panel); }
};

struct PanelRig {
  std::shared_ptr<std::deque<std::string>> log = std::make_shared<std::deque<std::string>>();
  ScriptedFactory factory;
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> events =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::shared_ptr<engine::PanelChannel> channel;
  std::thread thread;

  PanelRig() { factory.panel = std::make_unique<ScriptedPanel>(log); }
  ScriptedPanel& panel() { return *factory.panel; }
  void start() {
    auto [tx, rx] = kr_rt::make_unbounded_queue<engine::PanelRequest>();
    channel = std::make_shared<PanelWorkerChannel>(std::move(tx));
    thread = std::thread(
        [this, rx = std::move(rx), weak = std::weak_ptr<engine::PanelChannel>(channel)]() mutable {
          run_panel(std::move(rx), factory, events.first, weak);
        });
  }
  ~PanelRig() {
    channel.reset();  // the engine's end goes: the thread ends
    if (thread.joinable()) thread.join();
  }
  WorkerEvent next() {
    auto got = events.second.recv_for(kLimit);
    if (!got) {
      ADD_FAILURE() << "no report came";
      return MonitorRead{};
    }
    return std::move(*got);
  }
};

TEST(PanelWorker, AKeyMoveAtOpeningComesFirstAndReadsReportWhatTheMonitorShows) {
  PanelRig rig;
  rig.panel().moves.push_back(MonitorKeyMoved{"DEL-1234", "1", "serial"});
  rig.panel().moves.push_back(MonitorKeyMoved{"DEL-5678", "2", "edid"});
  rig.start();
  auto first = rig.next();
  EXPECT_EQ(std::get<MonitorKeyMoved>(first).key, "DEL-1234");
  ASSERT_TRUE(rig.channel->send(engine::panel::Read{}));
  // The move found while reading comes before that read's report.
  EXPECT_EQ(std::get<MonitorKeyMoved>(rig.next()).key, "DEL-5678");
  auto read = std::get<MonitorRead>(rig.next());
  ASSERT_TRUE(read.outcome);
  EXPECT_EQ(*read.outcome, std::optional<std::uint8_t>(15));
  EXPECT_EQ(rig.log->front(), "check");
}

TEST(PanelWorker, WritesReportInOrderWithTextOnlyWhenNotSentAndCountDown) {
  PanelRig rig;
  rig.panel().writes = {PanelWrite{PanelWriteOutcome::Sent, std::nullopt},
                        PanelWrite{PanelWriteOutcome::NotSent, "the display went away"},
                        PanelWrite{PanelWriteOutcome::BusFailed, "no answer on the bus"}};
  rig.start();
  for (std::uint32_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(rig.channel->write(n, static_cast<std::uint8_t>(14 + n)));
  }
  struct Want {
    engine::WriteOutcome outcome;
    std::optional<std::string> error;
  };
  const Want wants[] = {{engine::WriteOutcome::Sent, std::nullopt},
                        {engine::WriteOutcome::NotSent, "the display went away"},
                        {engine::WriteOutcome::BusFailed, "no answer on the bus"}};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    auto written = std::get<MonitorWritten>(rig.next());
    EXPECT_EQ(written.number, n);
    EXPECT_EQ(written.input, 14 + n);
    EXPECT_EQ(written.outcome, wants[n - 1].outcome);
    EXPECT_EQ(written.error, wants[n - 1].error);
  }
  EXPECT_EQ(rig.channel->pending.load(), 0u);
}

TEST(PanelWorker, TheStandInSaysSwitchingIsNotBuilt) {
  UnbuiltPanelFactory factory;
  auto panel = factory.open();
  auto written = panel->write_input(17);
  EXPECT_EQ(written.outcome, PanelWriteOutcome::NotSent);
  EXPECT_EQ(written.text,
            "switching the monitor's input is not built yet in this version of korvane");
  auto read = panel->read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), *written.text);
}

}  // namespace
}  // namespace korvaned::workers
