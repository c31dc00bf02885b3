// `korvane probe` and the display list on simulated monitors: what each display answers, how
// far its reads are believed, which input values might select an input, and that nothing is
// ever written to a display; the diagnosis when no display answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kr_test/probe_text.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/sim_displays.hpp"
#include "kr_test/test_user.hpp"
#include "probe/probe.hpp"

namespace korvane::probe {
namespace {

using kr_ddc::config::MonitorConfig;
using kr_ddc::session::SessionFixture;
using kr_sys::sim::DdcBehaviour;
using kr_sys::sim::SimMonitorScript;
using kr_test::kNoneVerified;
using kr_test::kStandardInputs;
using kr_test::standard_inputs_without;

SimMonitorScript reads(std::map<std::uint8_t, SimMonitorScript::Feature> vcp,
                       std::string caps = {}) {
  SimMonitorScript s;
  s.vcp = std::move(vcp);
  s.capabilities = std::move(caps);
  return s;
}

SimMonitorScript dead_monitor() {
  SimMonitorScript s;
  s.behaviour = DdcBehaviour::Nak;
  return s;
}

// An EDID of maker ABC whose product-name descriptor holds `model`. Keys of one maker and
// serial name one monitor, so each display here gets a serial of its own.
std::string edid_named(std::uint8_t product_low, std::uint8_t serial, std::string_view model) {
  auto e = kr_test::edid_block(product_low, serial);
  const std::uint8_t descriptor[] = {0x00, 0x00, 0x00, 0xFC, 0x00};
  std::copy(std::begin(descriptor), std::end(descriptor), e.begin() + 54);
  for (std::size_t i = 0; i < 13; ++i) {
    e[59 + i] = i < model.size() ? static_cast<std::uint8_t>(model[i]) : 0x0A;
  }
  return std::string(e.begin(), e.end());
}

class ProbeReport : public SessionFixture {
 protected:
  void set_edid(int connector, const std::string& edid) {
    kr_test::write_file(sys_.drm() / ("card0-DP-" + std::to_string(connector)) / "edid", edid);
  }
  // The DDC/CI opcodes of every request the monitor on `bus` got, in order.
  std::vector<std::uint8_t> opcodes(int bus) {
    std::vector<std::uint8_t> out;
    for (const auto& t : monitors_.at(bus)->transfers()) {
      if (t.address == 0x37 && !t.read && t.data.size() > 2) out.push_back(t.data[2]);
    }
    return out;
  }
  // Nothing but reads of VCP features (0x01) and of the capabilities string (0xF3).
  void expect_only_reads() {
    for (const auto& [bus, monitor] : monitors_) {
      for (auto op : opcodes(bus)) EXPECT_TRUE(op == 0x01 || op == 0xF3) << bus << ": " << +op;
    }
  }
  std::size_t requests(int bus, std::vector<std::uint8_t> payload) {
    std::size_t n = 0;
    for (const auto& t : monitors_.at(bus)->transfers()) {
      if (t.address == 0x37 && !t.read && t.data.size() == payload.size() + 3 &&
          std::equal(payload.begin(), payload.end(), t.data.begin() + 2)) {
        ++n;
      }
    }
    return n;
  }
  kr_ddc::session::Platform with_devices() {
    auto p = platform();
    p.dev_root = dev_.path();
    return p;
  }
  kr_test::TempDir dev_{"kr-dev"};
};

TEST_F(ProbeReport, EachDisplayItsReadsItsInputCandidatesAndItsInput) {
  // Terminal escapes in the model a display declares print as spaces.
  const std::string caps = "(prot(monitor)model(X\x1b[2J\xc2\x9bY)vcp(10 12 60(11 12)))";
  const std::string fingerprinted = "(prot(monitor))";
  displays({reads({{0x10, {50, 100}}, {0x12, {70, 100}}, {0x60, {0x0F, 18}}}, caps), dead_monitor(),
            reads({{0x10, {50, 100}}, {0x60, {0x0F, 18}}}, fingerprinted)});
  // EDID bytes that name nobody: the label is the backend's name.
  set_edid(2, std::string(128, '\x22'));
  set_edid(3, std::string(128, '\x22'));

  EXPECT_EQ(probe_text(platform(), {}),
            "korvane probe - read-only, nothing was written to any display\n"
            "\n"
            "[1] unnamed ABC display\n"
            "  backend        i2c-dev (handle card0-DP-1 (i2c-20))\n"
            "  declared model X [2J Y  <- from the capabilities string, often a codename\n"
            "  config key     ABC:0040:7  (panel identity)\n"
            "  edid           present  |  identity: backend supplied identity\n"
            "  capabilities   " +
                std::to_string(caps.size()) +
                " bytes\n"
                "\n"
                "  DDC read trust\n"
                "    0x10 luminance      value 50     max 100\n"
                "    0x12 contrast       value 70     max 100\n"
                "    0x62 audio volume   no reply (the display refused VCP 0x62 (result 1))\n"
                "    0x60 input source   value 15     max 18\n"
                "    verdict: reads look plausible and may be used for decisions\n"
                "\n"
                "  input candidates (best-believed first)\n"
                "    0x11 (17 ) HDMI-1           declared\n"
                "    0x12 (18 ) HDMI-2           declared\n" +
                standard_inputs_without({"0x11", "0x12"}) + kNoneVerified +
                "\n"
                "  current input  reads back as DisplayPort-1 (15/0x0f)\n"
                "    CAUTION: that value is not among the 2 value(s) this display\n"
                "             declares, so it may not be the value that selects\n"
                "             this input. Do not feed it back as a write without\n"
                "             verifying it first.\n"
                "\n"
                "[2] card0-DP-2 (i2c-21) (name from backend, no EDID)\n"
                "  backend        i2c-dev (handle card0-DP-2 (i2c-21))\n"
                "  config key     UNAVAILABLE - no panel identity and no capabilities\n"
                "                 string, so config has nothing to key on\n"
                "  edid           present  |  identity: unavailable (this backend exposes no "
                "further identity)\n"
                "  capabilities   unavailable (display did not answer)\n"
                "\n"
                "  DDC read trust\n"
                "    0x10 luminance      no reply (the display did not take the request)\n"
                "    0x12 contrast       no reply (the display did not take the request)\n"
                "    0x62 audio volume   no reply (the display did not take the request)\n"
                "    0x60 input source   no reply (the display did not take the request)\n"
                "    verdict: the display answered no reads at all; writes may still work\n"
                "\n"
                "  input candidates (best-believed first)\n" +
                kStandardInputs + kNoneVerified +
                "\n"
                "  current input  undeterminable - reads are not trustworthy on this link\n"
                "\n"
                "[3] card0-DP-3 (i2c-22) (name from backend, no EDID)\n"
                "  backend        i2c-dev (handle card0-DP-3 (i2c-22))\n"
                "  config key     caps:" +
                kr_ddc::capabilities_fingerprint(fingerprinted) +
                "  (capabilities fingerprint - two identical monitors\n"
                "                 would share this key)\n"
                "  edid           present  |  identity: unavailable (this backend exposes no "
                "further identity)\n"
                "  capabilities   15 bytes\n"
                "\n"
                "  DDC read trust\n"
                "    0x10 luminance      value 50     max 100\n"
                "    0x12 contrast       no reply (the display refused VCP 0x12 (result 1))\n"
                "    0x62 audio volume   no reply (the display refused VCP 0x62 (result 1))\n"
                "    0x60 input source   value 15     max 18\n"
                "    verdict: reads look plausible and may be used for decisions\n"
                "\n"
                "  input candidates (best-believed first)\n" +
                kStandardInputs + kNoneVerified +
                "\n"
                "  current input  reads back as DisplayPort-1 (15/0x0f)\n"
                "\n");

  expect_only_reads();
  // Enumeration asked for the capabilities string once and the probe once more; the input
  // source was read for trust, then again for the current input.
  EXPECT_EQ(requests(20, {0xF3, 0x00, 0x00}), 2u);
  EXPECT_EQ(requests(20, {0x01, 0x60}), 2u);
  EXPECT_EQ(monitors_.at(20)->value(0x60), 0x0F);
}

TEST_F(ProbeReport, VerifiedInputsComeFirstThenDeclaredThenStandard) {
  displays({reads({{0x10, {0, 100}}, {0x12, {0, 100}}, {0x60, {0, 18}}}, "vcp(60(0F 11 1B 1F))"),
            reads({{0x10, {5, 100}}, {0x12, {5, 50}}})});
  // A product name with terminal escapes in the second display's EDID.
  set_edid(2, edid_named(0x41, 8, "Q\x1b]0;x\x07"));
  MonitorConfig shared;
  shared.key = "abc:0040:7";  // keys match whatever their case
  shared.verified_inputs = {0x11, 0x20};

  EXPECT_EQ(probe_text(platform(), {shared}),
            "korvane probe - read-only, nothing was written to any display\n"
            "\n"
            "[1] unnamed ABC display\n"
            "  backend        i2c-dev (handle card0-DP-1 (i2c-20))\n"
            "  config key     ABC:0040:7  (panel identity)\n"
            "  edid           present  |  identity: backend supplied identity\n"
            "  capabilities   20 bytes\n"
            "\n"
            "  DDC read trust\n"
            "    0x10 luminance      value 0      max 100\n"
            "    0x12 contrast       value 0      max 100\n"
            "    0x62 audio volume   no reply (the display refused VCP 0x62 (result 1))\n"
            "    0x60 input source   value 0      max 18\n"
            "    verdict: UNTRUSTWORTHY - 3 unrelated codes all returned 0. Reads carry no "
            "information on this link; writes may still work perfectly.\n"
            "\n"
            "  input candidates (best-believed first)\n"
            "    0x11 (17 ) HDMI-1           verified\n"
            "    0x20 (32 ) unknown          verified\n"
            "    0x0f (15 ) DisplayPort-1    declared\n"
            "    0x1b (27 ) USB-C            declared\n"
            "    0x1f (31 ) 0x1f             declared\n" +
                standard_inputs_without({"0x0f", "0x11", "0x1b"}) +
                "\n"
                "  current input  undeterminable - reads are not trustworthy on this link\n"
                "\n"
                "[2] Q ]0;x  (ABC)\n"
                "  backend        i2c-dev (handle card0-DP-2 (i2c-21))\n"
                "  config key     ABC:0041:8  (panel identity)\n"
                "  edid           present  |  identity: backend supplied identity\n"
                "  capabilities   0 bytes\n"
                "\n"
                "  DDC read trust\n"
                "    0x10 luminance      value 5      max 100\n"
                "    0x12 contrast       value 5      max 50\n"
                "    0x62 audio volume   no reply (the display refused VCP 0x62 (result 1))\n"
                "    0x60 input source   no reply (the display refused VCP 0x60 (result 1))\n"
                "    verdict: too few replies to judge; treat reads as unreliable\n"
                "\n"
                "  input candidates (best-believed first)\n" +
                kStandardInputs + kNoneVerified +
                "\n"
                "  current input  undeterminable - reads are not trustworthy on this link\n"
                "\n");
  expect_only_reads();
  // Reads that carry no information are not asked for the current input.
  EXPECT_EQ(requests(20, {0x01, 0x60}), 1u);
}

TEST_F(ProbeReport, TheListGivesEachDisplayItsInputAndHowFarItsReadsGo) {
  displays({reads({{0x10, {50, 100}}, {0x60, {0x0F, 18}}}),
            reads({{0x10, {50, 100}}, {0x60, {0x11, 18}}}),
            reads({{0x10, {50, 100}}, {0x60, {0x12, 18}}}), dead_monitor(),
            reads({{0x10, {0, 100}}, {0x12, {0, 100}}, {0x62, {0, 100}}, {0x60, {0, 18}}}),
            reads({{0x10, {5, 100}}})});
  for (int i = 2; i <= 6; ++i) {
    const auto serial = static_cast<std::uint8_t>(i + 6);
    set_edid(i, i == 3 ? edid_named(0x42, serial, "M\x1b[31m")
                       : kr_ddc::session::as_text(
                             kr_test::edid_block(static_cast<std::uint8_t>(0x3F + i), serial)));
  }
  MonitorConfig mine;
  mine.key = "ABC:0040:7";
  mine.own_input = 15;
  MonitorConfig shared;
  shared.key = "ABC:0041:8";
  shared.own_input = 15;
  shared.peers = {{"desk", 18, true}, {"lap", 17, true}, {"old", 17, true}};

  EXPECT_EQ(
      list_text(platform(), {mine, shared}),
      "unnamed ABC display          ABC:0040:7               input 15 (this machine)          "
      "reads ok\n"
      "unnamed ABC display          ABC:0041:8               input 17 (lap)                   "
      "reads ok\n"
      "M [31m (ABC)                 ABC:0042:9               input HDMI-2 (18/0x12)           "
      "reads ok\n"
      "unnamed ABC display          ABC:0043:10              input unknown                    "
      "reads dead\n"
      "unnamed ABC display          ABC:0044:11              input unknown                    "
      "reads one value for all (asleep?)\n"
      "unnamed ABC display          ABC:0045:12              input unknown                    "
      "reads doubtful\n");
  expect_only_reads();
}

TEST_F(ProbeReport, WithNoDisplayBothGiveTheDiagnosisWithWhatThisComputerShows) {
  // No i2c-dev devices at all.
  EXPECT_EQ(probe_text(with_devices(), {}),
            kr_ddc::session::kNoDisplayCauses + kr_ddc::session::kNoI2cDevices);
  // A connector's bus this user cannot open, and one that opens but has no monitor on it.
  sys_.ddc_link(sys_.connector("card0-HDMI-A-1", "connected"), 3);
  sys_.ddc_link(sys_.connector("card0-HDMI-A-2", "connected"), 4);
  std::filesystem::create_directories(dev_.path() / "i2c-3");
  kr_test::write_file(dev_.path() / "i2c-4", "");
  const std::string finding = "  * " + (dev_.path() / "i2c-3").string() +
                              " cannot be opened: Is a directory. Its group (i2c on Debian) "
                              "must include you.\n";
  EXPECT_EQ(probe_text(with_devices(), {}), kr_ddc::session::kNoDisplayCauses + finding);
  EXPECT_EQ(list_text(with_devices(), {}), kr_ddc::session::kNoDisplayCauses + finding);
}

TEST(KorvaneProbe, WithoutI2cDevicesItPrintsTheDiagnosisAndSucceeds) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    ASSERT_FALSE(entry.path().filename().string().starts_with("i2c-"))
        << "this case needs a computer without i2c-dev devices";
  }
  const auto ran = korvane_test::run_korvane({"probe"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, kr_ddc::session::kNoDisplayCauses + kr_ddc::session::kNoI2cDevices);
}

}  // namespace
}  // namespace korvane::probe
