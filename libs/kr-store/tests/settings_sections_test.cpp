// Every section reader: values accepted, defaults and the exact refusals with their key paths.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kr_store/settings/settings.hpp"
#include "kr_test/ids.hpp"

namespace kr_store::settings {
namespace {

using kr_core::ListenChoice;
using kr_core::chord::OtherOsMode;
using kr_core::id::SeatName;
using kr_core::layout::Side;

using kr_test::name;

const std::string kBadName =
    " cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', starting with a "
    "letter or digit";
const std::string kReserved = " cannot be a seat name: the command line uses that word";
const std::string kListen = "listen names a computer, \"own\" or \"bluetooth\": ";
const std::string kNotBtAddr =
    " is not a Bluetooth address: it is six pairs of hex digits, like AA:BB:CC:DD:EE:FF, as the "
    "Bluetooth settings show it";

PortalEnd end(std::string_view seat, std::uint32_t display, Side side) {
  return PortalEnd{name(seat), display, side, std::nullopt, Span{}};
}

// A text that reads: the settings it gives are the defaults changed by `expect`.
struct Reads {
  std::string text;
  std::function<void(Settings&)> expect;
};

// A text that is refused: the refusal and its key path.
struct Refused {
  std::string text;
  std::string message;
  std::string key_path;
};

void check(const Reads& c) {
  SCOPED_TRACE(c.text);
  Settings want;
  c.expect(want);
  auto got = parse(c.text);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got.value(), want);
}

void check(const Refused& c) {
  SCOPED_TRACE(c.text);
  auto got = parse(c.text);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), c.message);
  EXPECT_EQ(got.error().key_path(), c.key_path);
}

TEST(SettingsRoot, ReadsAndRefuses) {
  const Reads reads[] = {
      {"", [](Settings&) {}},
      {"version = 1\n", [](Settings&) {}},
      {"version = 0\n", [](Settings& s) { s.version = 0; }},
      {"[extra]\nfoo = [1, 'x']\nbar.baz = 2\n[link]\nport = 5\n",
       [](Settings& s) { s.link.port = 5; }},
      {"unknown = 2020-01-01\n", [](Settings&) {}},
  };
  for (const auto& c : reads) check(c);

  const Refused refused[] = {
      {"version = \"2\"\n", "invalid type: string \"2\", expected u32", "version"},
      {"version = -1\n", "invalid value: integer `-1`, expected u32", "version"},
      {"version = 4294967296\n", "invalid value: integer `4294967296`, expected u32", "version"},
      {"seat = 5\n", "invalid type: integer `5`, expected struct SeatSettings", "seat"},
      {"pointer = true\n", "invalid type: boolean `true`, expected struct PointerSettings",
       "pointer"},
  };
  for (const auto& c : refused) check(c);
}

TEST(SettingsRoot, SyntaxErrorsAndDuplicates) {
  for (const char* text : {"a = 1\na = 2\n", "[link]\n[link]\n", "[layout\n", "x = \n",
                           "[link]\nport = 1\nport = 2\n"}) {
    SCOPED_TRACE(text);
    auto got = parse(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().key_path(), "");
    ASSERT_TRUE(got.error().at().has_value());
  }
}

