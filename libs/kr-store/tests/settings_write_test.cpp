// The whole-file writer: exact bytes, and write -> read -> write gives the same bytes.

#include "kr_store/settings/write.hpp"

#include <gtest/gtest.h>

#include "kr_test/ids.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_store::settings {
namespace {

using kr_core::id::SeatName;
using kr_core::layout::Side;

using kr_test::name;

const char kDefaultFile[] =
    "version = 1\n"
    "\n[seat]\n"
    "\n[link]\nport = 47400\n"
    "\n[keys]\nnext = \"F11\"\nhome = \"Ctrl+Alt+Super+H\"\npanic = \"Ctrl+Alt+Super+Escape\"\n"
    "order = []\npaused = []\nother_os = \"ctrl_cmd\"\n"
    "\n[keys.seats]\n"
    "\n[monitor]\nfollow = false\n"
    "\n[monitor.inputs]\n"
    "\n[clipboard]\nfollow = true\n"
    "\n[audio]\nlisten_at = 0\nfollow = true\nmic = false\nsound_follows = \"route\"\n"
    "\n[audio.peers]\n"
    "\n[bluetooth]\nreceiver = false\n"
    "\n[travel]\nkeyboard = true\nmouse = true\n"
    "\n[layout]\npause = false\npush_px = 60\ncorner_px = 32\nportals = []\napart = []\n"
    "\n[layout.seats]\n"
    "\n[layout.shared]\n"
    "\n[game]\nmode = false\nmode_at = 0\nadaptive = true\n"
    "\n[aliases]\nat = 0\n"
    "\n[aliases.seats]\n"
    "\n[pointer]\nlocate = true\n";

Settings full_record() {
  Settings s;
  s.seat.name = name("desk");
  s.link.port = 47401;
  s.keys.seats.emplace(name("laptop"), "Ctrl+Alt+L");
  s.keys.seats.emplace(name("box"), "F13");
  s.keys.order = {name("laptop"), name("box")};
  s.keys.paused = {name("box")};
  s.keys.other_os = kr_core::chord::OtherOsMode::by_position;
  s.monitor.follow = true;
  s.monitor.display = "DEL-1234";
  s.monitor.settle_ms = 250;
  s.monitor.inputs = {{name("laptop"), 15}, {name("box"), 17}};
  s.clipboard.follow = false;
  s.audio.listen = kr_core::ListenChoice::seat(name("laptop"));
  s.audio.listen_at = 1700000000000;
  s.audio.seat = name("laptop");
  s.audio.mic = true;
  s.audio.sound_follows = SoundFollowMode::last_input;
  s.audio.peers.emplace(name("laptop"), PeerSound{80, true});
  s.bluetooth.headset = kr_core::BtAddr({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
  s.bluetooth.receiver = true;
  s.travel.mouse = false;
  s.layout.pause = true;
  s.layout.push_px = 40;
  s.layout.corner_px = 16;
  s.layout.seats = {{name("desk"), {0, 0}}, {name("laptop"), {-5120, 300}}};
  s.layout.shared = {{name("desk"), {2, "DEL U2720Q"}}, {name("laptop"), {0, std::nullopt}}};
  s.layout.portals = {Portal{PortalEnd{name("desk"), 2, Side::right, "DEL U2720Q", {10, 90}},
                             PortalEnd{name("laptop"), 0, Side::left, std::nullopt, {}}}};
  s.layout.apart = {name("box")};
  s.game = {true, 1700000000001, false};
  s.aliases.at = 1700000000002;
  s.aliases.seats = {{name("desk"), "Big \"one\""}, {name("laptop"), "it's"}};
  s.pointer.locate = false;
  return s;
}

const char kFullFile[] =
    "version = 1\n"
    "\n[seat]\nname = \"desk\"\n"
    "\n[link]\nport = 47401\n"
    "\n[keys]\nnext = \"F11\"\nhome = \"Ctrl+Alt+Super+H\"\npanic = \"Ctrl+Alt+Super+Escape\"\n"
    "order = [\n    \"laptop\",\n    \"box\",\n]\npaused = [\"box\"]\nother_os = \"by_position\"\n"
    "\n[keys.seats]\nbox = \"F13\"\nlaptop = \"Ctrl+Alt+L\"\n"
    "\n[monitor]\nfollow = true\ndisplay = \"DEL-1234\"\nsettle_ms = 250\n"
    "\n[monitor.inputs]\nbox = 17\nlaptop = 15\n"
    "\n[clipboard]\nfollow = false\n"
    "\n[audio]\nlisten = \"laptop\"\nlisten_at = 1700000000000\nfollow = true\nseat = \"laptop\"\n"
    "mic = true\nsound_follows = \"last_input\"\n"
    "\n[audio.peers.laptop]\nvolume = 80\nmuted = true\n"
    "\n[bluetooth]\nheadset = \"AA:BB:CC:DD:EE:FF\"\nreceiver = true\n"
    "\n[travel]\nkeyboard = true\nmouse = false\n"
    "\n[layout]\npause = true\npush_px = 40\ncorner_px = 16\napart = [\"box\"]\n"
    "\n[layout.seats]\ndesk = [\n    0,\n    0,\n]\nlaptop = [\n    -5120,\n    300,\n]\n"
    "\n[layout.shared.desk]\nid = 2\nmodel = \"DEL U2720Q\"\n"
    "\n[layout.shared.laptop]\nid = 0\n"
    "\n[[layout.portals]]\n"
    "\n[layout.portals.a]\nseat = \"desk\"\ndisplay = 2\nside = \"right\"\nmodel = \"DEL U2720Q\"\n"
    "span = [\n    10,\n    90,\n]\n"
    "\n[layout.portals.b]\nseat = \"laptop\"\ndisplay = 0\nside = \"left\"\n"
    "span = [\n    0,\n    100,\n]\n"
    "\n[game]\nmode = true\nmode_at = 1700000000001\nadaptive = false\n"
    "\n[aliases]\nat = 1700000000002\n"
    "\n[aliases.seats]\ndesk = 'Big \"one\"'\nlaptop = \"it's\"\n"
    "\n[pointer]\nlocate = false\n";

TEST(SettingsWrite, ExactBytesAndRoundTrip) {
  struct Case {
    Settings record;
    std::string bytes;
  };
  const Case cases[] = {{Settings{}, kDefaultFile}, {full_record(), kFullFile}};
  for (const auto& c : cases) {
    const std::string text = render(c.record);
    EXPECT_EQ(text, c.bytes);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back.value(), c.record);
    EXPECT_EQ(render(back.value()), text);
  }
}

TEST(SettingsWrite, TextsThatNeedQuotingReadBack) {
  Settings s;
  s.aliases.seats = {{name("a"), "both ' and \""},
                     {name("b"), "back\\slash"},
                     {name("c"), "line\nbreak\ttab \x01"},
                     {name("d"), ""}};
  s.monitor.display = "caf\xC3\xA9 \"x\"";
  const std::string text = render(s);
  EXPECT_NE(text.find("b = 'back\\slash'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("d = \"\"\n"), std::string::npos) << text;
  auto back = parse(text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back.value(), s);
  EXPECT_EQ(render(back.value()), text);
}

TEST(SettingsWrite, SeatWithoutNameIsABareHeader) {
  Settings s;
  s.keys.paused = {name("one"), name("two")};
  const std::string text = render(s);
  EXPECT_EQ(text.rfind("version = 1\n\n[seat]\n\n[link]\nport = 47400\n", 0), 0u) << text;
  EXPECT_NE(text.find("paused = [\n    \"one\",\n    \"two\",\n]\n"), std::string::npos);
}

TEST(SettingsWrite, WritesTheFileWhole) {
  testing::TempFolder dir;
  const auto path = dir / "config" / "korvaned.toml";
  ASSERT_TRUE(write(path, full_record()).ok());
  EXPECT_EQ(testing::file_bytes(path), kFullFile);
  ASSERT_TRUE(write(path, Settings{}).ok());
  EXPECT_EQ(testing::file_bytes(path), kDefaultFile);
  EXPECT_EQ(testing::names_in(dir / "config"), std::set<std::string>{"korvaned.toml"});

  // A parent that is a file: the write fails naming the target and nothing is left.
  testing::put_file(dir / "plain", "x");
  auto failed = write(dir / "plain" / "korvaned.toml", Settings{});
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().as<StoreError::Io>(), nullptr);
}

}  // namespace
}  // namespace kr_store::settings
