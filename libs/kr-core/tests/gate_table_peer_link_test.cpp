// Rows of the move gate for the other computer's keys, its coming up and going down: the commands a
// step appends and the phase it leaves the gate in.

#include "gate_table_rows.hpp"

namespace gate_table {
namespace {

TEST(GateTable, PeerKeysUpDownRows) {
  std::vector<Row> r;

  // ---- PeerKeys ----
  r.push_back({"Forwarding/PeerKeys taken",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 5; }),
               event::PeerKeys{A, E, 2},
               {renew()},
               forwarding,
               [](const Gate& g) {
                 EXPECT_EQ(g.last_answer, T);
                 EXPECT_FALSE(g.quiet_since);
               }});
  r.push_back({"Forwarding/PeerKeys not taken",
               in(forwarding),
               event::PeerKeys{A, E, 3},
               {renew()},
               forwarding,
               [](const Gate& g) { EXPECT_EQ(g.quiet_since, T); }});
  r.push_back({"Forwarding, still quiet/PeerKeys not taken",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 300; }),
               event::PeerKeys{A, E, 3},
               {renew()},
               forwarding,
               [](const Gate& g) { EXPECT_EQ(g.quiet_since, T - 300); }});
  r.push_back({"Forwarding, seat reports locked input/PeerKeys not taken",
               in(forwarding,
                  [](Gate& g) {
                    g.locked_capable = {A};
                    g.quiet_since = T - 300;
                  }),
               event::PeerKeys{A, E, 3},
               {renew()},
               forwarding,
               [](const Gate& g) { EXPECT_FALSE(g.quiet_since); }});
  r.push_back({"Forwarding/PeerKeys asks for Activate",
               in(forwarding),
               event::PeerKeys{A, E, 4},
               {activate()},
               forwarding});
  r.push_back({"Forwarding/PeerKeys of another epoch",
               in(forwarding),
               event::PeerKeys{A, E + 1, 2},
               {},
               forwarding});
  r.push_back({"Forwarding/PeerKeys from another seat",
               in(forwarding),
               event::PeerKeys{B, E, 2},
               {},
               forwarding});
  r.push_back({"Forwarding, seat gone/PeerKeys",
               in(forwarding, a_down),
               event::PeerKeys{A, E, 2},
               {},
               forwarding});
  r.push_back({"Forwarding, epoch past 32 bits/PeerKeys",
               in(forwarding, [](Gate& g) { g.epoch = (std::uint64_t{1} << 32) + E; }),
               event::PeerKeys{A, E, 2},
               {renew()},
               forwarding});
  r.push_back({"Reconnecting/PeerKeys",
               picture_away(reconnecting_mm),
               event::PeerKeys{A, E, 3},
               {activate()},
               phase::Activating{MM, T + 2000, true}});

  // ---- PeerUp ----
  r.push_back(
      {"Idle/PeerUp", in(phase::Idle{}), event::PeerUp{C}, {}, phase::Idle{}, [](const Gate& g) {
         EXPECT_TRUE(g.connected.contains(C));
       }});
  r.push_back({"Reconnecting/PeerUp of the seat",
               picture_away(reconnecting_mm, a_down),
               event::PeerUp{A},
               {activate()},
               phase::Activating{MM, T + 2000, true}});
  r.push_back({"Reconnecting/PeerUp of another seat",
               picture_away(reconnecting_mm, a_down),
               event::PeerUp{C},
               {},
               reconnecting_mm});

  // ---- PeerDown ----
  r.push_back({"CheckingKeys/PeerDown",
               in(checking),
               event::PeerDown{A, false},
               {failed(MoveFailed::link_lost())},
               phase::Idle{}});
  r.push_back({"AwaitingReady/PeerDown of another seat",
               in(awaiting),
               event::PeerDown{B, false},
               {},
               awaiting,
               [](const Gate& g) { EXPECT_FALSE(g.connected.contains(B)); }});
  r.push_back({"Activating again/PeerDown restarted", in(again), event::PeerDown{A, true},
               ended_now(RouteEnded(Code::PeerRestarted, A), false), phase::Idle{}});
  r.push_back({"StartingCapture/PeerDown",
               in(starting),
               event::PeerDown{A, false},
               {route(RouteStep::End), end_capture(false), failed(MoveFailed::link_lost())},
               phase::Idle{}});
  {
    phase::Returning back = returning_mm(RouteEnded(Code::PeerSilent));
    back.peer_done = true;
    r.push_back(
        {"Settling, picture away/PeerDown",
         picture_away(settling),
         event::PeerDown{A, false},
         {route(RouteStep::HoldBack), renew(), write_monitor(kBackId, kHomeInput), coming_home()},
         back});
  }
  r.push_back({"Forwarding/PeerDown", in(forwarding), event::PeerDown{A, false},
               ended_now(Code::PeerSilent, false), phase::Idle{}});
  r.push_back({"Forwarding, picture away/PeerDown",
               picture_away(forwarding_mm),
               event::PeerDown{A, false},
               {route(RouteStep::HoldBack), renew(), note(note::Reconnecting{A})},
               phase::Reconnecting{MM, T - 100 + 5000},
               [](const Gate& g) { EXPECT_EQ(g.route_since, T); }});
  r.push_back({"Returning/PeerDown",
               in(waiting_peer),
               event::PeerDown{A, false},
               {route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
               phase::Idle{}});
  r.push_back({"Reconnecting/PeerDown",
               picture_away(reconnecting_mm),
               event::PeerDown{A, false},
               {},
               reconnecting_mm});

  run_rows(r);
}

}  // namespace
}  // namespace gate_table