TEST(SettingsSeatLinkKeys, ReadsAndRefuses) {
  const Reads reads[] = {
      {"[seat]\nname = \"desk\"\n", [](Settings& s) { s.seat.name = name("desk"); }},
      {"[seat]\n", [](Settings&) {}},
      {"seat = {}\n", [](Settings&) {}},
      {"[link]\nport = 0\n", [](Settings& s) { s.link.port = 0; }},
      {"[link]\nport = 65535\n", [](Settings& s) { s.link.port = 65535; }},
      {"[link]\nPort = 1\n", [](Settings&) {}},
      {"[keys]\n", [](Settings&) {}},
      {"[keys]\nnext = \"\"\n", [](Settings& s) { s.keys.next = ""; }},
      {"[keys]\nnext = \"Ctrl+Nope\"\npanic = \"F1\"\n",
       [](Settings& s) {
         s.keys.next = "Ctrl+Nope";
         s.keys.panic = "F1";
       }},
      {"[keys]\nother_os = \"by_position\"\n",
       [](Settings& s) { s.keys.other_os = OtherOsMode::by_position; }},
      {"[keys]\nother_os = \"as_is\"\n", [](Settings& s) { s.keys.other_os = OtherOsMode::as_is; }},
      {"[keys]\nother_os = \"AS_IS\"\n", [](Settings&) {}},
      {"[keys]\nother_os = \"sideways\"\n", [](Settings&) {}},
      {"[keys]\norder = [\"desk\", \"laptop\", \"desk\"]\npaused = [\"laptop\"]\n",
       [](Settings& s) {
         s.keys.order = {name("desk"), name("laptop"), name("desk")};
         s.keys.paused = {name("laptop")};
       }},
      {"[keys.seats]\nlaptop = \"Ctrl+1\"\ndesk = \"not a chord\"\n",
       [](Settings& s) {
         s.keys.seats.emplace(name("laptop"), "Ctrl+1");
         s.keys.seats.emplace(name("desk"), "not a chord");
       }},
      {"keys = [\"F1\", \"F2\"]\n",
       [](Settings& s) {
         s.keys.next = "F1";
         s.keys.home = "F2";
       }},
  };
  for (const auto& c : reads) check(c);

  const Refused refused[] = {
      {"[link]\nport = 65536\n", "invalid value: integer `65536`, expected u16", "link.port"},
      {"[link]\nport = 70000\n", "invalid value: integer `70000`, expected u16", "link.port"},
      {"[link]\nport = -1\n", "invalid value: integer `-1`, expected u16", "link.port"},
      {"[link]\nport = \"47400\"\n", "invalid type: string \"47400\", expected u16", "link.port"},
      {"link = \"x\"\n", "invalid type: string \"x\", expected struct LinkSettings", "link"},
      {"keys = 1.5\n", "invalid type: floating point `1.5`, expected struct KeySettings", "keys"},
      {"[seat]\nname = \"Laptop\"\n", "Laptop" + kBadName, "seat.name"},
      {"[seat]\nname = \"home\"\n", "home" + kReserved, "seat.name"},
      {"[seat]\nname = \"\"\n", kBadName, "seat.name"},
      {"[seat]\nname = 7\n", "invalid type: integer `7`, expected a string", "seat.name"},
      {"[keys]\nother_os = 1\n", "invalid type: integer `1`, expected a string", "keys.other_os"},
      {"[keys]\nnext = true\n", "invalid type: boolean `true`, expected a string", "keys.next"},
      {"[keys]\norder = [\"desk\", \"Desk\"]\n", "Desk" + kBadName, "keys.order"},
      {"[keys]\norder = \"desk\"\n", "invalid type: string \"desk\", expected a sequence",
       "keys.order"},
      {"[keys]\npaused = [1]\n", "invalid type: integer `1`, expected a string", "keys.paused"},
      {"[keys.seats]\n\"my desk\" = \"F1\"\n", "my desk" + kBadName, "keys.seats"},
      {"[keys.seats]\ndesk = 5\n", "invalid type: integer `5`, expected a string",
       "keys.seats.desk"},
      {"[keys]\nseats = [\"F1\"]\n", "invalid type: sequence, expected a map", "keys.seats"},
  };
  for (const auto& c : refused) check(c);
}

