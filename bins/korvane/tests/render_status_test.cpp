#include "render/status.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kr_api::AudioNow;
using kr_api::InputView;
using kr_api::Status;

namespace {

Status base() {
  Status s;
  s.version = "0.9.0";
  s.seat = "desk";
  s.fingerprint = "SHA256:abc";
  s.input = InputView::Home{false};
  s.capture = "on";
  s.log_file = "/home/u/.local/state/korvane/korvaned.log";
  s.chords.panic = "Ctrl+Alt+Esc";
  s.devices.keyboard = "desk";
  s.devices.mouse = "desk";
  s.clipboard.follow = true;
  return s;
}

kr_api::PeerView linux_peer(std::string name, bool online) {
  kr_api::PeerView p;
  p.name = std::move(name);
  p.fingerprint = "SHA256:k";
  p.platform = kr_core::Platform::Linux;
  p.online = online;
  return p;
}

// The lines of `text` that start with `prefix`.
std::string lines_of(const std::string& text, const std::string& prefix) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace

TEST(RenderStatus, TheWholeTextOfAQuietDesk) {
  EXPECT_EQ(korvane::render::status(base()),
            "korvaned 0.9.0 on desk, key SHA256:abc\n"
            "Keyboard and mouse: here\n"
            "Capture: on\n"
            "Clipboard: follows the keyboard\n"
            "Sound: follows the keyboard; nothing crosses now\n"
            "Address: none, this computer is not listening yet\n"
            "\n"
            "Paired computers: none. No other computer is paired yet. Run `korvane pair` on this "
            "computer, then `korvane pair --join` on the other one and type the code.\n"
            "\n"
            "Log: /home/u/.local/state/korvane/korvaned.log\n");
}

TEST(RenderStatus, InputStates) {
  struct Case {
    std::function<void(Status&)> set;
    std::string lines;  // the "Keyboard and mouse" and "Apart" lines
  } cases[] = {
      {[](Status& s) { s.input = InputView::Home{true}; },
       "Keyboard and mouse: here; they came home by themselves, so keys you type are held back "
       "until you pause\n"},
      {[](Status& s) { s.input = InputView::Moving{"lap\x1b"}; },
       "Keyboard and mouse: moving to lap \n"},
      {[](Status& s) { s.input = InputView::There{"lap"}; },
       "Keyboard and mouse: here; the monitor shows lap, and `korvane home` brings it back\n"},
      {[](Status& s) {
         s.input = InputView::There{"lap"};
         s.chords.home = "Ctrl+Home";
         s.devices.keyboard = "lap";
         s.devices.mouse = "lap";
       },
       "Keyboard and mouse: on lap; Ctrl+Home or `korvane home` brings them back\n"},
      {[](Status& s) {
         s.input = InputView::There{"lap"};
         s.devices.mouse = "lap";
       },
       "Keyboard and mouse: on lap; `korvane home` brings them back\n"
       "Apart: the keyboard types on desk, the mouse moves on lap\n"},
      {[](Status& s) { s.input = InputView::Waiting{"lap"}; },
       "Keyboard and mouse: on lap, which stopped answering; they come back by themselves if it "
       "stays silent\n"},
      {[](Status& s) { s.input = InputView::Returning{std::nullopt}; },
       "Keyboard and mouse: coming back\n"},
      {[](Status& s) { s.input = InputView::Returning{"lap"}; },
       "Keyboard and mouse: coming back from lap\n"},
      {[](Status& s) { s.input = InputView::Here{"lap"}; },
       "Keyboard and mouse: lap's keyboard and mouse are in use here; Ctrl+Alt+Esc or `korvane "
       "panic` ends that and blocks lap for 1 minute\n"},
  };
  for (auto& c : cases) {
    Status s = base();
    c.set(s);
    const std::string text = korvane::render::status(s);
    EXPECT_EQ(lines_of(text, "Keyboard and mouse: ") + lines_of(text, "Apart: "), c.lines) << text;
  }
}

TEST(RenderStatus, VersionLine) {
  for (const char* version : {"0.8.9", "0.9.0 "}) {
    Status s = base();
    s.version = version;
    EXPECT_EQ(lines_of(korvane::render::status(s), "This korvane"),
              "This korvane is 0.9.0: run `korvane autostart on` to restart korvaned from the "
              "same build.\n");
  }
  EXPECT_EQ(lines_of(korvane::render::status(base()), "This korvane"), "");
}

TEST(RenderStatus, AddressCasesAndTheOneOfflineHint) {
  struct Case {
    std::string listen;
    std::string address;
    std::string hint;
  } cases[] = {
      {"0.0.0.0:47400", "Address: UDP port 47400, on every network\n",
       "An offline computer: is korvaned running there, on this network?\n"},
      {"[::]:47400", "Address: UDP port 47400, on every network\n",
       "An offline computer: is korvaned running there, on this network?\n"},
      {"[0:0:0:0:0:0:0:0%2]:1", "Address: UDP port 1, on every network\n",
       "An offline computer: is korvaned running there, on this network?\n"},
      {"192.168.1.20:47400", "Address: 192.168.1.20:47400\n",
       "An offline computer: is korvaned running there, on this network? If it is, run this "
       "there: `korvane peers address desk 192.168.1.20:47400`\n"},
      {"0.0.0.0:70000", "Address: 0.0.0.0:70000\n",
       "An offline computer: is korvaned running there, on this network? If it is, run this "
       "there: `korvane peers address desk 0.0.0.0:70000`\n"},
      {"[::1]:47400", "Address: [::1]:47400\n",
       "An offline computer: is korvaned running there, on this network? If it is, run this "
       "there: `korvane peers address desk [::1]:47400`\n"},
  };
  for (const auto& c : cases) {
    Status s = base();
    s.listen = c.listen;
    s.peers = {linux_peer("lap", true), linux_peer("den", false), linux_peer("attic", false)};
    const std::string text = korvane::render::status(s);
    EXPECT_EQ(lines_of(text, "Address: "), c.address) << c.listen;
    EXPECT_EQ(lines_of(text, "An offline"), c.hint) << c.listen;
  }
}

TEST(RenderStatus, PeersPairingAndProblems) {
  Status s = base();
  s.peers = {linux_peer("lap", true)};
  s.peers[0].alias = "Laptop";
  s.peers[0].pointer = true;
  s.pairing = kr_api::PairingView{"123-456", 61};
  s.pair_check = kr_api::PairCheck{"den", "SHA256:d", kr_core::Platform::Windows, "12 34", 60};
  s.problems = {"first\r\nsecond\t\n", "", "tab\there\x1b[0m"};
  kr_api::UnpairedView other;
  other.name = "attic";
  other.fingerprint = "SHA256:u";
  other.os = kr_core::Platform::Macos;
  other.via = {"lap", "den"};
  s.unpaired = {other};
  const std::string text = korvane::render::status(s);
  const std::string expected_tail =
      "Pairing: open for 1 min 1 s more; on the other computer, run `korvane pair --join` and "
      "type 123-456\n"
      "Not paired yet: den (key SHA256:d) answered with a pairing code, and has no grant until "
      "its check code 12 34 is confirmed where it was paired; forgotten in 1 min\n"
      "\n"
      "Paired computers:\n"
      "  NAME          OS     KEY       STATE   ADDRESS  MAY USE THIS COMPUTER\n"
      "  lap (Laptop)  linux  SHA256:k  online  -        mouse\n"
      "On this desk, not paired with this computer (shown only; pair with `korvane pair` to use "
      "one):\n"
      "  attic (macos, key SHA256:u), paired with lap, den\n"
      "\n"
      "Problems, newest first:\n"
      "  - first\n"
      "    second\n"
      "  - tab here [0m\n"
      "\n"
      "Log: /home/u/.local/state/korvane/korvaned.log\n";
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail) << text;
}

