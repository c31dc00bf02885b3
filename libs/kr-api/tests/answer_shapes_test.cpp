// Every answer kind and view, built by hand, written by our writer and read back by Python's
// json module, which checks each member's order and type against the formats written down
// in tests/py/answer_shapes.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kr_api/json_write.hpp"
#include "kr_api/response.hpp"

using namespace kr_api;
using kr_core::Platform;
namespace fs = std::filesystem;

namespace {

Said said(std::string code) {
  return Said::make(code).with("why", "it \"broke\"\n").with("seat", "b");
}

PairCheck pair_check() {
  return {"desk-2", "ab12-cd34-ef56-7890", Platform::Windows, "1234 5678", 300};
}

PeerView peer(bool full) {
  PeerView p{"desk-2",
             std::nullopt,
             "ab12-cd34-ef56-7890",
             Platform::Macos,
             false,
             std::nullopt,
             true,
             true,
             false,
             true,
             0,
             true,
             std::nullopt,
             false,
             std::nullopt};
  if (full) {
    p.alias = "Den";
    p.address = "[fe80::1%eth0]:4711";
    p.version = "0.9.0";
    p.laptop = true;
    p.volume = 255;
  }
  return p;
}

TransferView transfer(TransferState state) {
  return {"0123456789abcdef0123456789abcdef",
          "desk-2",
          true,
          false,
          "é.txt",
          2,
          3,
          18446744073709551615ULL,
          0,
          1000,
          state,
          false,
          true,
          state == TransferState::failed ? std::optional<std::string>("disk full") : std::nullopt,
          std::nullopt,
          state == TransferState::done ? 5u : 0u};
}

Display display(bool full) {
  Display d{1,     "DP-1",       {-1920, 0, 1920, 1080}, 100, std::nullopt,
            false, std::nullopt, std::nullopt,           {}};
  if (full) {
    d.mm = std::pair<std::uint16_t, std::uint16_t>{600, 340};
    d.builtin = true;
    d.panel = "by-hand";
    d.connector = kr_core::layout::Connector::usbc;
    d.model = {"DEL", 41234, "U2720Q"};
  }
  return d;
}

LayoutSeat seat(bool full) {
  LayoutSeat s{"desk-1", Platform::Linux, true, true, std::nullopt, std::nullopt, {}, std::nullopt};
  if (full) {
    s.at = Placement{-20, 100};
    s.screens = Screens{true, {display(true), display(false)}};
    s.hidden = {2, 3};
    s.shared_by_hand = 1;
  }
  return s;
}

UnpairedView unpaired() {
  return {"far",
          std::nullopt,
          "0000-1111-2222-3333",
          Platform::Other,
          {"desk-2"},
          Placement{1, 2},
          std::array<std::uint32_t, 2>{3000, 2000}};
}

LayoutView layout() {
  PortalEnd a{"desk-1", 1, kr_core::layout::Side::right, "DEL:U2720Q", {0, 100}};
  PortalEnd b{"desk-2", 4, kr_core::layout::Side::bottom, std::nullopt, {10, 90}};
  return {false, 60, 8, std::nullopt, {seat(true), seat(false)}, {unpaired()}, {Portal{a, b}}};
}

Status sample_status(bool full) {
  Status s;
  s.version = "0.9.0";
  s.seat = "desk-1";
  s.fingerprint = "aaaa-bbbb-cccc-dddd";
  s.input = InputView::Home{false};
  s.capture = "capturing";
  s.log_file = "/home/u/.local/share/korvane/data/logs/korvaned.log";
  s.chords = {std::nullopt, std::nullopt, "Ctrl+Alt+Shift+Escape"};
  s.clipboard = {true, std::nullopt, std::nullopt};
  s.audio.now = AudioNow::Idle{};
  s.devices = {"desk-1", "desk-1", std::nullopt, std::nullopt, std::nullopt};
  s.travel = Travel{};
  s.locate = {false, std::nullopt, std::nullopt};
  if (!full) return s;
  s.alias = "Main";
  s.listen = "0.0.0.0:4711";
  s.input = InputView::There{"desk-2"};
  s.peers = {peer(true), peer(false)};
  s.pairing = PairingView{"123-456", 90};
  s.pair_check = pair_check();
  s.problems = {"b problem", "a problem", "no notice"};
  s.said = {{"b problem", said("switch_busy")}, {"a problem", Said::make("service_busy")}};
  s.chords = {"Ctrl+Alt+Right", "Ctrl+Alt+Home", "Ctrl+Alt+Shift+Escape"};
  s.last_pairing = PairingEnd{"123-456", PairingOutcome::Joined{pair_check()}};
  s.clipboard = {false, "the clipboard is busy", said("clipboard_unavailable")};
  s.audio = {{"desk-2", false, true, true},
             false,
             "desk-2",
             true,
             "no microphone",
             AudioNow::NotThere{"desk-2", "it sleeps"},
             said("sound_broke"),
             said("sound_mic_failed"),
             true};
  s.bluetooth = "the headset follows";
  s.devices = {"desk-2", "desk-1", "desk-2", "desk-2", "desk-2"};
  s.travel = Travel{false, true, false, true, true};
  s.sound_follows = kr_store::settings::SoundFollowMode::last_input;
  s.edge = {true, true, false, "no displays", said("edges_no_displays")};
  s.transfers = {transfer(TransferState::moving), transfer(TransferState::done)};
  s.latency = {
      true,
      false,
      PointerSent{"desk-2", 4000, true, 250, Spread{4000, 9000}, std::nullopt, Spread{1, 2},
                  std::nullopt, 12000, Pace::target_battery},
      PointerTaken{"desk-3", std::nullopt, std::nullopt, Spread{5, 6}},
      SoundDelay{"desk-2", 1, 2, 3, 4, 40, 30, true, std::nullopt, 1000, 2, 3, std::nullopt, 99},
      SoundSent{"desk-3", 12},
      {"desk-1", "desk-2"},
      {"old"}};
  s.next = "desk-2";
  s.monitor_seats = {"desk-1", "desk-2"};
  s.unpaired = {unpaired()};
  s.laptop = false;
  s.locate = {true, "not on GNOME", said("locate_not_gnome")};
  return s;
}

// "<what>\t<json>\n"
template <class T>
void line(std::string& out, std::string_view what, const T& value) {
  out += what;
  out += '\t';
  json::write(out, value);
  out += '\n';
}

}  // namespace