TEST(SettingsMonitorToTravel, ReadsAndRefuses) {
  const Reads reads[] = {
      {"[monitor]\n[clipboard]\n[audio]\n[bluetooth]\n[travel]\n", [](Settings&) {}},
      {"[monitor]\nfollow = true\ndisplay = \"DEL-4242\"\nsettle_ms = 9223372036854775807\n",
       [](Settings& s) {
         s.monitor.follow = true;
         s.monitor.display = "DEL-4242";
         s.monitor.settle_ms = 9223372036854775807ull;
       }},
      {"[monitor.inputs]\ndesk = 0\nlaptop = 255\n",
       [](Settings& s) {
         s.monitor.inputs.emplace(name("desk"), 0);
         s.monitor.inputs.emplace(name("laptop"), 255);
       }},
      {"[clipboard]\nfollow = false\n", [](Settings& s) { s.clipboard.follow = false; }},
      {"[audio]\nlisten = \"own\"\n", [](Settings& s) { s.audio.listen = ListenChoice::own(); }},
      {"[audio]\nlisten = \"bluetooth\"\n",
       [](Settings& s) { s.audio.listen = ListenChoice::bluetooth(); }},
      {"[audio]\nlisten = \"desk\"\nlisten_at = 1700000000000\n",
       [](Settings& s) {
         s.audio.listen = ListenChoice::seat(name("desk"));
         s.audio.listen_at = 1700000000000;
       }},
      {"[audio]\nfollow = false\nseat = \"desk\"\nmic = true\n",
       [](Settings& s) {
         s.audio.follow = false;
         s.audio.seat = name("desk");
         s.audio.mic = true;
       }},
      {"[audio]\nsound_follows = \"last_input\"\n",
       [](Settings& s) { s.audio.sound_follows = SoundFollowMode::last_input; }},
      {"[audio]\nsound_follows = { last_input = {} }\n",
       [](Settings& s) { s.audio.sound_follows = SoundFollowMode::last_input; }},
      {"[audio]\nsound_follows = { route = [] }\n", [](Settings&) {}},
      {"[audio.peers.desk]\nmuted = true\nloudness = 3\n",
       [](Settings& s) {
         s.audio.peers.emplace(name("desk"), PeerSound{100, true});
       }},
      {"[audio.peers]\ndesk = { volume = 200 }\nlaptop = [50, true]\nbox = [7]\n",
       [](Settings& s) {
         s.audio.peers.emplace(name("desk"), PeerSound{200, false});
         s.audio.peers.emplace(name("laptop"), PeerSound{50, true});
         s.audio.peers.emplace(name("box"), PeerSound{7, false});
       }},
      {"[bluetooth]\nheadset = \"aa:bb:cc:dd:ee:0f\"\nreceiver = true\n",
       [](Settings& s) {
         s.bluetooth.headset = kr_core::BtAddr({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F});
         s.bluetooth.receiver = true;
       }},
      {"[bluetooth]\nheadset = \"AABBCCDDEE0F\"\n",
       [](Settings& s) {
         s.bluetooth.headset = kr_core::BtAddr({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F});
       }},
      {"[travel]\nkeyboard = false\nmouse = false\n",
       [](Settings& s) {
         s.travel.keyboard = false;
         s.travel.mouse = false;
       }},
  };
  for (const auto& c : reads) check(c);

  const Refused refused[] = {
      {"[monitor]\ndisplay = 5\n", "invalid type: integer `5`, expected a string",
       "monitor.display"},
      {"[monitor]\nsettle_ms = -5\n", "invalid value: integer `-5`, expected u64",
       "monitor.settle_ms"},
      {"[monitor.inputs]\ndesk = 256\n", "invalid value: integer `256`, expected u8",
       "monitor.inputs.desk"},
      {"[monitor.inputs]\nDesk = 1\n", "Desk" + kBadName, "monitor.inputs"},
      {"[monitor]\ninputs = 3\n", "invalid type: integer `3`, expected a map", "monitor.inputs"},
      {"[clipboard]\nfollow = \"yes\"\n", "invalid type: string \"yes\", expected a boolean",
       "clipboard.follow"},
      {"[audio]\nlisten = \"Own\"\n", kListen + "Own" + kBadName, "audio.listen"},
      {"[audio]\nlisten = \"BLUETOOTH\"\n", kListen + "BLUETOOTH" + kBadName, "audio.listen"},
      {"[audio]\nlisten = \"none\"\n", kListen + "none" + kReserved, "audio.listen"},
      {"[audio]\nlisten = 1\n", "invalid type: integer `1`, expected a string", "audio.listen"},
      {"[audio]\nlisten_at = -1\n", "invalid value: integer `-1`, expected u64", "audio.listen_at"},
      {"[audio]\nseat = \"all\"\n", "all" + kReserved, "audio.seat"},
      {"[audio]\nsound_follows = \"never\"\n",
       "unknown variant `never`, expected `route` or `last_input`", "audio.sound_follows"},
      {"[audio]\nsound_follows = \"Route\"\n",
       "unknown variant `Route`, expected `route` or `last_input`", "audio.sound_follows"},
      {"[audio]\nsound_follows = 1\n", "wanted string or table", "audio.sound_follows"},
      {"[audio]\nsound_follows = {}\n", "wanted exactly 1 element, found 0 elements",
       "audio.sound_follows"},
      {"[audio]\nsound_follows = { route = {}, last_input = {} }\n",
       "wanted exactly 1 element, more than 1 element", "audio.sound_follows"},
      {"[audio]\nsound_follows = { route = 1 }\n", "expected table, found integer",
       "audio.sound_follows"},
      {"[audio]\nsound_follows = { route = [1] }\n", "expected empty array", "audio.sound_follows"},
      {"[audio]\nsound_follows = { route = { a = 1 } }\n", "expected empty table",
       "audio.sound_follows"},
      {"[audio]\nsound_follows = { sometimes = {} }\n",
       "unknown variant `sometimes`, expected `route` or `last_input`", "audio.sound_follows"},
      {"[audio.peers.desk]\nvolume = 256\n", "invalid value: integer `256`, expected u8",
       "audio.peers.desk.volume"},
      {"[audio.peers.desk]\nvolume = -1\n", "invalid value: integer `-1`, expected u8",
       "audio.peers.desk.volume"},
      {"[audio.peers.Desk]\nvolume = 1\n", "Desk" + kBadName, "audio.peers"},
      {"[audio.peers]\ndesk = \"loud\"\n",
       "invalid type: string \"loud\", expected struct PeerSound", "audio.peers.desk"},
      {"[audio]\npeers = []\n", "invalid type: sequence, expected a map", "audio.peers"},
      {"[bluetooth]\nheadset = \"\"\n", kNotBtAddr, "bluetooth.headset"},
      {"[bluetooth]\nheadset = \"AA:BB:CC:DD:EE\"\n", "AA:BB:CC:DD:EE" + kNotBtAddr,
       "bluetooth.headset"},
      {"[bluetooth]\nheadset = 5\n", "invalid type: integer `5`, expected a string",
       "bluetooth.headset"},
      {"[travel]\nmouse = 0\n", "invalid type: integer `0`, expected a boolean", "travel.mouse"},
  };
  for (const auto& c : refused) check(c);
}

