#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/bluetooth.hpp"
#include "render/layout.hpp"
#include "render/peers.hpp"
#include "render/transfers.hpp"

using kr_api::TransferState;
using kr_api::TransferView;

namespace {

kr_api::PeerView peer(std::string name, bool online) {
  kr_api::PeerView p;
  p.name = std::move(name);
  p.fingerprint = "SHA256:k";
  p.platform = kr_core::Platform::Windows;
  p.online = online;
  return p;
}

TransferView transfer(std::string id, TransferState state) {
  TransferView t;
  t.id = std::move(id);
  t.peer = "lap";
  t.outgoing = true;
  t.name = "a.txt";
  t.files = 1;
  t.total = 1500000;
  t.done = 999;
  t.state = state;
  return t;
}

}  // namespace

TEST(RenderPeers, TablePadsByCharactersAndGivesOneOfflineHint) {
  auto lap = peer("lap", true);
  lap.keyboard = lap.pointer = lap.monitor = lap.clipboard = true;
  lap.address = "192.168.1.2:47400";
  auto cafe = peer("caf\xc3\xa9", false);  // "é" is two bytes and one character
  cafe.alias = "Caf\xe2\x80\xae";
  auto den = peer("den", false);
  den.pointer = true;
  EXPECT_EQ(korvane::render::peers_text({lap, cafe, den}),
            "NAME         OS       KEY       STATE    ADDRESS            MAY USE THIS COMPUTER\n"
            "lap          windows  SHA256:k  online   192.168.1.2:47400  keyboard, mouse, "
            "monitor, clipboard\n"
            "caf\xc3\xa9 (Caf )  windows  SHA256:k  offline  -                  nothing\n"
            "den          windows  SHA256:k  offline  -                  mouse\n"
            "An offline computer: is korvaned running there, on this network? If it is, "
            "`korvane status` there shows its address; give it here with `korvane peers address "
            "<name> <host:port>`.\n");
  EXPECT_EQ(korvane::render::peers_text({}),
            "No other computer is paired yet. Run `korvane pair` on this computer, then `korvane "
            "pair --join` on the other one and type the code.\n");
}