TEST(AnswerShapes, EveryKindAndViewReadsBackInOrder) {
  std::string lines;
  line(lines, "Response", Response(sample_status(true)));
  line(lines, "Response", Response(sample_status(false)));
  line(lines, "Response", Response(Response::PairOpen{"123-456", 120, "desk-1"}));
  line(lines, "Response", Response(pair_check()));
  line(lines, "Response", Response(Response::Peers{{peer(true), peer(false)}}));
  line(lines, "Response", Response(Response::Peers{}));
  line(lines, "Response",
       Response(BluetoothView{"AA:BB:CC:DD:EE:FF",
                              "connected here",
                              true,
                              std::nullopt,
                              {{"Buds", "AA:BB:CC:DD:EE:FF", true, true, true},
                               {"Phone", std::nullopt, false, false, false}},
                              "the adapter is off"}));
  line(lines, "Response",
       Response(BluetoothView{
           std::nullopt, std::nullopt, false, "phones may play here", {}, std::nullopt}));
  line(lines, "Response", Response(Response::Displays{{seat(true), seat(false)}}));
  line(lines, "Response", Response(layout()));
  line(lines, "Response", Response(LayoutView{true, 0, 0, "desk-2", {}, {}, {}}));
  for (int st = 0; st <= static_cast<int>(TransferState::cancelled); ++st) {
    line(lines, "Response", Response(Response::Files{{transfer(static_cast<TransferState>(st))}}));
  }
  line(lines, "Response", Response(Response::Files{}));
  line(lines, "Response", Response(Response::Done{"a \"quoted\" \\ tab\t line\n \x01 é \x7f"}));
  line(lines, "Response", Response::failed("no notice"));
  line(lines, "Response", Response::failed("with", said("peer_unknown")));
  for (InputView v : {InputView(InputView::Home{true}), InputView(InputView::Moving{"a"}),
                      InputView(InputView::There{"b"}), InputView(InputView::Waiting{"c"}),
                      InputView(InputView::Returning{std::nullopt}),
                      InputView(InputView::Returning{"d"}), InputView(InputView::Here{"e"})}) {
    line(lines, "InputView", v);
  }
  for (AudioNow v :
       {AudioNow(AudioNow::Idle{}), AudioNow(AudioNow::Asking{"a"}),
        AudioNow(AudioNow::Playing{"a", true, std::nullopt}),
        AudioNow(AudioNow::Sending{"b", false, "no mic there"}), AudioNow(AudioNow::Local{"c"}),
        AudioNow(AudioNow::Elsewhere{"d"}), AudioNow(AudioNow::NotThere{"e", "off"}),
        AudioNow(AudioNow::Failed{"broke"})}) {
    line(lines, "AudioNow", v);
  }
  line(lines, "PairingOutcome", PairingOutcome(PairingOutcome::Closed{"expired"}));
  for (int p = 0; p <= static_cast<int>(Pace::older_target); ++p) {
    PointerSent sent{"x",          1,
                     false,        std::nullopt,
                     std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt,
                     std::nullopt, static_cast<Pace>(p)};
    line(lines, "PointerSent", sent);
  }
  line(lines, "PointerSent", PointerSent{});

  const fs::path dir = fs::temp_directory_path() / ("kr-api-shapes-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in", std::ios::binary) << lines;
  const std::string cmd = "/usr/bin/python3 " KR_TEST_DIR "/py/answer_shapes.py < " +
                          (dir / "in").string() + " > " + (dir / "out").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::stringstream out;
  out << std::ifstream(dir / "out").rdbuf();
  fs::remove_all(dir);
  EXPECT_EQ(rc, 0) << out.str();
  EXPECT_NE(out.str().find(" answers checked"), std::string::npos) << out.str();
}

TEST(AnswerShapes, EmptyStatusWritesEveryMemberWithEmptyListsAndMaps) {
  const std::string text = json::to_json(Response(sample_status(false)));
  for (const char* part :
       {"\"peers\":[]", "\"problems\":[]", "\"said\":{}", "\"transfers\":[]", "\"unpaired\":[]",
        "\"monitor_seats\":[]", "\"game_desk\":[]", "\"game_older\":[]", "\"pairing\":null",
        "\"input\":{\"where\":\"home\",\"guard\":false}", "\"now\":{\"state\":\"idle\"}",
        "\"pointer\":null", "\"laptop\":null", "\"sound_follows\":\"route\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  EXPECT_EQ(text.find("pace"), std::string::npos);
  EXPECT_EQ(text.rfind("{\"kind\":\"status\",\"version\":\"0.9.0\",", 0), 0u);
}
