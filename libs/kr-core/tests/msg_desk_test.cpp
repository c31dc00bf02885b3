// Control kinds 25 to 34: every kind round-trips, and every receive rule refuses what it must.
#include "kr_core/msg/control_message.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/proto/codec.hpp"
#include "kr_test/ids.hpp"
#include "msg/desk_wire.hpp"
#include "msg_round_trip.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kr_core;
using namespace kr_core::msg;
using layout::Side;
using ByteVec = std::vector<std::uint8_t>;

namespace {

using wire_test::bad;
using wire_test::receive;
using wire_test::round_trip;

using kr_test::name;

ByteVec key_bytes(std::uint8_t first) {
  ByteVec b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

using kr_test::seat;

// A valid display at x with the given id, 1920 x 1080.
wire::DisplayW display_w(std::uint32_t id, std::int32_t x) {
  wire::DisplayW d;
  d.id = id;
  d.name = "DP-1";
  d.x = x;
  d.w = 1920;
  d.h = 1080;
  d.scale = 100;
  return d;
}

Result<ControlMessage, WireError> one_display(const std::function<void(wire::DisplayW&)>& edit) {
  wire::DisplaysW w;
  w.displays.push_back(display_w(1, 0));
  edit(w.displays[0]);
  return receive(25, w);
}

}  // namespace

TEST(ControlDesk, EveryKindRoundTrips) {
  layout::Display d;
  d.id = 3;
  d.name = "Studio Display";
  d.rect = {-1920, -5, 1920, 1080};
  d.scale = 150;
  d.mm = layout::SizeMm{597, 336};
  d.builtin = true;
  d.panel = "";
  d.connector = layout::Connector::internal;
  d.model = layout::Model{"ABC", 0xA0, "X27"};
  layout::Display plain;
  plain.id = 4;
  plain.rect = {0, 0, 2560, 1440};
  plain.connector = layout::Connector::hdmi;

  Aliases aliases;
  aliases.at = 77;
  aliases.seats.emplace(name("alpha"), " the big one ");
  aliases.seats.emplace(name("beta"), "laptop");

  const ControlMessage cases[] = {
      Displays{layout::Screens{true, {d, plain}}},
      Displays{layout::Screens{false, {}}},
      EdgeRoute{5,
                EdgePoint{3, Side::bottom, 65536},
                {EdgeSpan{3, 0, 65536, Side::left, EdgeSpanKind::Plain},
                 EdgeSpan{4, 10, 10, Side::top, EdgeSpanKind::Firm},
                 EdgeSpan{4, 0, 1, Side::right, EdgeSpanKind::Corner}},
                {7, 0, 0xFFFFFFFF}},
      EdgeRoute{},
      EdgeOut{6, EdgePoint{1, Side::left, 0}},
      Desk{Place{-1000000, 1000000},
           {DeskSeat{name("alpha"), seat(0), Place{1, -1}, Size{1, 1000000}, Platform::Macos},
            DeskSeat{name("beta"), seat(100), std::nullopt, std::nullopt, Platform::Other}}},
      Desk{},
      aliases,
      Aliases{},
      Lock{0},
      Lock{0xFFFFFFFF},
      LockState{LockReply::NotShown, "slow", 9},
      LockState{},
      Game{true, 123456789},
      Game{false, 0},
  };
  for (const auto& m : cases) EXPECT_EQ(round_trip(m), m) << "kind " << m.kind();
}

TEST(ControlDesk, KindNumbers) {
  const std::pair<ControlMessage, std::uint32_t> cases[] = {
      {Displays{}, 25}, {EdgeRoute{}, 26}, {EdgeOut{}, 27},   {Desk{}, 28},
      {Aliases{}, 29},  {Lock{}, 30},      {LockState{}, 31}, {Game{}, 34},
  };
  for (const auto& [m, kind] : cases) EXPECT_EQ(m.encode().first, kind);
}

TEST(ControlDesk, DisplayListSize) {
  wire::DisplaysW w;
  w.physical = true;
  auto empty = receive(25, w);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->as<Displays>()->screens.physical);
  EXPECT_TRUE(empty->as<Displays>()->screens.displays.empty());
  for (std::uint32_t i = 0; i < 16; ++i) w.displays.push_back(display_w(i, 2000 * i));
  EXPECT_TRUE(receive(25, w));
  // The 17th is refused before any display is looked at, even a broken one.
  w.displays.push_back(display_w(99, 0));
  w.displays[0].scale = 0;
  EXPECT_EQ(receive(25, w).error(), bad("displays"));
}