TEST(RenderTransfers, EachStateAndTheDetailLine) {
  struct Case {
    TransferView t;
    std::string line;
  } cases[] = {
      {transfer("0123456789ab", TransferState::waiting),
       "01234567  to lap: a.txt (1 file, 1.5 MB): waiting\n"},
      {transfer("abc", TransferState::asking), "abc  to lap: a.txt (1 file, 1.5 MB): offered\n"},
      {transfer("0123456789ab", TransferState::held),
       "01234567  to lap: a.txt (1 file, 1.5 MB): waits: `korvane files resume 01234567` "
       "fetches it\n"},
      {transfer("abc", TransferState::moving),
       "abc  to lap: a.txt (1 file, 1.5 MB): 999 bytes of 1.5 MB\n"},
      {transfer("abc", TransferState::paused),
       "abc  to lap: a.txt (1 file, 1.5 MB): 999 bytes of 1.5 MB, paused on lap\n"},
      {transfer("abc", TransferState::done), "abc  to lap: a.txt (1 file, 1.5 MB): done\n"},
      {transfer("abc", TransferState::failed), "abc  to lap: a.txt (1 file, 1.5 MB): failed\n"},
      {transfer("abc", TransferState::cancelled),
       "abc  to lap: a.txt (1 file, 1.5 MB): cancelled\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::render::transfer_list({c.t}), c.line);

  auto moving = transfer("abc", TransferState::moving);
  moving.rate = 10000;
  moving.outgoing = false;
  moving.clipboard = true;
  moving.more = 1;
  moving.files = 0;
  moving.detail = "slow\x1b link";
  auto paused = transfer("abd", TransferState::paused);
  paused.paused_here = true;
  paused.files = 3;
  auto done = transfer("abe", TransferState::done);
  done.placed = "/home/u/Downloads";
  EXPECT_EQ(korvane::render::transfer_list({moving, paused, done}),
            "abc  from lap: a.txt and 1 more (0 files, 1.5 MB, from the clipboard): 999 bytes of "
            "1.5 MB, 10 KB/s\n"
            "          slow  link\n"
            "abd  to lap: a.txt (3 files, 1.5 MB): 999 bytes of 1.5 MB, paused here\n"
            "abe  to lap: a.txt (1 file, 1.5 MB): done, in /home/u/Downloads\n");
  EXPECT_EQ(korvane::render::transfer_list({}),
            "No files are going or coming. `korvane files send <computer> <paths>` sends some.\n");
}

TEST(RenderTransfers, FindingByTheStartOfTheId) {
  const std::vector<TransferView> list = {transfer("ab12cd", TransferState::moving),
                                          transfer("ab34ef", TransferState::moving)};
  struct Case {
    std::string prefix;
    std::string found;  // the id, or the error's message
  } cases[] = {
      {" AB12\t", "ab12cd"},
      {"ab34ef", "ab34ef"},
      {"ab", "more than one transfer starts so: give more of its id"},
      {"ab12cd0", "no transfer has that id: `korvane files` lists them"},
      {"  ", "no transfer has that id: `korvane files` lists them"},
      {"zz", "no transfer has that id: `korvane files` lists them"},
  };
  for (const auto& c : cases) {
    const auto found = korvane::render::find_transfer(c.prefix, list);
    if (const auto* id = std::get_if<std::string>(&found)) {
      EXPECT_EQ(*id, c.found) << c.prefix;
    } else {
      const auto& exit = std::get<korvane::Exit>(std::get<korvane::Failure>(found));
      EXPECT_EQ(exit.kind, korvane::Exit::Kind::Refused);
      EXPECT_EQ(exit.message, c.found) << c.prefix;
    }
  }
}

TEST(RenderBluetooth, HeadsetReceiverAndDevices) {
  kr_api::BluetoothView view;
  view.receiver_note = "a note";
  view.devices = {{"Pixel", "AA:BB", true, true, false},
                  {"WH-1000XM4", std::nullopt, false, false, true},
                  {"Pen", "CC:DD", false, false, false}};
  EXPECT_EQ(korvane::render::bluetooth_text(view),
            "Headset: none follows the keyboard. To have one follow, pair it with every "
            "computer, then set headset = \"AA:BB:CC:DD:EE:FF\" (its address, below) under "
            "[bluetooth] in korvaned.toml on each, and restart korvaned\n"
            "Receiver: off (receiver = true under [bluetooth] lets paired phones play their "
            "sound here)\n"
            "  a note\n"
            "Paired devices:\n"
            "  Pixel       AA:BB  connected, can play here\n"
            "  WH-1000XM4  no address  the headset\n"
            "  Pen         CC:DD  \n"
            "`korvane bluetooth connect <name>` plays a device's sound here; `korvane bluetooth "
            "disconnect <name>` stops it.\n");

  kr_api::BluetoothView other;
  other.headset = "WH";
  other.receiver = true;
  EXPECT_EQ(korvane::render::bluetooth_text(other),
            "Headset: WH follows the keyboard; \n"
            "Receiver: on: paired phones and Quests can play their sound here\n"
            "Paired devices: none. Pair one in this computer's Bluetooth settings first\n");
  other.headset_now = "on desk";
  other.problem = "no adapter";
  other.devices = view.devices;
  EXPECT_EQ(korvane::render::bluetooth_text(other),
            "Headset: WH follows the keyboard; on desk\n"
            "Receiver: on: paired phones and Quests can play their sound here\n"
            "Paired devices: cannot be listed: no adapter\n");
}

// Two placed computers whose displays lie on top of each other are warned of; displays that
// only touch along an edge are how an edge is crossed, and are not.
TEST(RenderLayout, OverlappingPlacesAreWarnedOf) {
  kr_api::Display wide;
  wide.id = 1;
  wide.name = "DP-1";
  wide.rect = {0, 0, 1920, 1080};
  wide.scale = 100;
  wide.mm = std::pair<std::uint16_t, std::uint16_t>{500, 280};  // 5000 tenths of a millimetre wide
  const std::string warning =
      "Warning: desk #1 and lap #1 lie on top of each other on the desk: place the two computers "
      "apart under [layout.seats] in korvaned.toml\n";
  const struct {
    std::int32_t lap_x;
    bool warned;
  } cases[] = {{2000, true}, {4990, true}, {5000, false}, {-5000, false}, {-4990, true}};
  for (const auto& c : cases) {
    kr_api::LayoutView view;
    kr_api::LayoutSeat desk;
    desk.name = "desk";
    desk.this_seat = true;
    desk.at = kr_api::Placement{0, 0};
    desk.screens = kr_api::Screens{false, {wide}};
    kr_api::LayoutSeat lap = desk;
    lap.name = "lap";
    lap.this_seat = false;
    lap.at = kr_api::Placement{c.lap_x, 100};
    kr_api::LayoutSeat unplaced = lap;
    unplaced.name = "den";
    unplaced.at.reset();
    view.seats = {desk, lap, unplaced};
    const std::string text = korvane::render::layout(view);
    EXPECT_EQ(text.find(warning) != std::string::npos, c.warned) << c.lap_x << "\n" << text;
    EXPECT_EQ(text.find("den #"), std::string::npos) << text;
  }
}

TEST(RenderLayout, SeatsDisplaysTagsAndPortals) {
  kr_api::LayoutView view;
  view.paused = true;
  view.push_px = 12;
  view.corner_px = 30;
  view.owner = "lap";
  kr_api::LayoutSeat desk;
  desk.name = "desk";
  desk.this_seat = true;
  desk.at = kr_api::Placement{1250, -300};
  kr_api::Display own;
  own.id = 1;
  own.name = "eDP-1";
  own.rect = {0, 0, 1920, 1080};
  own.scale = 125;
  own.mm = std::pair<std::uint16_t, std::uint16_t>{344, 194};
  own.builtin = true;
  kr_api::Display shared;
  shared.id = 2;
  shared.name = "DP-1";
  shared.rect = {1920, -200, 2560, 1440};
  shared.scale = 100;
  shared.panel = "p";
  kr_api::Display plain;
  plain.id = 3;
  plain.name = "HDMI-1";
  plain.rect = {-1280, 0, 1280, 1024};
  plain.scale = 100;
  plain.panel = "p";
  desk.screens = kr_api::Screens{false, {own, shared, plain}};
  desk.hidden = {1};
  desk.shared_by_hand = 3;
  kr_api::LayoutSeat lap;
  lap.name = "lap";
  lap.online = true;
  kr_api::LayoutSeat den;
  den.name = "den";
  den.screens = kr_api::Screens{};
  view.seats = {desk, lap, den};
  kr_api::Portal portal;
  portal.a = {"desk", 1, kr_core::layout::Side::right, std::nullopt, {0, 100}};
  portal.b = {"lap", 4, kr_core::layout::Side::left, std::nullopt, {0, 50}};
  view.portals = {portal};
  EXPECT_EQ(korvane::render::layout(view),
            "Crossing at a screen's edge: paused (`korvane edge on` ends the pause); a push of 12 "
            "px crosses, 30 px at each corner never do\n"
            "The shared monitor shows: lap\n"
            "desk (this computer), at 12.5, -3.0 cm on the desk:\n"
            "  #1 eDP-1: 1920 by 1080 at 0, 0, 125 %, 344 by 194 mm (its own, hidden now)\n"
            "  #2 DP-1: 2560 by 1440 at 1920, -200, 100 % (the shared monitor)\n"
            "  #3 HDMI-1: 1280 by 1024 at -1280, 0, 100 % (the shared monitor, marked by hand)\n"
            "lap (online), not placed: it takes no part:\n"
            "  its displays are not known yet\n"
            "den (offline), not placed: it takes no part:\n"
            "Portal: desk #1, right edge <-> lap #4, left edge from 0 to 50 %\n"
            "Place the computers and draw portals in the [layout] section of korvaned.toml (places "
            "in tenths of a millimetre: 100 is 1 cm).\n");
  EXPECT_EQ(korvane::render::layout({}),
            "Crossing at a screen's edge: on; a push of 0 px crosses, 0 px at each corner never "
            "do\n"
            "The shared monitor shows: nobody knows yet, so its edges stay closed until it is "
            "switched\n"
            "Place the computers and draw portals in the [layout] section of korvaned.toml (places "
            "in tenths of a millimetre: 100 is 1 cm).\n");
}
