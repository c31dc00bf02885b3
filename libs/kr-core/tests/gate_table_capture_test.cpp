// Rows of the move gate for the keys check, capture starting and monitor writes: the commands a
// step appends and the phase it leaves the gate in.

#include "gate_table_rows.hpp"

namespace gate_table {
namespace {

TEST(GateTable, KeysCaptureMonitorRows) {
  std::vector<Row> r;

  // ---- KeysState ----
  r.push_back({"CheckingKeys/KeysState error",
               in(checking),
               event::KeysState{std::string("no hook")},
               {failed(MoveFailed::capture_failed("no hook"))},
               phase::Idle{}});
  r.push_back({"CheckingKeys/KeysState held", in(checking), event::KeysState{false}, {}, checking});
  r.push_back({"CheckingKeys/KeysState ready",
               in(checking, [](Gate& g) { g.pointer_accelerated = true; }),
               event::KeysState{true},
               {send(out::Prepare{E, true, true, false, true})},
               phase::AwaitingReady{M, T + 1000, true},
               [](const Gate& g) { EXPECT_EQ(g.last_answer, T); }});
  r.push_back({"AwaitingReady/KeysState", in(awaiting), event::KeysState{true}, {}, awaiting});

  // ---- CaptureStarted ----
  r.push_back({"StartingCapture/CaptureStarted",
               in(starting),
               event::CaptureStarted{LockKeys{0, 1}},
               {send(out::Activate{E, LockKeys{0, 1}})},
               phase::Activating{M, T + 2000, false}});
  r.push_back({"StartingCapture with monitor/CaptureStarted",
               in(starting_mm),
               event::CaptureStarted{LockKeys{1, 0}},
               {write_monitor(kBackId, kTargetInput)},
               phase::WritingMonitor{MM, T + 1000},
               [](const Gate& g) {
                 EXPECT_TRUE(g.picture_away);
                 EXPECT_EQ(g.monitor_write, (MonitorWrite{WriteState::Asked, kBackId, 9}));
               }});
  r.push_back({"StartingCapture/CaptureStarted error",
               in(starting),
               event::CaptureStarted{std::string("denied")},
               {route(RouteStep::End), end_capture(false), abort_msg(2),
                failed(MoveFailed::capture_failed("denied"))},
               phase::Idle{}});
  r.push_back({"Activating/CaptureStarted",
               in(activating),
               event::CaptureStarted{LockKeys{}},
               {},
               activating});

  // ---- MonitorWritten ----
  r.push_back({"WritingMonitor/MonitorWritten ok",
               picture_away(writing, asked),
               event::MonitorWritten{7, 1},
               {},
               phase::Settling{MM, T + 2000},
               [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
  // 0 (sent, unconfirmed) and 3 go on like 1; 2 and every value from 4 up fail.
  for (std::uint8_t outcome : {std::uint8_t{0}, std::uint8_t{3}}) {
    r.push_back({"WritingMonitor/MonitorWritten goes on with " + std::to_string(outcome),
                 picture_away(writing, asked),
                 event::MonitorWritten{7, outcome},
                 {},
                 phase::Settling{MM, T + 2000},
                 [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
  }
  for (std::uint8_t outcome :
       {std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{9}, std::uint8_t{255}}) {
    r.push_back({"WritingMonitor/MonitorWritten fails with " + std::to_string(outcome),
                 picture_away(writing, asked),
                 event::MonitorWritten{7, outcome},
                 {route(RouteStep::End), end_capture(false), abort_msg(2),
                  failed(MoveFailed::monitor_not_sent())},
                 phase::Idle{},
                 [](const Gate& g) { EXPECT_FALSE(g.picture_away); }});
  }
  r.push_back({"WritingMonitor/MonitorWritten of another write",
               picture_away(writing, asked),
               event::MonitorWritten{6, 1},
               {},
               writing});
  r.push_back({"WritingMonitor, nothing asked/MonitorWritten",
               picture_away(writing),
               event::MonitorWritten{7, 1},
               {},
               writing});
  {
    phase::Returning settling_back = waiting_write;
    settling_back.stage = ReturnStage::MonitorSettle;
    settling_back.deadline = T + 2000;
    r.push_back({"Returning/MonitorWritten ok",
                 in(waiting_write, asked),
                 event::MonitorWritten{7, 3},
                 {},
                 settling_back});
    r.push_back(
        {"Returning, peer done/MonitorWritten failed",
         in(write_peer_done, asked),
         event::MonitorWritten{7, 4},
         {press_button(), route(RouteStep::End, true), end_capture(true), home(Code::AsAsked)},
         phase::Idle{}});
  }

  run_rows(r);
}

}  // namespace
}  // namespace gate_table