TEST(RenderStatus, PointerLines) {
  kr_api::PointerSent sent;
  sent.to = "lap";
  sent.per_second = 250;
  sent.gap = kr_api::Spread{4000, 8200};
  sent.wait = kr_api::Spread{42, 90};
  sent.round_trip = kr_api::Spread{189, 400};
  sent.total_us = 19900;
  sent.pace = kr_api::Pace::uneven;
  kr_api::PointerTaken taken;
  taken.from = "den";
  taken.wait = kr_api::Spread{95, 9950};
  Status s = base();
  s.latency.game = true;
  s.latency.pointer = sent;
  s.latency.pointer_here = taken;
  const std::string text = korvane::render::status(s);
  EXPECT_EQ(lines_of(text, "Game mode: ") + lines_of(text, "Pointer: "),
            "Game mode: on; the pointer leaves up to 1000 times a second, and another computer's "
            "sound plays from a buffer of 20 ms\n"
            "Pointer: to lap, 250 reports a second while the mouse moves (one every 4.0 ms, 99 "
            "in 100 within 8.2 ms); up to 250 a second, as round trips to it were uneven lately; "
            "motion waits 0.04 ms here, 0.09 ms on the way (half a round trip of 0.2 ms); lap "
            "does not say how long it waits there: about 20 ms to lap's system, before its "
            "programs and its screen\n"
            "Pointer: from den; each reaches this system 0.1 ms after it arrives (99 in 100 "
            "within 10 ms)\n");

  struct Case {
    std::function<void(kr_api::PointerSent&)> set;
    std::string line;
  } cases[] = {
      {[](kr_api::PointerSent& p) { p.wait.reset(); },
       "Pointer: to lap; the mouse has not moved in the last seconds\n"},
      {[](kr_api::PointerSent& p) {
         p.slower_there = true;
         p.per_second.reset();
         p.round_trip = kr_api::Spread{19900, 0};
         p.there = kr_api::Spread{300, 0};
         p.total_us.reset();
       },
       "Pointer: to lap, not game mode's 1000: lap's korvane is older and takes no more; motion "
       "waits 0.04 ms here, 10 ms on the way (half a round trip of 20 ms), 0.3 ms there\n"},
      {[](kr_api::PointerSent& p) {
         p.pace = kr_api::Pace::target_battery;
         p.gap.reset();
         p.round_trip.reset();
         p.total_us.reset();
       },
       "Pointer: to lap; up to 250 a second, as lap runs on battery; motion waits 0.04 ms here; "
       "lap does not say how long it waits there\n"},
      {[](kr_api::PointerSent& p) {
         p.pace = kr_api::Pace::game;
         p.gap.reset();
         p.round_trip.reset();
         p.total_us.reset();
       },
       "Pointer: to lap; motion waits 0.04 ms here; lap does not say how long it waits there\n"},
  };
  for (auto& c : cases) {
    Status one = base();
    kr_api::PointerSent p = sent;
    c.set(p);
    one.latency.pointer = p;
    EXPECT_EQ(lines_of(korvane::render::status(one), "Pointer: "), c.line);
  }
}