TEST(ControlDesk, DisplayFieldRules) {
  struct Case {
    const char* what;
    std::function<void(wire::DisplayW&)> edit;
    const char* error;  // nullptr: accepted
  };
  const std::uint32_t two31 = 0x80000000u;
  const Case cases[] = {
      {"width 65536", [](auto& d) { d.w = 65536; }, nullptr},
      {"width 65537", [](auto& d) { d.w = 65537; }, "display.rect"},
      {"width 2^31", [&](auto& d) { d.w = two31; }, "display.rect"},
      {"height 0", [](auto& d) { d.h = 0; }, "display.rect"},
      {"x -1048576", [](auto& d) { d.x = -1048576; }, nullptr},
      {"x -1048577", [](auto& d) { d.x = -1048577; }, "display.rect"},
      {"y 1048577", [](auto& d) { d.y = 1048577; }, "display.rect"},
      {"scale 25", [](auto& d) { d.scale = 25; }, nullptr},
      {"scale 800", [](auto& d) { d.scale = 800; }, nullptr},
      {"scale 24", [](auto& d) { d.scale = 24; }, "display.scale"},
      {"scale 801", [](auto& d) { d.scale = 801; }, "display.scale"},
      {"scale 0", [](auto& d) { d.scale = 0; }, "display.scale"},
      {"scale 70000", [](auto& d) { d.scale = 70000; }, "display.scale"},
      {"mm_w alone", [](auto& d) { d.mm_w = 300; }, "display.mm"},
      {"mm_h alone", [](auto& d) { d.mm_h = 300; }, "display.mm"},
      {"mm 5000", [](auto& d) { d.mm_w = d.mm_h = 5000; }, nullptr},
      {"mm 0", [](auto& d) { d.mm_w = 0, d.mm_h = 10; }, "display.mm"},
      {"mm 5001", [](auto& d) { d.mm_w = 10, d.mm_h = 5001; }, "display.mm"},
      {"mm 65536", [](auto& d) { d.mm_w = 10, d.mm_h = 65536; }, "display.mm"},
      {"name 64", [](auto& d) { d.name = std::string(64, 'n'); }, nullptr},
      {"name 65", [](auto& d) { d.name = std::string(65, 'n'); }, "display.name"},
      {"name 201", [](auto& d) { d.name = std::string(201, 'n'); }, "display.name"},
      {"panel 64", [](auto& d) { d.panel = std::string(64, 'p'); }, nullptr},
      {"panel 65", [](auto& d) { d.panel = std::string(65, 'p'); }, "display.panel"},
      {"vendor 3", [](auto& d) { d.vendor = "ABC"; }, nullptr},
      {"vendor 4", [](auto& d) { d.vendor = "ABCD"; }, "display.vendor"},
      {"product 65535", [](auto& d) { d.product = 65535; }, nullptr},
      {"product 65536", [](auto& d) { d.product = 65536; }, "display.product"},
      {"model 32", [](auto& d) { d.model = std::string(32, 'm'); }, nullptr},
      {"model 33", [](auto& d) { d.model = std::string(33, 'm'); }, "display.model"},
      {"model 201", [](auto& d) { d.model = std::string(201, 'm'); }, "display.model"},
      // The first pass refuses in field order: mm before name before rect.
      {"mm and rect", [](auto& d) { d.mm_w = 1, d.w = 0; }, "display.mm"},
      {"name and scale", [](auto& d) { d.name = std::string(65, 'n'), d.scale = 70000; },
       "display.name"},
      {"rect in both passes", [](auto& d) { d.scale = 70000, d.w = 0; }, "display.scale"},
  };
  for (const auto& c : cases) {
    auto r = one_display(c.edit);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), bad(c.error)) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what << ": " << r.error().to_string();
    }
  }
}

