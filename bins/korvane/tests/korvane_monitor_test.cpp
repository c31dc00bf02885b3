// The monitor configuration and monitor input commands as korvane processes on simulated
// monitors: what they print, the exit status, what config.toml holds afterwards (as Python's
// tomllib reads it), and every frame the monitors' buses got.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_ddc/config/config.hpp"
#include "kr_ddc/session.hpp"
#include "kr_test/probe_text.hpp"
#include "kr_test/process.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/sim_korvane.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Writes = std::vector<std::pair<int, std::uint8_t>>;

constexpr int kDeskBus = 20;
constexpr const char* kDeskCaps = "(prot(monitor)type(lcd)model(Desk27)vcp(60(0f 10 11 12)))";
const std::string kHint =
    "\nRun `korvane probe` to see what is attached, and name one with --monitor <key>.";

// The desk's monitor: "Desk 27" by ABC, key ABC:0042:7, showing DisplayPort-1, refusing to be
// switched to DisplayPort-2 (16).
kr_sys::sim::SimMonitorScript desk() {
  kr_sys::sim::SimMonitorScript s;
  s.edid = kr_test::named_edid_block(0x42, 7, "Desk 27");
  s.vcp[0x60] = {15, 27};
  s.capabilities = kDeskCaps;
  s.refused_values = {16};
  return s;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class MonitorCommands : public ::testing::Test {
 protected:
  // Runs korvane with config.toml in the test's folder.
  korvane_test::Ran run(const std::vector<std::string>& args) {
    return sim_.run(args, {"KORVANE_CONFIG=" + config_.string(), "HOME=" + home_.path().string()});
  }
  void put(const std::optional<std::string>& text) {
    fs::remove(config_);
    if (text) kr_test::write_file(config_, *text);
  }
  // The file as Python's tomllib reads it, as JSON in the file's order; "none" without a file.
  std::string as_python() const {
    if (!fs::exists(config_)) return "none";
    int rc = 0;
    auto out = korvaned_test::run_capture(
        "/usr/bin/python3 -c 'import json, sys, tomllib\n"
        "print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' " +
            config_.string(),
        rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  // `text` with $CONFIG and $MACHINE filled in.
  std::string fill(const std::string& text) const {
    return replaced(replaced(text, "$CONFIG", config_.string()), "$MACHINE",
                    kr_ddc::config::machine_name());
  }

  kr_test::SimKorvane sim_{SIM_KORVANE_PATH};
  kr_test::TempDir home_{"kr-monitor-home"};
  fs::path config_ = home_.path() / "config.toml";
};

// One suite per kind of case, so that they run side by side.
using MonitorConfigEdits = MonitorCommands;
using MonitorInputWrites = MonitorCommands;
using MonitorMeasurePull = MonitorCommands;
using MonitorChoice = MonitorCommands;

// The file's head, as tomllib gives it, before the monitors.
const std::string kHead = "{\"version\": 1, \"machine\": \"m\", \"monitors\": [";
const std::string kDesk =
    "{\"key\": \"ABC:0042:7\", \"key_source\": \"Edid\", \"label\": \"Desk 27 (ABC)\"";
const std::string kDeskToml =
    "version = 1\nmachine = \"m\"\n\n[[monitors]]\nkey = \"ABC:0042:7\"\nkey_source = "
    "\"Edid\"\nlabel = \"Desk 27 (ABC)\"\n";

struct EditCase {
  const char* what;
  std::optional<std::string> before;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::string after;  // as tomllib reads it; empty: the file is as it was
};

TEST_F(MonitorConfigEdits, SayWhatTheyRecordedAndSaveIt) {
  sim_.monitor(kDeskBus, desk());
  const std::string saved = "saved to $CONFIG\n";
  const EditCase cases[] = {
      {"own input, no file yet",
       std::nullopt,
       {"config", "own-input", "15"},
       "Desk 27 (ABC): this machine is on input 15\n" + saved,
       "",
       0,
       "{\"version\": 1, \"machine\": \"$MACHINE\", \"monitors\": [" + kDesk +
           ", \"own_input\": 15}]}\n"},
      {"own input confirms what was not",
       kDeskToml + "own_input = 3\nown_confirmed = false\n",
       {"config", "own-input", "15"},
       "Desk 27 (ABC): this machine is on input 15\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"own_input\": 15}]}\n"},
      {"peer of another case updates the stored one and confirms it",
       kDeskToml + "\n[[monitors.peers]]\nname = \"alice\"\ninput = 3\nconfirmed = false\n",
       {"config", "peer", "Alice", "17"},
       "Desk 27 (ABC): peer Alice is on input 17\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"peers\": [{\"name\": \"alice\", \"input\": 17}]}]}\n"},
      {"peers in byte order",
       kDeskToml + "\n[[monitors.peers]]\nname = \"b\"\ninput = 1\n\n[[monitors.peers]]\nname = "
                   "\"a\"\ninput = 2\n",
       {"config", "peer", "B2", "3"},
       "Desk 27 (ABC): peer B2 is on input 3\n" + saved,
       "",
       0,
       kHead + kDesk +
           ", \"peers\": [{\"name\": \"B2\", \"input\": 3}, {\"name\": \"a\", \"input\": 2}, "
           "{\"name\": \"b\", \"input\": 1}]}]}\n"},
      {"verified twice is recorded once",
       kDeskToml + "verified_inputs = [17]\n",
       {"config", "verified", "17"},
       "Desk 27 (ABC): HDMI-1 (17/0x11) recorded as confirmed working\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"verified_inputs\": [17]}]}\n"},
      {"verified keeps the list ascending",
       kDeskToml + "verified_inputs = [17]\n",
       {"config", "verified", "15"},
       "Desk 27 (ABC): DisplayPort-1 (15/0x0f) recorded as confirmed working\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"verified_inputs\": [15, 17]}]}\n"},
      {"unverify",
       kDeskToml + "verified_inputs = [15, 17]\n",
       {"config", "unverify", "15"},
       "Desk 27 (ABC): DisplayPort-1 (15/0x0f) no longer recorded as verified\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"verified_inputs\": [17]}]}\n"},
      {"unverify of a value not recorded refuses and writes nothing",
       "# mine\n" + kDeskToml + "verified_inputs = [17]\n",
       {"config", "unverify", "16"},
       "",
       "Error: DisplayPort-2 (16/0x10) was not recorded as verified on Desk 27 (ABC)\n",
       1,
       ""},
      {"forget a peer where there are none",
       std::nullopt,
       {"config", "forget-peer", "laptop"},
       "",
       "Error: no peer named laptop on Desk 27 (ABC). Known: none\n",
       1,
       ""},
      {"forget a peer that is not there",
       kDeskToml + "\n[[monitors.peers]]\nname = \"Laptop\"\ninput = 17\n\n[[monitors.peers]]\n"
                   "name = \"desk\"\ninput = 18\n",
       {"config", "forget-peer", "tv"},
       "",
       "Error: no peer named tv on Desk 27 (ABC). Known: Laptop, desk\n",
       1,
       ""},
      {"forget a peer, ASCII case ignored",
       kDeskToml + "\n[[monitors.peers]]\nname = \"Laptop\"\ninput = 17\n\n[[monitors.peers]]\n"
                   "name = \"desk\"\ninput = 18\n",
       {"config", "forget-peer", "LAPTOP"},
       "Desk 27 (ABC): forgot peer LAPTOP\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"peers\": [{\"name\": \"desk\", \"input\": 18}]}]}\n"},
      {"a key of another case is rewritten with the display's label",
       "version = 1\nmachine = \"m\"\n[[monitors]]\nkey = \"abc:0042:7\"\nkey_source = "
       "\"Edid\"\nlabel = \"Old\"\n",
       {"config", "can-pull", "true"},
       "Desk 27 (ABC): can reclaim the monitor itself\n" + saved,
       "",
       0,
       kHead + kDesk + ", \"can_pull\": true}]}\n"},
      {"the same maker and serial under another product code is the same monitor",
       "version = 1\nmachine = \"m\"\n[[monitors]]\nkey = \"ABC:1234:7\"\nkey_source = "
       "\"Edid\"\nlabel = \"Old\"\n",
       {"config", "can-pull", "false"},
       "Desk 27 (ABC): recorded that this machine cannot take the monitor back.\n`korvane take` "
       "will now refuse and say so.\n" +
           saved,
       "",
       0,
       kHead + kDesk + ", \"can_pull\": false}]}\n"},
      {"settings filed under the capabilities' fingerprint stay there",
       "version = 1\nmachine = \"m\"\n[[monitors]]\nkey = \"caps:" +
           kr_ddc::capabilities_fingerprint(kDeskCaps) +
           "\"\nkey_source = \"CapabilitiesFingerprint\"\nlabel = \"Old\"\n",
       {"config", "own-input", "15"},
       "Desk 27 (ABC): this machine is on input 15\n" + saved,
       "",
       0,
       kHead + "{\"key\": \"caps:" + kr_ddc::capabilities_fingerprint(kDeskCaps) +
           "\", \"key_source\": \"CapabilitiesFingerprint\", \"label\": \"Desk 27 (ABC)\", "
           "\"own_input\": 15}]}\n"},
      {"a file from a newer korvane is refused and left as it is",
       "version = 2\nmachine = \"m\"\n",
       {"config", "peer", "tv", "3"},
       "",
       "Error: config at $CONFIG is version 2, but this build understands only up to 1. Upgrade "
       "korvane rather than letting it misread the file.\n",
       1,
       ""},
  };
  for (const auto& c : cases) {
    put(c.before);
    const auto ran = run(c.args);
    EXPECT_EQ(ran.out, fill(c.out)) << c.what;
    EXPECT_EQ(ran.err, fill(c.err)) << c.what;
    EXPECT_EQ(ran.status, c.status) << c.what;
    if (c.after.empty()) {
      EXPECT_EQ(fs::exists(config_), c.before.has_value()) << c.what;
      if (c.before) {
        EXPECT_EQ(kr_test::read_file(config_), *c.before) << c.what;
      }
    } else {
      EXPECT_EQ(as_python(), fill(c.after)) << c.what;
    }
    EXPECT_EQ(sim_.input_writes(), Writes{}) << c.what;
  }
}

TEST_F(MonitorConfigEdits, PathAndShow) {
  auto ran = run({"config", "path"});
  EXPECT_EQ(ran.out, config_.string() + "\n");
  EXPECT_EQ(ran.status, 0);
  ran = run({"config", "show"});
  EXPECT_EQ(ran.out, "No config yet at " + config_.string() +
                         "\nIt is created the first time you record something.\n");
  EXPECT_EQ(ran.status, 0);
  EXPECT_FALSE(fs::exists(config_));
  // The file as it is, however it is laid out.
  put("# by hand\nversion = 1\nmachine = 'm'\nmonitors = []");
  ran = run({"config", "show"});
  EXPECT_EQ(ran.out, "# by hand\nversion = 1\nmachine = 'm'\nmonitors = []");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
}

TEST_F(MonitorConfigEdits, AFileThatCannotBeLookedAtIsNeverTakenForNone) {
  sim_.monitor(kDeskBus, desk());
  // A link to itself: there, but it cannot be opened.
  fs::create_symlink(config_.filename(), config_);
  auto ran = run({"config", "own-input", "15"});
  EXPECT_EQ(ran.err, "Error: reading config at " + config_.string() +
                         "\n\nCaused by:\n    Too many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(fs::is_symlink(config_));
  ran = run({"config", "show"});
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("Too many levels of symbolic links"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.status, 1);
}

struct InputCase {
  const char* what;
  std::optional<std::string> config;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  Writes writes;
};

const std::string kUnverified = "UNVERIFIED - if nothing happens, this is the value to suspect";
const std::string kPeers =
    "\n[[monitors.peers]]\nname = \"Laptop\"\ninput = 17\n\n[[monitors.peers]]\nname = "
    "\"desk\"\ninput = 18\n";

TEST_F(MonitorInputWrites, OnlyWhenTheyMayAndSaySo) {
  sim_.monitor(kDeskBus, desk());
  const std::string own = kDeskToml + "own_input = 15\nverified_inputs = [18]\n";
  const std::string accepted = "write accepted (this is not proof the monitor obeyed)\n";
  const InputCase cases[] = {
      {"give, ASCII case ignored, dry run",
       own + kPeers,
       {"give", "laptop", "--dry-run"},
       "hand monitor to Laptop by writing input 17 (Laptop) (" + kUnverified +
           ")\ndry run: would write value 17 to VCP 0x60; nothing was sent\n",
       "",
       0,
       {}},
      {"give to a verified value",
       own + kPeers,
       {"give", "desk"},
       "hand monitor to desk by writing input 18 (desk) (verified)\n" + accepted,
       "",
       0,
       {{kDeskBus, 18}}},
      {"give to an unknown peer",
       own + kPeers,
       {"give", "lapto"},
       "",
       "Error: unknown peer \"lapto\" for Desk 27 (ABC). Configured peers: Laptop, desk\n",
       1,
       {}},
      {"two peers on one value: the first names it",
       own + "\n[[monitors.peers]]\nname = \"desk\"\ninput = 17\n\n[[monitors.peers]]\nname = "
             "\"laptop\"\ninput = 17\n",
       {"give", "laptop", "--dry-run"},
       "hand monitor to laptop by writing input 17 (desk) (" + kUnverified +
           ")\ndry run: would write value 17 to VCP 0x60; nothing was sent\n",
       "",
       0,
       {}},
      {"give to a peer on this machine's input",
       kDeskToml + "own_input = 17\n" + kPeers,
       {"give", "Laptop"},
       "",
       "Error: peer \"Laptop\" is recorded on input 17, the same input as this machine.\nOne of "
       "the two is wrong. Correct it with one of:\n    korvane config own-input <code>\n    "
       "korvane config peer Laptop <code>\nRun `korvane probe` to see which values are "
       "plausible.\n",
       1,
       {}},
      {"give without peers",
       own,
       {"give", "tv"},
       "",
       "Error: no peers are configured for Desk 27 (ABC). Add one with:\n    korvane config peer "
       "tv <code>\nRun `korvane probe` to see which values are plausible.\n",
       1,
       {}},
      {"give without a config for the display",
       std::nullopt,
       {"give", "tv", "--dry-run"},
       "",
       "Error: no configuration for Desk 27 (ABC) (key ABC:0042:7). Set it up with:\n    korvane "
       "config own-input <code>\n    korvane config peer <name> <code>\nRun `korvane probe` to "
       "see which values are plausible.\n",
       1,
       {}},
      {"take",
       own,
       {"take"},
       "hand monitor to this machine by writing input 15 (this machine) (" + kUnverified + ")\n" +
           accepted,
       "",
       0,
       {{kDeskBus, 15}}},
      {"take when it cannot pull",
       own + "can_pull = false\n",
       {"take", "--dry-run"},
       "",
       "Error: Desk 27 (ABC) is recorded as not coming back when this machine asks for it, so "
       "nothing was written. From whichever machine has the monitor, run `korvane give <this "
       "machine>`, or press the monitor's own input button.\nA wrong value for this machine's "
       "input looks the same. To measure again:\n    korvane measure-pull <peer>\n",
       1,
       {}},
      {"take without its own input",
       kDeskToml + kPeers,
       {"take"},
       "",
       "Error: this machine's own input on Desk 27 (ABC) is not known yet. Record it with:\n    "
       "korvane config own-input <code>\nRun `korvane probe` to see which values are "
       "plausible.\n",
       1,
       {}},
      {"set-input without --yes",
       std::nullopt,
       {"set-input", "15"},
       "",
       "Error: this writes DisplayPort-1 (15/0x0f) to Desk 27 (ABC) and will change what the "
       "monitor shows.\nRe-run with --yes once you are ready.\n",
       1,
       {}},
      {"set-input",
       std::nullopt,
       {"set-input", "15", "--yes"},
       "Desk 27 (ABC): wrote DisplayPort-1 (15/0x0f) (write accepted; not proof the monitor "
       "obeyed)\n",
       "",
       0,
       {{kDeskBus, 15}}},
      {"set-input the monitor refuses",
       std::nullopt,
       {"set-input", "16", "--yes"},
       "",
       "Error: writing input DisplayPort-2 (16/0x10) to VCP 0x60\n\nCaused by:\n    the display "
       "did not take the request\n",
       1,
       {{kDeskBus, 16}}},
      {"measure-pull without --yes",
       own + kPeers,
       {"measure-pull", "laptop"},
       "",
       "Error: this test is disruptive. It will:\n  1. hand Desk 27 (ABC) to laptop (write "
       "HDMI-1 (17/0x11))\n  2. wait, then try to take it back (write DisplayPort-1 "
       "(15/0x0f))\nIf step 2 does nothing, press the monitor's own input button to get\nthe "
       "picture back.\nRe-run with --yes when ready.\n",
       1,
       {}},
      {"measure-pull without its own input",
       kDeskToml + kPeers,
       {"measure-pull", "laptop"},
       "",
       "Error: this machine's own input is not recorded, so there would be no way back.\nSet it "
       "first with:\n    korvane config own-input <code>\n",
       1,
       {}},
  };
  for (const auto& c : cases) {
    put(c.config);
    const auto ran = run(c.args);
    EXPECT_EQ(ran.out, fill(c.out)) << c.what;
    EXPECT_EQ(ran.err, fill(c.err)) << c.what;
    EXPECT_EQ(ran.status, c.status) << c.what;
    EXPECT_EQ(sim_.input_writes(), c.writes) << c.what;
    // The input commands record nothing.
    if (c.config) {
      EXPECT_EQ(kr_test::read_file(config_), *c.config) << c.what;
    }
  }
}

// The one case that waits out measure-pull's pause: the monitor goes, and the write that would
// bring it back fails; the guidance follows all the same.
TEST_F(MonitorMeasurePull, WhoseReclaimFailsStillGuidesAndSucceeds) {
  sim_.monitor(kDeskBus, desk());
  put(kDeskToml + "own_input = 16\n" + kPeers);
  const auto ran = run({"measure-pull", "laptop", "--yes"});
  EXPECT_EQ(ran.out,
            "handing Desk 27 (ABC) to laptop...\n"
            "attempting to reclaim it...\n"
            "reclaim write failed: writing input DisplayPort-2 (16/0x10) to VCP 0x60: the display "
            "did not take the request\n"
            "\n"
            "korvane does not yet read back what the monitor did, so it will not guess.\n"
            "Record what you saw:\n"
            "\n"
            "  it left for laptop, then came back:\n"
            "      korvane config can-pull true\n"
            "      korvane config verified 17\n"
            "      korvane config verified 16\n"
            "\n"
            "  it left for laptop but did NOT come back:\n"
            "    A wrong value for this machine's input looks the same, so first make\n"
            "    sure 16 is right; `korvane probe` lists others to try. Then:\n"
            "      korvane config can-pull false\n"
            "      korvane config verified 17\n"
            "\n"
            "  it never left at all:\n"
            "      the value 17 is wrong for laptop; try another from `korvane probe`\n"
            "\n"
            "(monitor key: ABC:0042:7)\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(sim_.input_writes(), (Writes{{kDeskBus, 17}, {kDeskBus, 16}}));
}

TEST_F(MonitorChoice, AnOpenOneNamesTheCandidatesAndHowToPickOne) {
  sim_.monitor(kDeskBus, desk());
  // A display that sends terminal escapes in its names, and one without any identity.
  kr_sys::sim::SimMonitorScript escapes;
  escapes.edid = kr_test::named_edid_block(0x43, 7, "Ev\x1bil",
                                           "S\x1b"
                                           "9");
  escapes.vcp[0x60] = {17, 27};
  sim_.monitor(21, escapes);
  kr_sys::sim::SimMonitorScript unknown;
  unknown.edid.assign(128, 0x11);
  sim_.monitor(22, unknown);

  const std::string three =
      "Error: 3 displays match:\n  ABC:0042:7  Desk 27 (ABC)\n  ABC:0043:S\x1b"
      "9  Ev il (ABC)\n"
      "  no-key  card0-DP-22 (i2c-22) (name from backend, no EDID)" +
      kHint + "\n";
  const std::string kUnidentified =
      "Error: cannot identify card0-DP-22 (i2c-22) (name from backend, no EDID) well enough to "
      "store config against it: the backend exposed no panel identity and the display returned "
      "no capabilities string. Run `korvane probe` for the details.\n";
  const InputCase cases[] = {
      {"an edit without --monitor", std::nullopt, {"config", "own-input", "15"}, "", three, 1, {}},
      {"a write without --monitor", std::nullopt, {"set-input", "15", "--yes"}, "", three, 1, {}},
      {"a --monitor that matches nothing",
       std::nullopt,
       {"give", "tv", "--monitor", "zz\"z"},
       "",
       "Error: no display that answers over DDC/CI now matches \"zz\\\"z\"" + kHint + "\n",
       1,
       {}},
      {"a --monitor that matches two",
       std::nullopt,
       {"take", "--monitor", "abc:004"},
       "",
       "Error: 2 displays match:\n  ABC:0042:7  Desk 27 (ABC)\n  ABC:0043:S\x1b"
       "9  Ev il (ABC)" +
           kHint + "\n",
       1,
       {}},
      {"an edit on a display without identity",
       std::nullopt,
       {"config", "own-input", "15", "--monitor", "DP-22"},
       "",
       kUnidentified,
       1,
       {}},
      {"measure-pull on a display without identity",
       std::nullopt,
       {"measure-pull", "tv", "--yes", "--monitor", "DP-22"},
       "",
       kUnidentified,
       1,
       {}},
      {"a --monitor that names one",
       std::nullopt,
       {"set-input", "15", "--yes", "--monitor", "ev"},
       "Ev il (ABC): wrote DisplayPort-1 (15/0x0f) (write accepted; not proof the monitor "
       "obeyed)\n",
       "",
       0,
       {{21, 15}}},
  };
  for (const auto& c : cases) {
    put(c.config);
    const auto ran = run(c.args);
    EXPECT_EQ(ran.out, c.out) << c.what;
    EXPECT_EQ(ran.err, c.err) << c.what;
    EXPECT_EQ(ran.status, c.status) << c.what;
    EXPECT_EQ(sim_.input_writes(), c.writes) << c.what;
    EXPECT_FALSE(fs::exists(config_)) << c.what;
  }

  // Printed clean, stored as the display gave it.
  const auto ran = run({"config", "own-input", "15", "--monitor", "Ev"});
  EXPECT_EQ(ran.out, fill("Ev il (ABC): this machine is on input 15\nsaved to $CONFIG\n"));
  EXPECT_EQ(as_python(), fill("{\"version\": 1, \"machine\": \"$MACHINE\", \"monitors\": "
                              "[{\"key\": \"ABC:0043:S\\u001b9\", \"key_source\": \"Edid\", "
                              "\"label\": \"Ev\\u001bil (ABC)\", \"own_input\": 15}]}\n"));
}

// This machine has no /dev/i2c-*: the commands that need a display fail with the diagnosis
// alone, and nothing is recorded.
using MonitorReports = MonitorCommands;

// The read-only commands as processes: what they print of a display, with its stored settings,
// and that they only ever read from it (no Set VCP frame on its bus).
TEST_F(MonitorReports, ProbeAndCapsOnlyRead) {
  kr_sys::sim::SimMonitorScript shown = desk();
  shown.capabilities = "(prot(monitor)model(Desk\x1b[2J27)vcp(60(0f 10 11 12)))";
  sim_.monitor(kDeskBus, shown);
  // What the file holds of the display comes first among the input candidates.
  put(kDeskToml + "own_input = 15\nverified_inputs = [17]\n");

  const auto caps = run({"caps"});
  EXPECT_EQ(caps.status, 0) << caps.err;
  EXPECT_EQ(caps.err, "");
  EXPECT_EQ(caps.out,
            "=== Desk 27 (ABC) ===\n(prot(monitor)model(Desk [2J27)vcp(60(0f 10 11 12)))\n\n");

  const auto probe = run({"probe"});
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.err, "");
  EXPECT_EQ(probe.out,
            "korvane probe - read-only, nothing was written to any display\n"
            "\n"
            "[1] Desk 27 (ABC)\n"
            "  backend        i2c-dev (handle card0-DP-20 (i2c-20))\n"
            "  config key     ABC:0042:7  (panel identity)\n"
            "  edid           present  |  identity: backend supplied identity\n"
            "  capabilities   52 bytes\n"
            "\n"
            "  DDC read trust\n"
            "    0x10 luminance      no reply (the display refused VCP 0x10 (result 1))\n"
            "    0x12 contrast       no reply (the display refused VCP 0x12 (result 1))\n"
            "    0x62 audio volume   no reply (the display refused VCP 0x62 (result 1))\n"
            "    0x60 input source   value 15     max 27\n"
            "    verdict: too few replies to judge; treat reads as unreliable\n"
            "\n"
            "  input candidates (best-believed first)\n"
            "    0x11 (17 ) HDMI-1           verified\n"
            "    0x0f (15 ) DisplayPort-1    declared\n"
            "    0x10 (16 ) DisplayPort-2    declared\n"
            "    0x12 (18 ) HDMI-2           declared\n" +
                kr_test::standard_inputs_without({"0x0f", "0x10", "0x11", "0x12"}) +
                "\n"
                "  current input  undeterminable - reads are not trustworthy on this link\n"
                "\n");
  for (const auto& f : sim_.frames()) {
    const bool set_vcp = !f.read && f.data.size() >= 3 && f.data[2] == 0x03;
    EXPECT_FALSE(set_vcp) << "a Set VCP frame on bus " << f.bus;
  }
  EXPECT_EQ(sim_.input_writes(), Writes{});
}

TEST(MonitorChoiceHere, WithoutDisplaysTheCommandsFailWithTheDiagnosis) {
  kr_test::TempDir home("kr-monitor-home");
  const auto config = home.path() / "config.toml";
  std::string report = kr_ddc::display_report();
  ASSERT_TRUE(report.ends_with("\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set-input", "15", "--yes"},
        std::vector<std::string>{"config", "own-input", "15"}}) {
    const auto ran = korvane_test::run_korvane(
        args, {"KORVANE_CONFIG=" + config.string(), "HOME=" + home.path().string()});
    EXPECT_EQ(ran.err, "Error: " + report) << args[0];
    EXPECT_EQ(ran.out, "") << args[0];
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_FALSE(fs::exists(config)) << args[0];
  }
}

}  // namespace
}  // namespace korvane
