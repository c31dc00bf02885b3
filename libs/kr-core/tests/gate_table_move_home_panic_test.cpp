// Rows of the move gate for Move, Home and Panic: the commands a step appends and the phase it
// leaves the gate in.

#include "gate_table_rows.hpp"

namespace gate_table {
namespace {

TEST(GateTable, MoveHomePanicRows) {
  std::vector<Row> r;

  // ---- Move ----
  r.push_back({"Idle/Move to a seat not connected",
               in(phase::Idle{}),
               event::Move{move_to(C)},
               {failed(MoveFailed::offline(), C)},
               phase::Idle{}});
  r.push_back({"Idle/Move",
               in(phase::Idle{}),
               event::Move{M},
               {note(note::Moving{A}), check_keys()},
               phase::CheckingKeys{M, T + 1500, T + 30},
               [](const Gate& g) {
                 EXPECT_EQ(g.epoch, E + 1);
                 EXPECT_EQ(g.next_epoch, E + 2);
               }});
  r.push_back({"Idle with the guard pending/Move",
               in(phase::Idle{},
                  [](Gate& g) {
                    g.guard_release = T - 100;
                    g.guard_hold = T - 100;
                  }),
               event::Move{MB},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false),
                note(note::Moving{B}), check_keys()},
               phase::CheckingKeys{MB, T + 1500, T + 30},
               [](const Gate& g) {
                 EXPECT_FALSE(g.guard_release);
                 EXPECT_FALSE(g.guard_hold);
               }});
  {
    std::vector<std::pair<std::string, GatePhase>> under_way = {
        {"CheckingKeys", checking},  {"AwaitingReady", awaiting}, {"StartingCapture", starting},
        {"WritingMonitor", writing}, {"Settling", settling},      {"Activating", activating}};
    for (const auto& [name, p] : under_way) {
      const Move& same = name == "WritingMonitor" || name == "Settling" ? MM : M;
      r.push_back({name + "/Move, same request", in(p), event::Move{same}, {}, p});
      r.push_back(
          {name + "/Move elsewhere", in(p), event::Move{MB}, {failed(MoveFailed::busy(), B)}, p});
    }
  }
  {
    phase::Returning as_home = waiting_peer;
    r.push_back({"Forwarding/Move, same request",
                 in(forwarding),
                 event::Move{M},
                 {route(RouteStep::HoldBack), renew(), release(), coming_home()},
                 as_home});
    phase::Returning queued = waiting_peer;
    queued.queued = MB;
    r.push_back({"Forwarding/Move elsewhere",
                 in(forwarding),
                 event::Move{MB},
                 {route(RouteStep::HoldBack), renew(), release(), coming_home()},
                 queued});
    phase::Returning queued_mm = returning_mm(RouteEnded(Code::AsAsked));
    queued_mm.queued = MB;
    r.push_back({"Reconnecting/Move", picture_away(reconnecting_mm), event::Move{MB},
                 begin_return_mm, queued_mm});
    phase::Returning replaced = waiting_write;
    replaced.queued = MB;
    r.push_back({"Returning/Move", in(waiting_write), event::Move{MB}, {}, replaced});
  }
  r.push_back({"Returning, peer done/Move without monitor starts at once",
               in(write_peer_done, asked),
               event::Move{MB},
               {route(RouteStep::End, true), end_capture(true), home(Code::AsAsked),
                route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false),
                note(note::Moving{B}), check_keys()},
               phase::CheckingKeys{MB, T + 1500, T + 30}});
  {
    phase::Returning stays = write_peer_done;
    stays.queued = move_to(B, true);
    r.push_back({"Returning, peer done/Move with monitor waits for the monitor",
                 in(write_peer_done),
                 event::Move{move_to(B, true)},
                 {},
                 stays});
  }

  // ---- Home ----
  r.push_back(
      {"Idle/Home", in(phase::Idle{}), event::Home{}, {note(note::AlreadyHere{})}, phase::Idle{}});
  r.push_back({"CheckingKeys/Home",
               in(checking),
               event::Home{},
               {note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back({"AwaitingReady/Home",
               in(awaiting),
               event::Home{},
               {abort_msg(1), note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back({"AwaitingReady, seat gone/Home",
               in(awaiting, a_down),
               event::Home{},
               {note(note::CalledOff{A})},
               phase::Idle{}});
  const std::vector<GateCommand> abandoned_as_asked = {route(RouteStep::End), end_capture(false),
                                                       abort_msg(1), home(Code::AsAsked)};
  r.push_back({"StartingCapture/Home", in(starting, [](Gate& g) { g.route_since = T - 5; }),
               event::Home{}, abandoned_as_asked, phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.route_since); }});
  r.push_back({"Activating, no monitor/Home", in(activating), event::Home{}, abandoned_as_asked,
               phase::Idle{}});
  r.push_back({"Activating, picture away/Home", picture_away(activating_mm), event::Home{},
               begin_return_mm, returning_mm(RouteEnded(Code::AsAsked)), [](const Gate& g) {
                 EXPECT_EQ(g.monitor_write, (MonitorWrite{WriteState::Asked, kBackId, 9}));
                 EXPECT_TRUE(g.picture_back);
                 EXPECT_EQ(g.route_since, T);
               }});
  {
    phase::Returning by_seat =
        returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorWrite, T + 2000, 2000);
    r.push_back({"Settling, the seat switches the monitor/Home",
                 picture_away(phase::Settling{move_to(A, true, 1), T + 500}),
                 event::Home{},
                 {route(RouteStep::HoldBack), renew(), release(),
                  send(out::PanelWrite{E, kHomeInput}), coming_home()},
                 by_seat,
                 [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::AskedOfSeat); }});
    r.push_back({"WritingMonitor, nobody can switch the monitor/Home",
                 picture_away(phase::WritingMonitor{move_to(A, true, 2), T + 500}),
                 event::Home{},
                 {route(RouteStep::HoldBack), renew(), release(), press_button(), coming_home()},
                 returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorDone, 0, 2000)});
    phase::Returning settle_only =
        returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorSettle, T + 2000, 2000);
    settle_only.peer_done = true;
    r.push_back({"Reconnecting, seat gone, seat switches the monitor/Home",
                 picture_away(phase::Reconnecting{move_to(A, true, 1), T + 500}, a_down),
                 event::Home{},
                 {route(RouteStep::HoldBack), renew(), coming_home()},
                 settle_only});
  }
  r.push_back({"Forwarding/Home",
               in(forwarding),
               event::Home{},
               {route(RouteStep::HoldBack), renew(), release(), coming_home()},
               waiting_peer});
  {
    phase::Returning with_queue = waiting_write;
    with_queue.queued = MB;
    r.push_back(
        {"Returning/Home drops the queued move", in(with_queue), event::Home{}, {}, waiting_write});
  }

  // ---- Panic ----
  r.push_back({"Idle/Panic", in(phase::Idle{}), event::Panic{}, {}, phase::Idle{}});
  r.push_back({"CheckingKeys/Panic",
               in(checking),
               event::Panic{},
               {note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back({"AwaitingReady/Panic",
               in(awaiting),
               event::Panic{},
               {abort_msg(1), note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back(
      {"StartingCapture/Panic",
       in(starting),
       event::Panic{},
       {abort_msg(3), route(RouteStep::End, true), end_capture(true), home(Code::PanicChord)},
       phase::Idle{},
       [](const Gate& g) {
         EXPECT_EQ(g.guard_release, T);
         EXPECT_EQ(g.guard_hold, T);
       }});
  r.push_back({"Forwarding, picture away/Panic",
               picture_away(forwarding_mm),
               event::Panic{},
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::PanicChord)},
               phase::Idle{}});
  r.push_back({"Returning/Panic", in(waiting_write), event::Panic{}, ended_now(Code::PanicChord),
               phase::Idle{}});

  run_rows(r);
}

}  // namespace
}  // namespace gate_table
