// Setting changes on real files: edited in place when the edit reads back exactly, written
// whole otherwise; comments and unknown keys survive an edit.

#include "kr_store/settings/changes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "kr_store/settings/write.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/temp_folder.hpp"

namespace kr_store::settings {
namespace {

using kr_core::ListenChoice;
using kr_core::layout::Side;
using testing::file_bytes;
using testing::names_in;
using testing::put_file;
using testing::TempFolder;

using kr_test::name;

LayoutChange place(const SeatName& seat, DeskPoint point) {
  LayoutChange change;
  change.seats.emplace(seat, point);
  return change;
}

Aliases aliases(std::uint64_t at, std::map<std::string, std::string> seats) {
  Aliases out;
  out.at = at;
  for (auto& [seat, alias] : seats) out.seats.emplace(name(seat), alias);
  return out;
}

LayoutChange empty_portals_and_apart() {
  LayoutChange change;
  change.portals.emplace();
  change.apart.emplace();
  return change;
}

Settings read_ok(const std::filesystem::path& path) {
  auto got = read(path);
  EXPECT_TRUE(got.ok());
  EXPECT_FALSE(got.value().damage);
  return got.value().settings;
}

struct Op {
  const char* what;
  std::function<kr_core::Result<Saved, StoreError>(const std::filesystem::path&)> run;
  std::string text;                       // the file it makes from nothing
  std::function<void(Settings&)> expect;  // the settings it then reads as
};

const std::vector<Op>& ops() {
  static const std::vector<Op> all = {
      {"pointer", [](auto& p) { return set_pointer_locate(p, false); },
       "[pointer]\nlocate = false\n", [](Settings& s) { s.pointer.locate = false; }},
      {"paused",
       [](auto& p) {
         return set_seat_paused(p, {name("b"), name("a")});
       },
       "[keys]\npaused = [\"b\", \"a\"]\n",
       [](Settings& s) {
         s.keys.paused = {name("b"), name("a")};
       }},
      {"paused none", [](auto& p) { return set_seat_paused(p, {}); }, "[keys]\npaused = []\n",
       [](Settings&) {}},
      {"travel",
       [](auto& p) {
         return set_travel(p, kr_core::Travel{false, true, true, true, true});
       },
       "[travel]\nkeyboard = false\nmouse = true\n\n[audio]\nmic = true\n\n[monitor]\nfollow = "
       "true\n",
       [](Settings& s) {
         s.travel.keyboard = false;
         s.audio.mic = true;
         s.monitor.follow = true;
       }},
      {"aliases",
       [](auto& p) {
         return set_aliases(p, aliases(5, {{"alpha", "Al \"x\""}}));
       },
       "[aliases]\nat = 5\n\n[aliases.seats]\nalpha = 'Al \"x\"'\n",
       [](Settings& s) {
         s.aliases = aliases(5, {{"alpha", "Al \"x\""}});
       }},
      {"game", [](auto& p) { return set_game_mode(p, true, 1765000000123); },
       "[game]\nmode = true\nmode_at = 1765000000123\n",
       [](Settings& s) {
         s.game.mode = true;
         s.game.mode_at = 1765000000123;
       }},
      {"listen", [](auto& p) { return set_listen(p, ListenChoice::seat(name("desk")), 17); },
       "[audio]\nlisten = \"desk\"\nlisten_at = 17\n",
       [](Settings& s) {
         s.audio.listen = ListenChoice::seat(name("desk"));
         s.audio.listen_at = 17;
       }},
      {"listen own without a time", [](auto& p) { return set_listen(p, ListenChoice::own(), 0); },
       "[audio]\nlisten = \"own\"\n", [](Settings& s) { s.audio.listen = ListenChoice::own(); }},
      {"listen cleared", [](auto& p) { return set_listen(p, std::nullopt, 9); },
       "[audio]\nlisten_at = 9\nfollow = true\n", [](Settings& s) { s.audio.listen_at = 9; }},
      {"layout pause", [](auto& p) { return set_layout_pause(p, true); },
       "[layout]\npause = true\n", [](Settings& s) { s.layout.pause = true; }},
      {"peer sound", [](auto& p) { return set_peer_sound(p, name("desk"), true, 40); },
       "[audio.peers.desk]\nvolume = 40\nmuted = true\n",
       [](Settings& s) {
         s.audio.peers.emplace(name("desk"), PeerSound{40, true});
       }},
      {"receiver", [](auto& p) { return set_bluetooth_receiver(p, true); },
       "[bluetooth]\nreceiver = true\n", [](Settings& s) { s.bluetooth.receiver = true; }},
      {"shared",
       [](auto& p) {
         return set_layout_shared(p, name("desk"), SharedMark{3, {}});
       },
       "[layout.shared]\ndesk = { id = 3 }\n",
       [](Settings& s) {
         s.layout.shared.emplace(name("desk"), SharedMark{3, {}});
       }},
      {"shared model",
       [](auto& p) {
         return set_layout_shared(p, name("desk"), SharedMark{0, "DEL U27"});
       },
       "[layout.shared]\ndesk = { id = 0, model = \"DEL U27\" }\n",
       [](Settings& s) {
         s.layout.shared.emplace(name("desk"), SharedMark{0, "DEL U27"});
       }},
      {"sound follows", [](auto& p) { return set_sound_follows(p, SoundFollowMode::last_input); },
       "[audio]\nsound_follows = \"last_input\"\n",
       [](Settings& s) { s.audio.sound_follows = SoundFollowMode::last_input; }},
      {"clipboard", [](auto& p) { return set_clipboard_follow(p, false); },
       "[clipboard]\nfollow = false\n", [](Settings& s) { s.clipboard.follow = false; }},
      {"mic", [](auto& p) { return set_audio_mic(p, true); }, "[audio]\nmic = true\n",
       [](Settings& s) { s.audio.mic = true; }},
      {"layout",
       [](auto& p) {
         return set_layout(p, place(name("a"), DeskPoint{1, -2}));
       },
       "[layout.seats]\na = [1, -2]\n",
       [](Settings& s) {
         s.layout.seats.emplace(name("a"), DeskPoint{1, -2});
       }},
  };
  return all;
}

TEST(SettingsChanges, EachChangeFromNoFile) {
  for (const auto& op : ops()) {
    SCOPED_TRACE(op.what);
    TempFolder dir;
    const auto path = dir / "config" / "korvaned.toml";
    auto saved = op.run(path);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_FALSE(saved.value().damage);
    EXPECT_EQ(file_bytes(path), op.text);
    Settings want;
    op.expect(want);
    EXPECT_EQ(read_ok(path), want);
    EXPECT_EQ(names_in(dir / "config"),
              (std::set<std::string>{"korvaned.toml", "korvaned.toml.lock"}));
  }
}

TEST(SettingsChanges, EachChangeOnAWholeFileIsAnEdit) {
  // The whole-file form is one the line editor follows: every change edits it in place.
  for (const auto& op : ops()) {
    SCOPED_TRACE(op.what);
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    Settings before;
    before.seat.name = name("zed");
    ASSERT_TRUE(write(path, before).ok());
    const std::string note = "# kept by every edit\n";
    put_file(path, note + file_bytes(path));
    ASSERT_TRUE(op.run(path).ok());
    Settings want = before;
    op.expect(want);
    EXPECT_EQ(read_ok(path), want);
    EXPECT_EQ(file_bytes(path).rfind(note, 0), 0u);
  }
}

TEST(SettingsChanges, ClearingWhereTheDeskListensFollowsTheKeyboardAndKeepsTheRest) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path,
           "# sound\n[audio] # the desk's\nlisten = \"own\" # for now\nlisten_at = 40\n"
           "follow = false\nseat = \"desk\"\nmic = true # the headset's\n");
  ASSERT_TRUE(set_listen(path, std::nullopt, 0).ok());
  EXPECT_EQ(file_bytes(path),
            "# sound\n[audio] # the desk's\nfollow = true\nmic = true # the headset's\n");
  const Settings s = read_ok(path);
  EXPECT_EQ(s.audio.listen_choice(), std::nullopt);
  EXPECT_TRUE(s.audio.mic);
  EXPECT_EQ(s.audio.listen_at, 0u);
}