TEST(SettingsLayout, ReadsAndRefuses) {
  const Reads reads[] = {
      {"[layout]\n", [](Settings&) {}},
      {"[layout]\npause = true\npush_px = 0\ncorner_px = 4294967295\nmystery = [1, 'x']\n",
       [](Settings& s) {
         s.layout.pause = true;
         s.layout.push_px = 0;
         s.layout.corner_px = 4294967295u;
       }},
      {"[layout.seats]\nbeta = [-5120, 300]\nalpha = [0, 0]\ngamma = [1, 2, 3]\n\"beta-2\" = "
       "[-2147483648, 2147483647]\n",
       [](Settings& s) {
         s.layout.seats.emplace(name("alpha"), DeskPoint{0, 0});
         s.layout.seats.emplace(name("beta"), DeskPoint{-5120, 300});
         s.layout.seats.emplace(name("gamma"), DeskPoint{1, 2});
         s.layout.seats.emplace(name("beta-2"), DeskPoint{-2147483648, 2147483647});
       }},
      {"[layout.shared]\nalpha = { id = 3 }\nbeta = { id = 4, model = \"DEL A\" }\ngamma = [5]\n",
       [](Settings& s) {
         s.layout.shared.emplace(name("alpha"), SharedMark{3, std::nullopt});
         s.layout.shared.emplace(name("beta"), SharedMark{4, "DEL A"});
         s.layout.shared.emplace(name("gamma"), SharedMark{5, std::nullopt});
       }},
      {"[layout.shared.alpha]\nid = 3\nmodel = \"\"\n",
       [](Settings& s) {
         s.layout.shared.emplace(name("alpha"), SharedMark{3, ""});
       }},
      {"[[layout.portals]]\nextra = 1\n[layout.portals.a]\nseat = \"alpha\"\ndisplay = 1\nside "
       "= \"right\"\nnote = \"x\"\n[layout.portals.b]\nseat = \"beta\"\ndisplay = 0\nside = "
       "{ left = {} }\nmodel = \"LG\"\nspan = [150, 20, 9]\n",
       [](Settings& s) {
         Portal p{end("alpha", 1, Side::right), end("beta", 0, Side::left)};
         p.b.model = "LG";
         p.b.span = Span{150, 20};
         s.layout.portals.push_back(p);
       }},
      {"[layout]\nportals = [\n  { a = { seat = \"b\", display = 2, side = \"top\" }, b = [\"a\", "
       "3, \"bottom\", \"M\", [1, 2]] },\n  [[\"c\", 0, \"left\"], [\"d\", 0, \"right\"]],\n]\n",
       [](Settings& s) {
         Portal first{end("b", 2, Side::top), end("a", 3, Side::bottom)};
         first.b.model = "M";
         first.b.span = Span{1, 2};
         s.layout.portals = {first, Portal{end("c", 0, Side::left), end("d", 0, Side::right)}};
       }},
      {"[layout]\nportals = []\napart = [\"beta\", \"alpha\", \"beta\"]\n",
       [](Settings& s) {
         s.layout.apart = {name("alpha"), name("beta")};
       }},
      {"layout = [true, 100]\n",
       [](Settings& s) {
         s.layout.pause = true;
         s.layout.push_px = 100;
       }},
      {"layout = 1979-05-27T07:32:00Z\n", [](Settings&) {}},
  };
  for (const auto& c : reads) check(c);

  const std::string portal =
      "[[layout.portals]]\n[layout.portals.b]\nseat = \"b\"\ndisplay = 0\n"
      "side = \"left\"\n[layout.portals.a]\nseat = \"a\"\ndisplay = 0\n";
  const Refused refused[] = {
      {"[layout]\npause = \"yes\"\n", "invalid type: string \"yes\", expected a boolean",
       "layout.pause"},
      {"[layout]\npush_px = -1\n", "invalid value: integer `-1`, expected u32", "layout.push_px"},
      {"[layout]\npush_px = 1.0\n", "invalid type: floating point `1.0`, expected u32",
       "layout.push_px"},
      {"[layout]\ncorner_px = 4294967296\n", "invalid value: integer `4294967296`, expected u32",
       "layout.corner_px"},
      {"[layout.seats]\nbeta = [1]\n", "invalid length 1, expected an array of length 2",
       "layout.seats.beta"},
      {"[layout.seats]\nbeta = [2147483648, 0]\n",
       "invalid value: integer `2147483648`, expected i32", "layout.seats.beta"},
      {"[layout.seats]\nbeta = [0, \"1\"]\n", "invalid type: string \"1\", expected i32",
       "layout.seats.beta"},
      {"[layout.seats]\nbeta = { x = 1, y = 2 }\n",
       "invalid type: map, expected an array of length 2", "layout.seats.beta"},
      {"[layout.seats]\nAlpha = [0, 0]\n", "Alpha" + kBadName, "layout.seats"},
      {"[layout.shared]\nnext = { id = 1 }\n", "next" + kReserved, "layout.shared"},
      {"[layout.shared]\nalpha = { model = \"x\" }\n", "missing field `id`", "layout.shared.alpha"},
      {"[layout.shared]\nalpha = []\n",
       "invalid length 0, expected struct SharedMark with 2 elements", "layout.shared.alpha"},
      {"[layout.shared]\nalpha = 3\n", "invalid type: integer `3`, expected struct SharedMark",
       "layout.shared.alpha"},
      {"[layout]\nshared = [1]\n", "invalid type: sequence, expected a map", "layout.shared"},
      {portal + "side = \"Left\"\n",
       "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`",
       "layout.portals.a.side"},
      {portal + "side = 3\n", "wanted string or table", "layout.portals.a.side"},
      {portal + "side = { left = {}, top = {} }\n", "wanted exactly 1 element, more than 1 element",
       "layout.portals.a.side"},
      {portal + "side = { left = \"x\" }\n", "expected table, found string",
       "layout.portals.a.side"},
      {portal + "side = \"top\"\nspan = [0, 256]\n", "invalid value: integer `256`, expected u8",
       "layout.portals.a.span"},
      {portal + "side = \"top\"\nspan = [0]\n", "invalid length 1, expected an array of length 2",
       "layout.portals.a.span"},
      {portal + "side = \"top\"\nmodel = 1\n", "invalid type: integer `1`, expected a string",
       "layout.portals.a.model"},
      {portal, "missing field `side`", "layout.portals.a"},
      {"[[layout.portals]]\n[layout.portals.a]\ndisplay = 0\nside = \"top\"\n",
       "missing field `seat`", "layout.portals.a"},
      {"[[layout.portals]]\n[layout.portals.a]\nseat = \"Q\"\n", "Q" + kBadName,
       "layout.portals.a.seat"},
      {"[[layout.portals]]\n[layout.portals.a]\nseat = \"a\"\ndisplay = 0\nside = \"top\"\n",
       "missing field `b`", "layout.portals"},
      {"[layout]\nportals = [[[\"a\", 0]]]\n",
       "invalid length 2, expected struct PortalEnd with 5 elements", "layout.portals"},
      {"[layout]\nportals = [[]]\n", "invalid length 0, expected struct Portal with 2 elements",
       "layout.portals"},
      {"[layout]\nportals = [1]\n", "invalid type: integer `1`, expected struct Portal",
       "layout.portals"},
      {"[layout]\nportals = { a = 1 }\n", "invalid type: map, expected a sequence",
       "layout.portals"},
      {"[layout]\nportals = [{ a = 1, b = 2 }]\n",
       "invalid type: integer `1`, expected struct PortalEnd", "layout.portals.a"},
      {"[layout]\napart = \"beta\"\n", "invalid type: string \"beta\", expected a sequence",
       "layout.apart"},
      {"[layout]\napart = [\"ok\", \"not ok\"]\n", "not ok" + kBadName, "layout.apart"},
      {"layout = \"x\"\n", "invalid type: string \"x\", expected struct LayoutSettings", "layout"},
      {"layout = [true, -1]\n", "invalid value: integer `-1`, expected u32", "layout"},
  };
  for (const auto& c : refused) check(c);
}

