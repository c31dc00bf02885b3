// The layout requests of the edges part built alone, where display lists are known: portals checked
// against the displays, the computers that stand apart, a failed save, the mark by hand and the
// answers.

#include <gtest/gtest.h>

#include "engine/edge/edge_part.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "kr_api/request_item.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/temp_folder.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"
#include "still_monitor.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;
using kr_core::id::SeatName;
using kr_core::layout::Side;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;
namespace layout = kr_core::layout;
namespace msg = kr_core::msg;

using kr_test::name;

layout::Display display(std::uint32_t id, std::int32_t x, std::string model, bool builtin = false) {
  layout::Display d;
  d.id = id;
  d.name = "D" + std::to_string(id);
  d.rect = {x, 0, 1920, 1080};
  d.builtin = builtin;
  d.model.name = std::move(model);
  return d;
}

kr_api::PortalEnd end(std::string seat, std::uint32_t display, Side side,
                      std::array<std::uint8_t, 2> span = {0, 100}) {
  return kr_api::PortalEnd{std::move(seat), display, side, std::nullopt, span};
}

// This computer is "study" with a built-in panel 1 and a monitor 3; "desk" (seat 1) is paired
// and sent its displays 1 and 2; "tower" (seat 2) is paired and never sent any.
struct LayoutBench {
  TempFolder dir;
  std::filesystem::path path = dir / "korvaned.toml";
  SeatId host = seat(1);
  RecordingContext ctx;
  StillMonitor monitor;
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::unique_ptr<edge::Edges> edges;
  LayoutBench() {
    ctx.name = "study";
    ctx.pair(host, "desk");
    ctx.shared_roster.roster.peers.push_back(
        kr_store::PeerRecord{seat(2), name("tower"), kr_core::Platform::Windows, kr_store::Grants{},
                             std::nullopt, std::nullopt, 0});
    put_file(path, "# study's own\n");
    ctx.settings_file = path;
    edges = std::make_unique<edge::Edges>(ctx, ctx, ctx, ctx, ctx, ctx, ctx.problems,
                                          ctx.guest_view, ctx, monitor,
                                          std::make_shared<sim::SimCapture>(workers.first));
    read_own(worker::DisplayList{
        worker::DisplayList::Displays{{display(1, 0, "Panel", true), display(3, 1920, "U27")}}});
    EXPECT_TRUE(edges->on_peer_message(
        host,
        msg::Displays{layout::Screens{false, {display(1, 0, "P24"), display(2, 1920, "P24b")}}}));
  }
  void read_own(WorkerEvent event) { EXPECT_TRUE(edges->on_worker_event(event)); }
  Response answer(Request r) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    kr_api::RequestItem item{std::move(r), std::chrono::steady_clock::now(), std::move(made.first)};
    EXPECT_TRUE(edges->answer(item));
    auto got = made.second.try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : Response{};
  }
  std::string text(Request r) {
    const Response got = answer(std::move(r));
    if (std::holds_alternative<kr_api::LayoutView>(got.value)) return "layout";
    return answer_text(got);
  }
  kr_store::settings::LayoutSettings saved() const {
    return kr_store::settings::read(path).value().settings.layout;
  }
  kr_store::settings::LayoutSettings& memory() { return ctx.settings_view.layout; }
};

Request portals(std::vector<kr_api::Portal> list) {
  kr_api::LayoutSet set;
  set.portals = std::move(list);
  return Request::Layout{set};
}

TEST(LayoutArms, PortalEndsAreCheckedAgainstTheDisplays) {
  LayoutBench b;
  struct Case {
    std::vector<kr_api::Portal> portals;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{{end("study", 3, Side::right), end("study", 1, Side::left)}},
       "failed: a portal joins two computers: both its ends are on study, whose own pointer goes "
       "between its screens [layout_portal_one_seat]"},
      {{{end("study", 3, Side::right), end("desk", 9, Side::left)}},
       "failed: desk has no display 9 now [layout_no_display]"},
      {{{end("study", 3, Side::right), end("tower", 1, Side::left)}},
       "failed: tower's displays are not known yet: they are once it is online "
       "[layout_displays_unknown]"},
      {{{end("study", 3, Side::right, {50, 20}), end("desk", 1, Side::left)}},
       "failed: a portal's part of an edge goes from 0 to 100 %, its start before its end: "
       "study's is 50 to 20 [layout_portal_span]"},
      {{{end("study", 3, Side::top, {0, 50}), end("desk", 1, Side::bottom)},
        {end("desk", 2, Side::top), end("study", 3, Side::top, {50, 100})}},
       "layout"},
  };
  for (const Case& c : cases) EXPECT_EQ(b.text(portals(c.portals)), c.answer);

  // The accepted ends carry the models of their displays, whatever the request said.
  ASSERT_EQ(b.saved().portals.size(), 2u);
  EXPECT_EQ(b.saved().portals, b.memory().portals);
  EXPECT_EQ(b.saved().portals[0].a.model, "U27");
  EXPECT_EQ(b.saved().portals[0].b.model, "P24");
  EXPECT_EQ(b.saved().portals[1].a.model, "P24b");

  // An end already stored is taken as stored, without the displays of its computer: here
  // tower's, which are unknown, after a stored portal to it is put in place by hand.
  kr_store::settings::Portal to_tower{{name("study"), 3, Side::left, "U27", {0, 100}},
                                      {name("tower"), 4, Side::right, "old", {0, 100}}};
  b.memory().portals = {to_tower};
  EXPECT_EQ(b.text(portals({{end("study", 3, Side::left), end("tower", 4, Side::right)}})),
            "layout");
  EXPECT_EQ(b.saved().portals, (std::vector<kr_store::settings::Portal>{to_tower}));
}