TEST(SettingsChanges, EditKeepsCommentsAndUnknownKeys) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path,
           "# my settings\r\nversion = 1\r\n\r\n[clipboard] # shared?\r\nfollow = true # yes\r\n"
           "mystery = \"kept\"\r\n\r\n[link]\r\nport = 47500   # office firewall\r\n"
           "[future]\r\nthing = [1, 2]\r\n");
  auto saved = set_clipboard_follow(path, false);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(file_bytes(path),
            "# my settings\nversion = 1\n\n[clipboard] # shared?\nfollow = false\n"
            "mystery = \"kept\"\n\n[link]\nport = 47500   # office firewall\n"
            "[future]\nthing = [1, 2]\n");
  const Settings s = read_ok(path);
  EXPECT_FALSE(s.clipboard.follow);
  EXPECT_EQ(s.link.port, 47500);
}

TEST(SettingsChanges, FormsTheEditorDoesNotFollowAreWrittenWhole) {
  struct Case {
    std::string text;
    std::function<kr_core::Result<Saved, StoreError>(const std::filesystem::path&)> run;
    std::function<void(Settings&)> expect;
  };
  const Case cases[] = {
      // A section as an inline table: a second definition is appended, the read-back fails.
      {"mystery = 1\ntravel = { keyboard = true, mouse = true } # c\n",
       [](auto& p) {
         return set_travel(p, kr_core::Travel{false, true, false, false, false});
       },
       [](Settings& s) { s.travel.keyboard = false; }},
      // A list over several lines: only its first line is replaced.
      {"[keys]\npaused = [\n    \"a\",\n    \"b\",\n]\n",
       [](auto& p) { return set_seat_paused(p, {name("c")}); },
       [](Settings& s) { s.keys.paused = {name("c")}; }},
      // A key in quotes is not found; the added line makes it a duplicate.
      {"[pointer]\n\"locate\" = true\n", [](auto& p) { return set_pointer_locate(p, false); },
       [](Settings& s) { s.pointer.locate = false; }},
      // Dotted keys for the section: the appended header redefines it.
      {"audio.mic = false\n", [](auto& p) { return set_audio_mic(p, true); },
       [](Settings& s) { s.audio.mic = true; }},
      // Portals as tables of the whole-file form: a portals line beside them does not read.
      {"[[layout.portals]]\n[layout.portals.a]\nseat = \"a\"\ndisplay = 0\nside = \"left\"\n"
       "[layout.portals.b]\nseat = \"b\"\ndisplay = 0\nside = \"right\"\n",
       [](auto& p) {
         LayoutChange change;
         change.portals.emplace();
         return set_layout(p, change);
       },
       [](Settings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(path, c.text);
    ASSERT_TRUE(c.run(path).ok());
    Settings want;
    c.expect(want);
    EXPECT_EQ(file_bytes(path), render(want));
  }
}

TEST(SettingsChanges, DamagedFileIsMovedAsideAndReported) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path, "[pointer\nlocate = true\n");
  auto saved = set_pointer_locate(path, false);
  ASSERT_TRUE(saved.ok());
  ASSERT_TRUE(saved.value().damage);
  EXPECT_EQ(saved.value().damage->backup, dir / "korvaned.toml.bak");
  EXPECT_EQ(saved.value().damage->error.rfind("TOML parse error at line 1", 0), 0u);
  EXPECT_EQ(file_bytes(dir / "korvaned.toml.bak"), "[pointer\nlocate = true\n");
  EXPECT_EQ(file_bytes(path), "[pointer]\nlocate = false\n");
}

