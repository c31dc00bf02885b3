#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine {
namespace {

using kr_rt::log::Level;
using testing::EngineBench;
using testing::LogLines;
using testing::seat;
namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

layout::Display display(std::uint32_t id, std::int32_t x, bool builtin = false) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  d.builtin = builtin;
  return d;
}

msg::Displays displays(std::vector<layout::Display> list, bool physical = false) {
  return msg::Displays{layout::Screens{physical, std::move(list)}};
}

struct LayoutBench : EngineBench {
  explicit LayoutBench(const Adjust& adjust = {}) : EngineBench({}, adjust) {}
  LogLines logs;
  void from(const SeatId& sender, msg::ControlMessage m) {
    link_event(kr_link::event::Message{sender, std::move(m)});
  }
};

TEST(EngineDisplays, StoredWhenChangedOnlyAndOnlyFromPairedComputers) {
  LayoutBench b;
  b.from(b.host, displays({display(1, 0)}));
  ASSERT_EQ(b.engine->peer_displays().count(b.host), 1U);
  EXPECT_EQ(b.engine->peer_displays().at(b.host), displays({display(1, 0)}).screens);

  // The same list with only `physical` changed is stored again.
  b.from(b.host, displays({display(1, 0)}, true));
  EXPECT_TRUE(b.engine->peer_displays().at(b.host).physical);

  // A display that moved is stored.
  b.from(b.host, displays({display(1, 1920)}, true));
  EXPECT_EQ(b.engine->peer_displays().at(b.host).displays[0].rect.x, 1920);

  // A computer that is not paired is not listened to.
  b.from(seat(4), displays({display(1, 0)}));
  EXPECT_EQ(b.engine->peer_displays().count(seat(4)), 0U);
}

TEST(EngineDisplays, AnUnmarkedListOfASeatTheMonitorKnows) {
  struct Case {
    std::string what;
    std::vector<layout::Display> list;
    std::optional<Level> level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"one external display",
       {display(1, 0, true), display(2, 1920)},
       Level::info,
       "desk marks none of its displays as the shared monitor; the monitor setup here has an "
       "input for it, so its display 2 is taken as the shared monitor"},
      {"two external displays",
       {display(1, 0), display(2, 1920)},
       Level::warn,
       "desk marks none of its displays as the shared monitor; the monitor setup here has an "
       "input for it, and more than one of its displays may be that monitor, so no edge leads "
       "into it"},
      {"only built-in displays", {display(1, 0, true)}, std::nullopt, "desk marks none"},
  };
  for (const auto& c : cases) {
    kr_ddc::config::MonitorConfig config;
    config.key = "XYZ:0001:";
    config.label = "Panel";
    config.peers.push_back({"DESK", 15, true});
    LayoutBench b([&](EngineParts& parts, kr_store::Grants&) {
      parts.monitor = SharedMonitor{config, {}, false, {}};
    });
    b.from(b.host, displays(c.list));
    if (c.level) {
      EXPECT_EQ(b.logs.count(*c.level, c.line), 1) << c.what;
    } else {
      EXPECT_FALSE(b.logs.has(Level::info, c.line)) << c.what;
      EXPECT_FALSE(b.logs.has(Level::warn, c.line)) << c.what;
    }
  }
}

TEST(EngineLayout, BuiltFromSettingsOwnDisplaysAndWhatPeersSent) {
  LayoutBench b;
  auto& parts = b.engine->parts_for_tests();
  parts.own_name = "study";
  parts.settings.layout.seats[*kr_core::id::SeatName::parse("study")] = {0, 0};
  parts.settings.layout.seats[*kr_core::id::SeatName::parse("desk")] = {5080, 0};
  EXPECT_TRUE(b.engine->build_layout().seats.empty());

  b.engine->on_worker_event(worker::DisplayList{worker::DisplayList::Displays{{display(3, 0)}}});
  b.from(b.host, displays({display(1, 0)}));
  const auto built = b.engine->build_layout();
  EXPECT_EQ(built.seats, (std::vector<edge::SeatRef>{edge::SeatRef::this_computer(),
                                                     edge::SeatRef::peer(b.host)}));
}

}  // namespace
}  // namespace korvaned::engine