TEST(SettingsGameAliasesPointer, ReadsAndRefuses) {
  const Reads reads[] = {
      {"[game]\n[aliases]\n[pointer]\n", [](Settings&) {}},
      {"[game]\nmode = true\n", [](Settings& s) { s.game.mode = true; }},
      {"[game]\nmode_at = 1700000000123\nadaptive = false\nother = \"x\"\n",
       [](Settings& s) {
         s.game.mode_at = 1700000000123;
         s.game.adaptive = false;
       }},
      {"[aliases]\nat = 9223372036854775807\n[aliases.seats]\nbeta-2 = \"\"\nalpha = \"the big "
       "one\\t\\u0001\"\n",
       [](Settings& s) {
         s.aliases.at = 9223372036854775807ull;
         s.aliases.seats.emplace(name("alpha"), "the big one\t\x01");
         s.aliases.seats.emplace(name("beta-2"), "");
       }},
      {"[aliases.seats]\nalpha = \"" + std::string(500, 'a') + "\"\n",
       [](Settings& s) { s.aliases.seats.emplace(name("alpha"), std::string(500, 'a')); }},
      {"[pointer]\nlocate = false\n", [](Settings& s) { s.pointer.locate = false; }},
      {"game = [true]\npointer = [false, 1, 2]\naliases = [5]\n",
       [](Settings& s) {
         s.game.mode = true;
         s.pointer.locate = false;
         s.aliases.at = 5;
       }},
      {"game = 1979-05-27\n", [](Settings&) {}},
  };
  for (const auto& c : reads) check(c);

  const Refused refused[] = {
      {"[game]\nmode_at = -1\n", "invalid value: integer `-1`, expected u64", "game.mode_at"},
      {"[game]\nmode_at = 1979-05-27T07:32:00Z\n", "invalid type: map, expected u64",
       "game.mode_at"},
      {"[game]\nmode_at = 2.5e3\n", "invalid type: floating point `2500.0`, expected u64",
       "game.mode_at"},
      {"[game]\nmode = 1\n", "invalid type: integer `1`, expected a boolean", "game.mode"},
      {"[pointer]\nlocate = \"false\"\n", "invalid type: string \"false\", expected a boolean",
       "pointer.locate"},
      {"[aliases]\nat = -3\n", "invalid value: integer `-3`, expected u64", "aliases.at"},
      {"[aliases.seats]\nAlpha = \"x\"\n", "Alpha" + kBadName, "aliases.seats"},
      {"[aliases.seats]\nhome = \"x\"\n", "home" + kReserved, "aliases.seats"},
      {"[aliases.seats]\nalpha = 5\n", "invalid type: integer `5`, expected a string",
       "aliases.seats.alpha"},
      {"[aliases]\nseats = \"x\"\n", "invalid type: string \"x\", expected a map", "aliases.seats"},
      {"game = \"x\"\n", "invalid type: string \"x\", expected struct GameSettings", "game"},
      {"aliases = false\n", "invalid type: boolean `false`, expected struct Aliases", "aliases"},
  };
  for (const auto& c : refused) check(c);
}