TEST(SettingsChanges, NewerFileFailsEveryChangeAndStays) {
  for (const auto& op : ops()) {
    SCOPED_TRACE(op.what);
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(path, "version = 2\n# from the future\n");
    auto saved = op.run(path);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), StoreError(StoreError::TooNew{path}));
    EXPECT_EQ(file_bytes(path), "version = 2\n# from the future\n");
  }
}

TEST(SettingsChanges, UnreadableFileFailsTheChange) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path, "a = \"\xC3\"\n");
  auto saved = set_pointer_locate(path, true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), path.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(file_bytes(path), "a = \"\xC3\"\n");
}

TEST(SettingsChanges, Aliases) {
  const std::string start =
      "[aliases] # names\nat = 5\n\n[aliases.seats]\nalpha = \"A\" # first\nbeta = \"B\"\n";
  struct Case {
    Aliases aliases;
    std::string want;
  };
  std::vector<Case> cases(3);
  cases[0] = {aliases(0, {{"alpha", "A"}}),
              "[aliases] # names\n\n[aliases.seats]\nalpha = \"A\" # first\n"};
  cases[1] = {aliases(7, {{"alpha", "A"}, {"beta", "B"}}),
              "[aliases] # names\nat = 7\n\n[aliases.seats]\nalpha = \"A\" # first\nbeta = "
              "\"B\"\n"};
  cases[2] = {aliases(8, {{"beta", "Bee"}, {"gamma", ""}}),
              "[aliases] # names\nat = 8\n\n[aliases.seats]\nbeta = \"Bee\"\ngamma = \"\"\n"};
  for (const auto& c : cases) {
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    put_file(path, start);
    ASSERT_TRUE(set_aliases(path, c.aliases).ok());
    EXPECT_EQ(file_bytes(path), c.want);
    EXPECT_EQ(read_ok(path).aliases, c.aliases);
  }
}