TEST(LayoutArms, ApartSetFollowsThePlacesAndAFailedSaveKeepsEverything) {
  LayoutBench b;
  // 1920 pixels at 96 per inch are 5080 tenths of a millimetre: desk touches study's right.
  kr_api::LayoutSet touching;
  touching.seats = {{"study", kr_api::Placement{0, 0}}, {"desk", kr_api::Placement{10160, 0}}};
  EXPECT_EQ(b.text(Request::Layout{touching}), "layout");
  EXPECT_TRUE(b.saved().apart.empty());

  kr_api::LayoutSet far = touching;
  far.seats["desk"] = kr_api::Placement{500000, 0};
  EXPECT_EQ(b.text(Request::Layout{far}), "layout");
  EXPECT_EQ(b.saved().apart, (std::set<SeatName>{name("desk"), name("study")}));
  EXPECT_EQ(b.memory().apart, b.saved().apart);

  // desk without a place leaves one computer in the layout: only names kept stay apart. desk
  // was named in this request, so it is not kept; study is in the layout, so it is not kept.
  kr_api::LayoutSet gone;
  gone.seats = {{"desk", std::nullopt}};
  EXPECT_EQ(b.text(Request::Layout{gone}), "layout");
  EXPECT_TRUE(b.saved().apart.empty());

  // A save that fails puts everything back.
  const auto before = b.memory();
  put_file(b.dir / "plain", "x");
  b.ctx.settings_file = b.dir / "plain" / "korvaned.toml";
  kr_api::LayoutSet change = far;
  change.push_px = 100;
  change.corner_px = 0;
  change.portals =
      std::vector<kr_api::Portal>{{end("study", 3, Side::right), end("desk", 1, Side::left)}};
  const std::string failed = b.text(Request::Layout{change});
  EXPECT_TRUE(failed.starts_with("failed: the layout could not be saved: ")) << failed;
  EXPECT_EQ(b.memory(), before);
}

TEST(LayoutArms, MarkByHandAndTheAnswers) {
  LayoutBench b;
  struct Case {
    Request::LayoutMarkShared request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"study", 1},
       "failed: study's display D1 is its own built-in panel, which is never the shared monitor: "
       "mark the monitor every computer is plugged into [layout_builtin]"},
      {{"study", 7}, "failed: study has no display 7 now [layout_no_display]"},
      {{"tower", 1},
       "failed: tower's displays are not known yet: they are once it is online "
       "[layout_displays_unknown]"},
      {{"mini", 1}, "failed: mini is not paired with this computer [peer_unknown]"},
      {{"Mini", 1}, "failed: Mini is not a computer's name [peer_unknown]"},
      {{"tower", std::nullopt}, "layout"},
      {{"desk", 2}, "layout"},
      {{"study", 3}, "layout"},
  };
  for (const Case& c : cases) EXPECT_EQ(b.text(c.request), c.answer) << c.request.seat;
  EXPECT_EQ(b.saved().shared, b.memory().shared);
  EXPECT_EQ(b.saved().shared.at(name("study")),
            (kr_store::settings::SharedMark{3, std::string("U27")}));
  EXPECT_EQ(b.saved().shared.count(name("tower")), 0u);

  // The displays answer: study first, online, its marked display carrying the by-hand text;
  // desk, paired and never up here, with the displays it sent; tower without any.
  const auto seats = std::get<Response::Displays>(b.answer(Request::Displays{}).value).seats;
  ASSERT_EQ(seats.size(), 3u);
  EXPECT_EQ(seats[0].name, "study");
  EXPECT_TRUE(seats[0].this_seat && seats[0].online);
  EXPECT_EQ(seats[0].os, kr_core::Platform::Linux);
  ASSERT_TRUE(seats[0].screens);
  EXPECT_EQ(seats[0].screens->displays[1].panel, "by-hand");
  EXPECT_EQ(seats[0].screens->displays[0].panel, std::nullopt);
  EXPECT_EQ(seats[0].shared_by_hand, 3u);
  EXPECT_EQ(seats[1].name, "desk");
  EXPECT_FALSE(seats[1].online);
  ASSERT_TRUE(seats[1].screens);
  EXPECT_EQ(seats[1].screens->displays.size(), 2u);
  EXPECT_EQ(seats[1].shared_by_hand, 2u);
  EXPECT_EQ(seats[2].name, "tower");
  EXPECT_EQ(seats[2].os, kr_core::Platform::Windows);
  EXPECT_FALSE(seats[2].screens);
  EXPECT_EQ(seats[2].shared_by_hand, std::nullopt);

  // The layout answer holds the same seats and the stored numbers; a portal end whose display
  // was renumbered but kept its model shows the new number, while the settings keep the old.
  b.memory().portals = {{{name("study"), 5, Side::right, "U27", {0, 100}},
                         {name("desk"), 1, Side::left, "P24", {0, 100}}}};
  const auto view = std::get<kr_api::LayoutView>(b.answer(Request::Layout{}).value);
  EXPECT_EQ(view.seats, seats);
  EXPECT_EQ(view.push_px, b.memory().push_px);
  EXPECT_EQ(view.corner_px, b.memory().corner_px);
  ASSERT_EQ(view.portals.size(), 1u);
  EXPECT_EQ(view.portals[0].a.display, 3u);
  EXPECT_EQ(b.memory().portals[0].a.display, 5u);

  // Clearing this computer's mark while its display list is unknown succeeds.
  b.read_own(worker::DisplayList{kr_core::Err{std::string("no X server")}});
  EXPECT_EQ(b.text(Request::LayoutMarkShared{"study", std::nullopt}), "layout");
  EXPECT_EQ(b.saved().shared.count(name("study")), 0u);
}

}  // namespace
}  // namespace korvaned::engine::testing