TEST(ControlDesk, DisplayConversions) {
  struct Conn {
    std::optional<std::uint32_t> wire;
    std::optional<layout::Connector> program;
  };
  const Conn conns[] = {{std::nullopt, std::nullopt},
                        {0, std::nullopt},
                        {1, layout::Connector::hdmi},
                        {6, layout::Connector::internal},
                        {7, std::nullopt}};
  for (const auto& c : conns) {
    auto r = one_display([&](auto& d) { d.connector = c.wire; });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as<Displays>()->screens.displays[0].connector, c.program);
  }
  auto cleaned = one_display([](auto& d) {
    d.name = "a\tb\u200Dc";
    d.model = "X27";
    d.vendor = "abc";
    d.product = 0xA0;
    d.mm_w = 600, d.mm_h = 340;
  });
  ASSERT_TRUE(cleaned);
  const auto& disp = cleaned->as<Displays>()->screens.displays[0];
  EXPECT_EQ(disp.name, "a b c");
  EXPECT_EQ(disp.model, (layout::Model{"abc", 0xA0, "X27"}));
  EXPECT_EQ(disp.mm, (layout::SizeMm{600, 340}));
}

TEST(ControlDesk, DisplayListRules) {
  wire::DisplaysW w;
  w.displays = {display_w(1, 0), display_w(2, 1920)};
  EXPECT_TRUE(receive(25, w));  // side by side, touching
  w.displays[1].x = 1919;
  EXPECT_EQ(receive(25, w).error(), bad("display.rect"));
  w.displays = {display_w(1, 0), display_w(1, 5000)};
  EXPECT_EQ(receive(25, w).error(), bad("display.id"));
  w.displays = {display_w(1, 0), display_w(2, 5000), display_w(2, 0)};
  EXPECT_EQ(receive(25, w).error(), bad("display.rect"));  // overlaps the first before the id
  w.displays = {display_w(1, 0), display_w(2, 5000), display_w(3, 5000)};
  w.displays[2].y = 1080;
  EXPECT_TRUE(receive(25, w));  // below, touching
}

TEST(ControlDesk, DisplayEncodingCuts) {
  layout::Screens s;
  for (std::uint32_t i = 0; i < 20; ++i) {
    layout::Display d;
    d.id = i;
    s.displays.push_back(d);
  }
  s.displays[0].name = std::string(70, 'n');
  s.displays[0].rect = {1, 2, -5, 7};
  s.displays[0].model = layout::Model{"ABCD", std::nullopt, std::string(40, 'm')};
  s.displays[0].panel = std::string(63, 'p') + "\xC3\xA9";
  auto w = proto::decode<wire::DisplaysW>(ControlMessage(Displays{s}).encode().second);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->displays.size(), 16u);
  const auto& d = w->displays[0];
  EXPECT_EQ(d.name.size(), 64u);
  EXPECT_EQ(d.w, 0u);
  EXPECT_EQ(d.h, 7u);
  EXPECT_EQ(d.vendor, std::optional<std::string>("ABC"));
  EXPECT_EQ(d.model->size(), 32u);
  EXPECT_EQ(d.panel, std::optional<std::string>(std::string(63, 'p')));
  EXPECT_FALSE(d.mm_w || d.mm_h || d.connector || d.product);
}