TEST(SettingsChanges, RemovingAMarkThatIsNotThereRewritesTheSameText) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  const std::string text = "[layout.shared] # marks\nbeta = { id = 1 }\n";
  put_file(path, text);
  ASSERT_TRUE(set_layout_shared(path, name("alpha"), std::nullopt).ok());
  EXPECT_EQ(file_bytes(path), text);
  ASSERT_TRUE(set_layout_shared(path, name("beta"), std::nullopt).ok());
  EXPECT_EQ(file_bytes(path), "[layout.shared] # marks\n");
}

TEST(SettingsChanges, Layout) {
  const PortalEnd a{name("a"), 1, Side::right, "DEL \"U\"", {10, 90}};
  const PortalEnd b{name("b"), 0, Side::left, std::nullopt, {}};
  EXPECT_EQ(
      portal_end_text(a),
      "{ seat = \"a\", display = 1, side = \"right\", model = 'DEL \"U\"', span = [10, 90] }");
  EXPECT_EQ(portal_end_text(b), "{ seat = \"b\", display = 0, side = \"left\", span = [0, 100] }");

  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  // Nothing to change and no file: an empty file.
  ASSERT_TRUE(set_layout(path, LayoutChange{}).ok());
  EXPECT_EQ(file_bytes(path), "");

  const std::string start =
      "[layout] # desk\npause = false\n\n[layout.seats]\na = [0, 0]\nc = [5, 5]\n";
  put_file(path, start);
  ASSERT_TRUE(set_layout(path, LayoutChange{}).ok());
  EXPECT_EQ(file_bytes(path), start);

  LayoutChange change;
  change.seats = {{name("a"), DeskPoint{-100, 200}}, {name("c"), std::nullopt}};
  change.push_px = 80;
  change.corner_px = 0;
  change.portals = std::vector<Portal>{Portal{a, b}};
  change.apart = std::set<SeatName>{name("z"), name("d")};
  ASSERT_TRUE(set_layout(path, change).ok());
  EXPECT_EQ(file_bytes(path), "[layout] # desk\npause = false\nportals = [{ a = " +
                                  portal_end_text(a) + ", b = " + portal_end_text(b) +
                                  " }]\napart = [\"d\", \"z\"]\npush_px = 80\ncorner_px = 0\n\n"
                                  "[layout.seats]\na = [-100, 200]\n");
  Settings want;
  want.layout.seats = {{name("a"), {-100, 200}}};
  want.layout.push_px = 80;
  want.layout.corner_px = 0;
  want.layout.portals = {Portal{a, b}};
  want.layout.apart = {name("d"), name("z")};
  EXPECT_EQ(read_ok(path), want);

  // Empty portals and apart remove their lines; the defaults then read back.
  ASSERT_TRUE(set_layout(path, empty_portals_and_apart()).ok());
  EXPECT_EQ(file_bytes(path),
            "[layout] # desk\npause = false\npush_px = 80\ncorner_px = 0\n\n[layout.seats]\na = "
            "[-100, 200]\n");
  want.layout.portals.clear();
  want.layout.apart.clear();
  EXPECT_EQ(read_ok(path), want);
}

