// Rows of the move gate for the other computer's messages: the commands a step appends and the
// phase it leaves the gate in.

#include "gate_table_rows.hpp"

namespace gate_table {
namespace {

TEST(GateTable, PeerMessageRows) {
  std::vector<Row> r;

  // ---- Peer: Ready ----
  r.push_back({"AwaitingReady/Ready",
               in(awaiting),
               peer(peer::Ready{E}),
               {route(RouteStep::Begin), command::BeginCapture{true, true, true}},
               phase::StartingCapture{M, T + 1000},
               [](const Gate& g) { EXPECT_EQ(g.route_since, T); }});
  r.push_back({"AwaitingReady/Ready of another epoch",
               in(awaiting),
               peer(peer::Ready{E - 1}),
               {},
               awaiting});
  r.push_back({"AwaitingReady/Ready from another seat",
               in(awaiting),
               peer(peer::Ready{E}, B),
               {},
               awaiting});
  r.push_back({"StartingCapture/Ready", in(starting), peer(peer::Ready{E}), {}, starting});

  // ---- Peer: Refusal ----
  const MoveFailed refused = MoveFailed::refused(3, "x");
  r.push_back({"AwaitingReady/Refusal",
               in(awaiting),
               peer(peer::Refusal{E, 3, "x"}),
               {failed(refused)},
               phase::Idle{}});
  r.push_back({"StartingCapture/Refusal",
               in(starting),
               peer(peer::Refusal{E, 3, "x"}),
               {route(RouteStep::End), end_capture(false), abort_msg(2), failed(refused)},
               phase::Idle{}});
  r.push_back({"Activating again/Refusal", in(again), peer(peer::Refusal{E, 3, "x"}),
               ended_now(Code::StepFailed), phase::Idle{}});
  r.push_back({"Activating again, picture away/Refusal", picture_away(again_mm),
               peer(peer::Refusal{E, 3, "x"}), begin_return_mm,
               returning_mm(RouteEnded(Code::StepFailed), true)});
  {
    std::vector<GateCommand> cmds = {failed(refused)};
    cmds.insert(cmds.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Settling, picture away/Refusal", picture_away(settling),
                 peer(peer::Refusal{E, 3, "x"}), cmds, returning_mm(RouteEnded(Code::StepFailed))});
  }
  r.push_back({"Activating/Refusal",
               in(activating),
               peer(peer::Refusal{E, 3, "x"}),
               {route(RouteStep::End), end_capture(false), abort_msg(2), failed(refused)},
               phase::Idle{}});
  r.push_back(
      {"Forwarding/Refusal", in(forwarding), peer(peer::Refusal{E, 3, "x"}), {}, forwarding});

  // ---- Peer: Active ----
  r.push_back(
      {"Activating/Active",
       in(activating, [](Gate& g) { g.route_since = T - 5; }),
       peer(peer::Active{E}),
       {route(RouteStep::Forward), renew(), note(note::Arrived{Moved{true, true, false}, A})},
       forwarding,
       [](const Gate& g) {
         EXPECT_FALSE(g.route_since);
         EXPECT_EQ(g.last_answer, T);
       }});
  r.push_back(
      {"Activating again/Active",
       in(again_mm),
       peer(peer::Active{E}),
       {route(RouteStep::Forward), renew(), note(note::ArrivedAgain{Moved{true, true, true}, A})},
       forwarding_mm});
  r.push_back({"Forwarding/Active", in(forwarding), peer(peer::Active{E}), {}, forwarding});

  // ---- Peer: Released ----
  r.push_back({"Returning/Released",
               in(waiting_peer),
               peer(peer::Released{E}),
               {route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
               phase::Idle{}});
  r.push_back({"Returning/Released of another epoch",
               in(waiting_peer),
               peer(peer::Released{E + 1}),
               {},
               waiting_peer});
  {
    phase::Returning done = waiting_write;
    done.peer_done = true;
    r.push_back({"Returning, monitor under way/Released",
                 in(waiting_write),
                 peer(peer::Released{E}),
                 {},
                 done});
  }

  // ---- Peer: Abort ----
  r.push_back({"CheckingKeys/Abort",
               in(checking),
               peer(peer::Abort{E, 4}),
               {failed(MoveFailed::gave_up(4))},
               phase::Idle{}});
  r.push_back({"AwaitingReady/Abort",
               in(awaiting),
               peer(peer::Abort{E, 5}),
               {failed(MoveFailed::gave_up(5))},
               phase::Idle{}});
  r.push_back({"Activating again/Abort locked", in(again), peer(peer::Abort{E, 6}),
               ended_now(RouteEnded(Code::PeerLocked, A)), phase::Idle{}});
  r.push_back({"StartingCapture/Abort",
               in(starting),
               peer(peer::Abort{E, 1}),
               {failed(MoveFailed::gave_up(1)), route(RouteStep::End), end_capture(false)},
               phase::Idle{}});
  {
    std::vector<GateCommand> cmds = {failed(MoveFailed::gave_up(4))};
    cmds.insert(cmds.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Settling, picture away/Abort", picture_away(settling), peer(peer::Abort{E, 4}),
                 cmds, returning_mm(RouteEnded(Code::StepFailed))});
  }
  r.push_back({"Forwarding/Abort stopping", in(forwarding), peer(peer::Abort{E, 5}),
               ended_now(Code::PeerStopping), phase::Idle{}});
  r.push_back({"Forwarding/Abort of a reason this build does not know", in(forwarding),
               peer(peer::Abort{E, 0}), ended_now(Code::StepFailed), phase::Idle{}});
  r.push_back({"Reconnecting, picture away/Abort panic",
               picture_away(reconnecting_mm),
               peer(peer::Abort{E, 4}),
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::PeerPanic)},
               phase::Idle{}});
  r.push_back({"Returning/Abort",
               in(waiting_peer),
               peer(peer::Abort{E, 2}),
               {route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
               phase::Idle{}});
  r.push_back({"Idle/Abort", in(phase::Idle{}), peer(peer::Abort{E, 4}), {}, phase::Idle{}});

  // ---- Peer: PanelWritten and others ----
  {
    phase::Returning settling_back = waiting_write;
    settling_back.stage = ReturnStage::MonitorSettle;
    settling_back.deadline = T + 2000;
    auto asked_of_seat = [](Gate& g) {
      g.monitor_write = MonitorWrite{WriteState::AskedOfSeat, 7, 8};
    };
    r.push_back({"Returning, seat asked/PanelWritten",
                 in(waiting_write, asked_of_seat),
                 peer(peer::PanelWritten{E, 1}),
                 {},
                 settling_back});
    r.push_back({"Returning, seat asked/PanelWritten sent unconfirmed",
                 in(waiting_write, asked_of_seat),
                 peer(peer::PanelWritten{E, 0}),
                 {},
                 settling_back});
    r.push_back({"Returning, seat asked/PanelWritten of an unknown outcome",
                 in(waiting_write, asked_of_seat),
                 peer(peer::PanelWritten{E, 7}),
                 {press_button()},
                 [&] {
                   phase::Returning p = waiting_write;
                   p.stage = ReturnStage::MonitorDone;
                   return p;
                 }()});
    r.push_back({"Returning, local write asked/PanelWritten",
                 in(waiting_write, asked),
                 peer(peer::PanelWritten{E, 1}),
                 {},
                 waiting_write});
  }
  r.push_back({"Forwarding/other message", in(forwarding), peer(peer::Other{}), {}, forwarding});

  run_rows(r);
}

}  // namespace
}  // namespace gate_table