TEST(ControlDesk, EdgeRules) {
  auto route = [](std::function<void(wire::EdgeRouteW&)> edit) {
    wire::EdgeRouteW w;
    edit(w);
    return receive(26, w);
  };
  auto span = [](std::uint32_t side, std::uint32_t from, std::uint32_t to) {
    return wire::EdgeSpanW{1, side, from, to, false, false};
  };
  EXPECT_TRUE(route([&](auto& w) { w.exits = {span(1, 65536, 65536)}; }));
  EXPECT_EQ(route([&](auto& w) { w.exits = {span(1, 10, 5)}; }).error(), bad("edge.along"));
  EXPECT_EQ(route([&](auto& w) { w.exits = {span(1, 0, 65537)}; }).error(), bad("edge.along"));
  EXPECT_EQ(route([&](auto& w) { w.exits = {span(0, 0, 1)}; }).error(), bad("edge.side"));
  EXPECT_EQ(route([&](auto& w) { w.exits = {span(5, 0, 1)}; }).error(), bad("edge.side"));
  EXPECT_EQ(route([&](auto& w) { w.exits = {span(5, 10, 5)}; }).error(), bad("edge.along"));
  EXPECT_EQ(route([&](auto& w) { w.exits.assign(65, span(1, 0, 1)); }).error(),
            bad("edge_route.exits"));
  EXPECT_TRUE(route([&](auto& w) { w.exits.assign(64, span(1, 0, 1)); }));
  EXPECT_EQ(route([&](auto& w) { w.hidden.assign(17, 1); }).error(), bad("edge_route.hidden"));
  EXPECT_TRUE(route([&](auto& w) { w.hidden.assign(16, 1); }));
  EXPECT_EQ(route([](auto& w) {
              w.entry = wire::EdgePointW{1, 3, 65537};
            }).error(),
            bad("edge.along"));
  EXPECT_EQ(route([](auto& w) {
              w.entry = wire::EdgePointW{1, 0, 65537};
            }).error(),
            bad("edge.side"));
  auto no_entry = route([](auto&) {});
  ASSERT_TRUE(no_entry);
  EXPECT_FALSE(no_entry->as<EdgeRoute>()->entry);

  auto both = route([](auto& w) { w.exits = {wire::EdgeSpanW{1, 2, 0, 1, true, true}}; });
  EXPECT_EQ(both->as<EdgeRoute>()->exits[0].kind, EdgeSpanKind::Corner);
  auto corner = route([](auto& w) { w.exits = {wire::EdgeSpanW{1, 2, 0, 1, false, true}}; });
  EXPECT_EQ(corner->as<EdgeRoute>()->exits[0].kind, EdgeSpanKind::Corner);
  EXPECT_EQ(corner->as<EdgeRoute>()->exits[0].side, Side::right);

  EXPECT_EQ(receive(27, wire::EdgeOutW{1, std::nullopt}).error(), bad("edge_out.at"));
  EXPECT_EQ(receive(27, wire::EdgeOutW{1, wire::EdgePointW{}}).error(), bad("edge.side"));
  EXPECT_EQ(receive(27, wire::EdgeOutW{1, wire::EdgePointW{1, 4, 65537}}).error(),
            bad("edge.along"));
  // An at point with every field at its default is still present on the wire.
  EdgeOut out{1, EdgePoint{0, Side::left, 0}};
  auto w = proto::decode<wire::EdgeOutW>(ControlMessage(out).encode().second);
  ASSERT_TRUE(w->at);
  EXPECT_EQ(w->at->side, 1u);
}

