// Rows of the move gate for leases, the screen lock, capture, guard keys, sleep and ticks: the
// commands a step appends and the phase it leaves the gate in.

#include "gate_table_rows.hpp"

namespace gate_table {
namespace {

TEST(GateTable, LocalEventRows) {
  std::vector<Row> r;

  // ---- LeaseLapsed, ScreenLocked ----
  r.push_back({"Idle/LeaseLapsed", in(phase::Idle{}), event::LeaseLapsed{}, {}, phase::Idle{}});
  r.push_back({"Forwarding/LeaseLapsed", in(forwarding), event::LeaseLapsed{},
               ended_now(Code::Stalled), phase::Idle{}});
  r.push_back(
      {"AwaitingReady/ScreenLocked",
       in(awaiting),
       event::ScreenLocked{},
       {abort_msg(2), route(RouteStep::End, true), end_capture(true), home(Code::ScreenLocked)},
       phase::Idle{}});

  // ---- CaptureStopped ----
  r.push_back({"Idle with the guard pending/CaptureStopped",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 5; }),
               event::CaptureStopped{"gone"},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false)},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_release); }});
  r.push_back(
      {"Idle/CaptureStopped", in(phase::Idle{}), event::CaptureStopped{"gone"}, {}, phase::Idle{}});
  r.push_back(
      {"AwaitingReady/CaptureStopped", in(awaiting), event::CaptureStopped{"gone"}, {}, awaiting});
  r.push_back({"Forwarding/CaptureStopped", in(forwarding), event::CaptureStopped{"gone"},
               ended_now(RouteEnded(Code::CaptureStopped, "gone")), phase::Idle{}});

  // ---- KeyNotSent ----
  r.push_back({"Forwarding/KeyNotSent", in(forwarding), event::KeyNotSent{"full"},
               ended_now(RouteEnded(Code::KeyNotSent, "full")), phase::Idle{}});
  r.push_back({"Activating/KeyNotSent", in(activating), event::KeyNotSent{"full"}, {}, activating});

  // ---- GuardKeyDown, GuardKeysUp ----
  r.push_back({"Idle/GuardKeyDown",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 300; }),
               event::GuardKeyDown{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_EQ(g.guard_release, T); }});
  r.push_back({"Idle without guard/GuardKeyDown",
               in(phase::Idle{}),
               event::GuardKeyDown{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_release); }});
  r.push_back({"Idle/GuardKeysUp",
               in(phase::Idle{},
                  [](Gate& g) {
                    g.guard_release = T - 300;
                    g.guard_hold = T - 300;
                  }),
               event::GuardKeysUp{},
               {end_capture(false)},
               phase::Idle{},
               [](const Gate& g) {
                 EXPECT_FALSE(g.guard_release);
                 EXPECT_FALSE(g.guard_hold);
               }});
  r.push_back({"Idle, hold only/GuardKeysUp",
               in(phase::Idle{}, [](Gate& g) { g.guard_hold = T - 300; }),
               event::GuardKeysUp{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_hold); }});

  // ---- Sleeping, Woke ----
  r.push_back({"Idle/Sleeping", in(phase::Idle{}), event::Sleeping{}, {}, phase::Idle{}});
  r.push_back({"AwaitingReady/Sleeping",
               in(awaiting),
               event::Sleeping{},
               {abort_msg(1), failed(MoveFailed::slept())},
               phase::Idle{}});
  r.push_back({"CheckingKeys/Woke",
               in(checking),
               event::Woke{},
               {failed(MoveFailed::slept())},
               phase::Idle{}});
  r.push_back({"Forwarding, picture away/Sleeping",
               picture_away(forwarding_mm),
               event::Sleeping{},
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::GoingToSleep)},
               phase::Idle{}});
  r.push_back({"Forwarding, picture away/Woke",
               picture_away(forwarding_mm),
               event::Woke{},
               {press_button(), release(), route(RouteStep::End, true), end_capture(true),
                home(Code::Slept)},
               phase::Idle{}});

  // ---- Tick ----
  r.push_back({"Activating, 30 s without the picture/Tick",
               picture_away(activating_mm, [](Gate& g) { g.route_since = T - 30'000; }),
               event::Tick{},
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::PictureCeiling)},
               phase::Idle{}});
  r.push_back({"CheckingKeys, give up/Tick",
               in(phase::CheckingKeys{M, T, T}),
               event::Tick{},
               {failed(MoveFailed::keys_held())},
               phase::Idle{}});
  r.push_back({"CheckingKeys, recheck/Tick",
               in(phase::CheckingKeys{M, T + 1, T}),
               event::Tick{},
               {check_keys()},
               phase::CheckingKeys{M, T + 1, T + 30}});
  r.push_back({"CheckingKeys/Tick", in(checking), event::Tick{}, {}, checking});
  r.push_back({"AwaitingReady, no answer/Tick",
               in(phase::AwaitingReady{M, T, false}),
               event::Tick{},
               {abort_msg(2), failed(MoveFailed::no_answer())},
               phase::Idle{}});
  r.push_back({"StartingCapture/Tick", in(starting), event::Tick{}, {renew()}, starting});
  r.push_back({"StartingCapture, too long/Tick",
               in(phase::StartingCapture{M, T}),
               event::Tick{},
               {renew(), route(RouteStep::End), end_capture(false), abort_msg(2),
                failed(MoveFailed::capture_failed("it did not start within a second"))},
               phase::Idle{}});
  r.push_back({"WritingMonitor, no outcome/Tick",
               picture_away(phase::WritingMonitor{MM, T}, asked),
               event::Tick{},
               {renew()},
               phase::Settling{MM, T + 2000},
               [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
  r.push_back({"Settling, settled/Tick",
               picture_away(phase::Settling{MM, T}),
               event::Tick{},
               {renew(), activate()},
               phase::Activating{MM, T + 2000, false}});
  r.push_back({"Activating again, no answer/Tick", in(phase::Activating{M, T, true}), event::Tick{},
               [] {
                 std::vector<GateCommand> c = {renew()};
                 auto rest = ended_now(Code::PeerSilent);
                 c.insert(c.end(), rest.begin(), rest.end());
                 return c;
               }(),
               phase::Idle{}});
  {
    std::vector<GateCommand> cmds = {renew()};
    cmds.insert(cmds.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Activating again, picture away, no answer/Tick",
                 picture_away(phase::Activating{MM, T, true}), event::Tick{}, cmds,
                 returning_mm(RouteEnded(Code::PeerSilent), true)});
    std::vector<GateCommand> failing = {renew(), failed(MoveFailed::no_answer())};
    failing.insert(failing.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Activating, picture away, no answer/Tick",
                 picture_away(phase::Activating{MM, T, false}), event::Tick{}, failing,
                 returning_mm(RouteEnded(Code::StepFailed))});
  }
  r.push_back({"Activating, no answer/Tick",
               in(phase::Activating{M, T, false}),
               event::Tick{},
               {renew(), failed(MoveFailed::no_answer()), route(RouteStep::End), end_capture(false),
                abort_msg(2)},
               phase::Idle{}});
  r.push_back({"Forwarding, seat silent/Tick",
               in(forwarding, [](Gate& g) { g.last_answer = T - 1300; }), event::Tick{},
               ended_now(Code::PeerSilent), phase::Idle{}});
  r.push_back({"Forwarding, seat took no key for a second/Tick",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 1000; }), event::Tick{},
               ended_now(RouteEnded(Code::PeerPaused, A)), phase::Idle{}});
  r.push_back({"Forwarding/Tick",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 999; }),
               event::Tick{},
               {},
               forwarding});
  {
    phase::Returning back = returning_mm(RouteEnded(Code::PeerSilent), true);
    back.peer_done = true;
    r.push_back({"Reconnecting, waited enough/Tick",
                 picture_away(phase::Reconnecting{MM, T}, a_down),
                 event::Tick{},
                 {renew(), route(RouteStep::HoldBack), renew(), write_monitor(kBackId, kHomeInput),
                  coming_home()},
                 back});
  }
  {
    phase::Returning write_late = waiting_write;
    write_late.deadline = T;
    phase::Returning settle_next = waiting_write;
    settle_next.stage = ReturnStage::MonitorSettle;
    settle_next.deadline = T + 2000;
    r.push_back({"Returning, monitor write without answer/Tick",
                 in(write_late, asked),
                 event::Tick{},
                 {renew(), press_button()},
                 settle_next,
                 [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
    phase::Returning settled = waiting_write;
    settled.stage = ReturnStage::MonitorSettle;
    settled.deadline = T;
    settled.peer_done = true;
    r.push_back({"Returning, settled, peer done/Tick",
                 in(settled),
                 event::Tick{},
                 {renew(), route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
                 phase::Idle{}});
    phase::Returning peer_late = waiting_peer;
    peer_late.peer_deadline = T;
    r.push_back({"Returning, the seat never answered/Tick",
                 in(peer_late),
                 event::Tick{},
                 {renew(), route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
                 phase::Idle{}});
    r.push_back({"Returning/Tick", in(waiting_peer), event::Tick{}, {renew()}, waiting_peer});
  }
  r.push_back({"Idle, guard released/Tick",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 400; }),
               event::Tick{},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false)},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_release); }});
  r.push_back({"Idle, guard held too long/Tick",
               in(phase::Idle{},
                  [](Gate& g) {
                    g.guard_release = T - 100;
                    g.guard_hold = T - 30'000;
                  }),
               event::Tick{},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false)},
               phase::Idle{},
               [](const Gate& g) {
                 EXPECT_FALSE(g.guard_release);
                 EXPECT_FALSE(g.guard_hold);
               }});
  r.push_back({"Idle, guard not yet due/Tick",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 399; }),
               event::Tick{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_EQ(g.guard_release, T - 399); }});

  run_rows(r);
}

}  // namespace
}  // namespace gate_table