TEST(SettingsRead, FirstRefusalInTextOrder) {
  // Two bad values: the one that stands first in the text is reported, whatever the key names.
  auto got = parse("[pointer]\nlocate = 1\n[game]\nmode = 2\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().key_path(), "pointer.locate");
  got = parse("[layout.seats]\nzeta = [1]\nalpha = [2]\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().key_path(), "layout.seats.zeta");
}

TEST(SettingsRead, QuotedTextsInRefusals) {
  auto got = parse("[link]\nport = \"a\\\"b\\\\c\\n\\u0007\"\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "invalid type: string \"a\\\"b\\\\c\\n\\u{7}\", expected u16");
}

TEST(SettingsRead, ErrorDisplayShowsPositionLineAndPath) {
  auto got = parse("version = 1\n[link]\nport = 70000 # too big\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(),
            "TOML parse error at line 3, column 8\n"
            "  |\n"
            "3 | port = 70000 # too big\n"
            "  |        ^^^^^\n"
            "invalid value: integer `70000`, expected u16\n"
            "in `link.port`");

  got = parse("[aliases.seats]\n\"caf\xC3\xA9\" = 1\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | \"caf\xC3\xA9\" = 1\n"
            "  | ^^^^^^\n"
            "caf\xC3\xA9" +
                kBadName +
                "\n"
                "in `aliases.seats`");

  got = parse("a = 1\n\n\n\n\n\n\n\n\n[layout\n");
  ASSERT_FALSE(got.ok());
  const std::string shown = got.error().display();
  EXPECT_EQ(shown.substr(0, shown.find('\n')), "TOML parse error at line 10, column 8");
  EXPECT_NE(shown.find("\n10 | [layout\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("in `"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kr_store::settings