TEST(ControlDesk, EdgeEncodingCutsAndPacks) {
  EdgeRoute r;
  r.exits.assign(70, EdgeSpan{1, 0, 1, Side::top, EdgeSpanKind::Firm});
  for (std::uint32_t i = 0; i < 20; ++i) r.hidden.push_back(i);
  const auto body = ControlMessage(r).encode().second;
  auto w = proto::decode<wire::EdgeRouteW>(body);
  EXPECT_EQ(w->exits.size(), 64u);
  EXPECT_EQ(w->exits[0].side, 3u);
  EXPECT_TRUE(w->exits[0].firm);
  EXPECT_FALSE(w->exits[0].corner);
  EXPECT_EQ(w->hidden.size(), 16u);
  // hidden goes out packed: one tag 0x22, a length, sixteen one-byte values.
  const ByteVec tail = {0x22, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(ByteVec(body.end() - tail.size(), body.end()), tail);
}

TEST(ControlDesk, DeskRules) {
  auto seat_w = [](std::uint8_t first, const char* n) {
    wire::DeskSeatW s;
    s.id = key_bytes(first);
    s.name = n;
    s.platform = "linux";
    return s;
  };
  auto desk = [&](std::function<void(wire::DeskW&)> edit) {
    wire::DeskW w;
    w.seats = {seat_w(0, "alpha")};
    edit(w);
    return receive(28, w);
  };
  EXPECT_TRUE(desk([](auto&) {}));
  EXPECT_EQ(desk([](auto& w) { w.seats[0].id.pop_back(); }).error(), bad("desk.seat.id"));
  EXPECT_EQ(desk([](auto& w) { w.seats[0].name = "Alpha"; }).error(), bad("desk.seat.name"));
  EXPECT_EQ(desk([](auto& w) { w.seats[0].name = std::string(201, 'a'); }).error(),
            bad("desk.seat.name"));
  EXPECT_EQ(desk([](auto& w) { w.seats[0].platform = std::string(201, 'p'); }).error(),
            bad("desk.seat.platform"));
  auto plan9 = desk([](auto& w) { w.seats[0].platform = "plan9"; });
  EXPECT_EQ(plan9->as<Desk>()->seats[0].platform, Platform::Other);
  EXPECT_EQ(desk([](auto& w) {
              w.seats[0].size = wire::SizeW{0, 10};
            }).error(),
            bad("desk.seat.size"));
  EXPECT_EQ(desk([](auto& w) {
              w.seats[0].size = wire::SizeW{10, 1000001};
            }).error(),
            bad("desk.seat.size"));
  EXPECT_EQ(desk([](auto& w) {
              w.seats[0].at = wire::PlaceW{-1000001, 0};
            }).error(),
            bad("desk.seat.at"));
  EXPECT_EQ(desk([](auto& w) { w.at = wire::PlaceW{0, 1000001}; }).error(), bad("desk.at"));
  EXPECT_TRUE(desk([](auto& w) { w.at = wire::PlaceW{-1000000, 1000000}; }));
  EXPECT_EQ(desk([&](auto& w) { w.seats.push_back(seat_w(0, "beta")); }).error(),
            bad("desk.seat.id"));
  EXPECT_EQ(desk([&](auto& w) { w.seats.assign(17, seat_w(0, "a")); }).error(), bad("desk.seats"));
  // The desk's own place is checked after every seat's name and id, before their places.
  EXPECT_EQ(desk([&](auto& w) {
              w.at = wire::PlaceW{0, 1000001};
              w.seats[0].at = wire::PlaceW{-1000001, 0};
            }).error(),
            bad("desk.at"));
  EXPECT_EQ(desk([&](auto& w) {
              w.at = wire::PlaceW{0, 1000001};
              w.seats.push_back(seat_w(1, "Beta"));
            }).error(),
            bad("desk.seat.name"));
}

TEST(ControlDesk, AliasRules) {
  auto aliases = [](std::vector<wire::AliasW> entries) {
    return receive(29, wire::AliasesW{5, std::move(entries)});
  };
  EXPECT_EQ(aliases({{"alpha", "a"}, {"alpha", "b"}}).error(), bad("aliases.seat"));
  EXPECT_EQ(aliases({{"Alpha", "a"}}).error(), bad("aliases.seat"));
  EXPECT_EQ(aliases({{"own", "a"}}).error(), bad("aliases.seat"));
  EXPECT_EQ(aliases({{"alpha", "   "}}).error(), bad("aliases.alias"));
  EXPECT_EQ(aliases({{"alpha", ""}}).error(), bad("aliases.alias"));
  EXPECT_EQ(aliases({{"alpha", "\t\n"}}).error(), bad("aliases.alias"));  // spaces after the rule
  EXPECT_EQ(aliases({{"alpha", std::string(65, 'a')}}).error(), bad("aliases.alias"));
  EXPECT_EQ(aliases({{"alpha", std::string(201, 'a')}}).error(), bad("aliases.alias"));
  EXPECT_EQ(aliases(std::vector<wire::AliasW>(33, {"alpha", "a"})).error(), bad("aliases.seats"));
  auto kept = aliases({{"beta", " big "}, {"alpha", std::string(64, 'a')}});
  ASSERT_TRUE(kept);
  const auto& map = kept->as<Aliases>()->seats;
  EXPECT_EQ(map.at(name("beta")), " big ");
  EXPECT_EQ(map.begin()->first, name("alpha"));
  EXPECT_EQ(kept->as<Aliases>()->at, 5u);

  Aliases many;
  for (int i = 0; i < 40; ++i)
    many.seats.emplace(name(("s" + std::to_string(100 + i)).c_str()), "x");
  many.seats[name("s100")] = std::string(69, 'a') + "\xC3\xA9";
  auto w = proto::decode<wire::AliasesW>(ControlMessage(many).encode().second);
  ASSERT_EQ(w->seats.size(), 32u);
  EXPECT_EQ(w->seats[0].seat, "s100");
  EXPECT_EQ(w->seats[0].alias, std::string(64, 'a'));
  EXPECT_EQ(w->seats[31].seat, "s131");
}

TEST(ControlDesk, LockAndGame) {
  EXPECT_EQ(receive(31, wire::LockStateW{9, "", 1})->as<LockState>()->reply, LockReply::Unknown);
  EXPECT_EQ(receive(31, wire::LockStateW{4, "", 1})->as<LockState>()->reply, LockReply::NotShown);
  EXPECT_EQ(receive(31, wire::LockStateW{1, std::string(201, 'd'), 1}).error(),
            bad("lock_state.detail"));
  auto w = proto::decode<wire::LockStateW>(
      ControlMessage(LockState{LockReply::Failed, std::string(300, 'd'), 2}).encode().second);
  EXPECT_EQ(w->detail.size(), 200u);
  EXPECT_TRUE(ControlMessage(Game{false, 0}).encode().second.empty());
  auto game = receive(34, wire::GameW{});
  EXPECT_EQ(*game->as<Game>(), (Game{false, 0}));
}