TEST(RenderStatus, ClipboardAndSound) {
  struct Case {
    std::function<void(Status&)> set;
    std::string lines;  // the Clipboard, Sound, Sound delay, Sound capture and headset lines
  } cases[] = {
      {[](Status& s) {
         s.clipboard.follow = false;
         s.audio.listen.bluetooth = true;
         s.audio.listen.seat = "den";
       },
       "Clipboard: stays on each computer; `[clipboard] follow = true` in korvaned.toml, or the "
       "app's Settings, shares it\n"
       "Sound: does not cross: the Bluetooth headset moves to the computer in use\n"},
      {[](Status& s) {
         s.clipboard.problem = "no\x07 owner";
         s.audio.listen.own = true;
       },
       "Clipboard: cannot follow the keyboard: no  owner\n"
       "Sound: stays on each computer (the desk listens on each one's own)\n"},
      {[](Status& s) {
         s.audio.listen.seat = "den";
         s.audio.now = AudioNow::Playing{"lap", true, std::nullopt};
         s.bluetooth = "WH-1000";
       },
       "Clipboard: follows the keyboard\n"
       "Sound: lap's sound plays here; the headset's microphone goes there (the desk listens on "
       "den)\n"
       "Bluetooth headset: WH-1000\n"},
      {[](Status& s) {
         s.audio.now = AudioNow::Sending{"lap", true, std::nullopt};
       },
       "Clipboard: follows the keyboard\n"
       "Sound: plays on lap; its microphone is \"Korvane Microphone\" here\n"},
      {[](Status& s) {
         s.audio.now = AudioNow::Sending{"lap", false, "muted"};
       },
       "Clipboard: follows the keyboard\nSound: plays on lap; no microphone: muted\n"},
      {[](Status& s) { s.audio.now = AudioNow::Asking{"lap"}; },
       "Clipboard: follows the keyboard\nSound: asking lap for its sound\n"},
      {[](Status& s) { s.audio.now = AudioNow::Local{"lap"}; },
       "Clipboard: follows the keyboard\nSound: the headset is on lap, which plays its own\n"},
      {[](Status& s) { s.audio.now = AudioNow::Elsewhere{"lap"}; },
       "Clipboard: follows the keyboard\nSound: goes from the computer in use to lap, where the "
       "desk listens\n"},
      {[](Status& s) {
         s.audio.now = AudioNow::NotThere{"lap", "no card"};
       },
       "Clipboard: follows the keyboard\nSound: lap sends none: no card\n"},
      {[](Status& s) { s.audio.now = AudioNow::Failed{"busy"}; },
       "Clipboard: follows the keyboard\nSound: did not work: busy\n"},
      {[](Status& s) {
         kr_api::SoundDelay d;
         d.from = "lap";
         d.depth_ms = 40;
         d.wanted_ms = 20;
         s.latency.sound = d;
         s.latency.sound_sent = kr_api::SoundSent{"lap", std::nullopt};
       },
       "Clipboard: follows the keyboard\nSound: follows the keyboard; nothing crosses now\n"
       "Sound delay: nothing of lap's sound has played yet\n"
       "Sound capture: this system hands it over in its sound card's own pieces before it "
       "leaves for lap\n"},
      {[](Status& s) {
         kr_api::SoundDelay d;
         d.from = "lap";
         d.capture_us = 1500;
         d.link_us = 300;
         d.buffer_us = 20000;
         d.total_us = 30000;
         d.depth_ms = 40;
         d.wanted_ms = 20;
         d.frames = 1000;
         d.dry = 2;
         d.dropped = 3;
         s.latency.sound = d;
         s.latency.sound_sent = kr_api::SoundSent{"lap", 10};
       },
       "Clipboard: follows the keyboard\nSound: follows the keyboard; nothing crosses now\n"
       "Sound delay: about 30 ms: 1.5 in lap's capture, 0.3 on the way, 20 in the buffer here, "
       "this system's output, which it does not tell; the buffer is 40 ms deep, not 20, because "
       "frames come up to ? ms late; ran dry 2 times and dropped 3 of 1000 frames; the headset's "
       "own radio and speakers come after\n"
       "Sound capture: this system hands it over in pieces of 10 ms, as korvane asked, before it "
       "leaves for lap\n"},
      {[](Status& s) {
         kr_api::SoundDelay d;
         d.from = "lap";
         d.output_us = 5000;
         d.total_us = 5000;
         d.depth_ms = 40;
         d.wanted_ms = 20;
         d.settling = true;
         s.latency.sound = d;
       },
       "Clipboard: follows the keyboard\nSound: follows the keyboard; nothing crosses now\n"
       "Sound delay: about 5.0 ms: 5.0 in this system's output; the buffer is 40 ms deep, coming "
       "down to 20 while the link stays steady; ran dry 0 times and dropped 0 of 0 frames; the "
       "headset's own radio and speakers come after\n"},
      {[](Status& s) {
         kr_api::SoundDelay d;
         d.from = "lap";
         d.total_us = 5000;
         d.late_us = 12000;
         d.depth_ms = 20;
         d.wanted_ms = 10;
         s.latency.sound = d;
       },
       "Clipboard: follows the keyboard\nSound: follows the keyboard; nothing crosses now\n"
       "Sound delay: about 5.0 ms: this system's output, which it does not tell; the buffer is "
       "20 ms deep, not 10, because frames come up to 12 ms late; ran dry 0 times and dropped 0 "
       "of 0 frames; the headset's own radio and speakers come after\n"},
  };
  for (auto& c : cases) {
    Status s = base();
    c.set(s);
    const std::string text = korvane::render::status(s);
    EXPECT_EQ(lines_of(text, "Clipboard: ") + lines_of(text, "Sound") +
                  lines_of(text, "Bluetooth headset: "),
              c.lines)
        << text;
  }
}