TEST(SettingsChanges, MonitorDisplay) {
  struct Case {
    const char* text;  // nullptr: no file
    bool changed;
    const char* after;  // nullptr: no file
  };
  const Case cases[] = {
      {nullptr, false, nullptr},
      {"[monitor]\nfollow = true\n", false, "[monitor]\nfollow = true\n"},
      {"[monitor]\ndisplay = \"NEW\"\n", false, "[monitor]\ndisplay = \"NEW\"\n"},
      {"[monitor\ndisplay = \"OLD\"\n", false, "[monitor\ndisplay = \"OLD\"\n"},
      {"[monitor]\ndisplay = \"OLD\" # kept?\nfollow = true\n", true,
       "[monitor]\ndisplay = \"NEW\"\nfollow = true\n"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const auto path = dir / "korvaned.toml";
    if (c.text) put_file(path, c.text);
    auto got = set_monitor_display(path, "NEW");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().has_value(), c.changed);
    if (c.after) {
      EXPECT_EQ(file_bytes(path), c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Only a change takes the lock (and so creates the lock file).
    EXPECT_EQ(std::filesystem::exists(dir / "korvaned.toml.lock"), c.changed);
  }
}

TEST(SettingsChanges, ConcurrentChangesAllSurvive) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path, "# shared by many\n");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&path, i] {
      const SeatName who = name("seat-" + std::to_string(i));
      EXPECT_TRUE(set_peer_sound(path, who, i % 2 == 0, static_cast<std::uint8_t>(i)).ok());
    });
  }
  for (auto& t : threads) t.join();
  const Settings s = read_ok(path);
  ASSERT_EQ(s.audio.peers.size(), static_cast<std::size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(s.audio.peer_sound(name("seat-" + std::to_string(i))),
              (PeerSound{static_cast<std::uint8_t>(i), i % 2 == 0}));
  }
  EXPECT_EQ(file_bytes(path).rfind("# shared by many\n", 0), 0u);
}

TEST(SettingsListen, FromRequest) {
  struct Case {
    std::optional<ListenChoice> listen;
    bool follow;
    std::optional<SeatName> seat;
    bool sound;
    ListenUpdate want;
  };
  const Case cases[] = {
      {ListenChoice::seat(name("desk")), true, {}, false, {true, ListenChoice::own()}},
      {std::nullopt, true, {}, false, {true, ListenChoice::own()}},
      {ListenChoice::own(), true, {}, false, {}},
      {ListenChoice::bluetooth(), true, {}, false, {}},
      {std::nullopt, false, {}, false, {}},  // follow false: already own
      {ListenChoice::own(), true, {}, true, {true, std::nullopt}},
      {ListenChoice::bluetooth(), true, name("box"), true, {true, ListenChoice::seat(name("box"))}},
      {std::nullopt, false, name("box"), true, {true, ListenChoice::seat(name("box"))}},
      {ListenChoice::seat(name("desk")), true, {}, true, {}},
      {std::nullopt, true, name("box"), true, {}},
      {std::nullopt, true, {}, true, {}},
  };
  for (const auto& c : cases) {
    AudioSettings audio;
    audio.listen = c.listen;
    audio.follow = c.follow;
    audio.seat = c.seat;
    EXPECT_EQ(listen_from_request(audio, c.sound), c.want);
  }
}

TEST(SettingsListen, ChoiceAndPeerSoundFromSettings) {
  AudioSettings audio;
  EXPECT_EQ(audio.listen_choice(), std::nullopt);
  audio.seat = name("box");
  EXPECT_EQ(audio.listen_choice(), ListenChoice::seat(name("box")));
  audio.follow = false;
  EXPECT_EQ(audio.listen_choice(), ListenChoice::own());
  audio.listen = ListenChoice::bluetooth();
  EXPECT_EQ(audio.listen_choice(), ListenChoice::bluetooth());

  audio.peers.emplace(name("desk"), PeerSound{30, true});
  EXPECT_EQ(audio.peer_sound(name("desk")), (PeerSound{30, true}));
  EXPECT_EQ(audio.peer_sound(name("other")), (PeerSound{100, false}));
}

}  // namespace
}  // namespace kr_store::settings
