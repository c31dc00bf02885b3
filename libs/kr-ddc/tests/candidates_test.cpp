// Which displays the display commands work on: selectors, a monitor reached two ways listed
// once, displays known only by a capabilities string a keyed one shares; each display asked at
// most once for its capabilities string and its input source.

#include <gtest/gtest.h>

#include "kr_test/sim_displays.hpp"
#include "kr_test/test_user.hpp"

namespace kr_ddc::session {
namespace {

using kr_sys::sim::DdcBehaviour;

SimMonitorScript answering(std::string caps) {
  SimMonitorScript s;
  s.capabilities = std::move(caps);
  s.vcp[0x60] = {0x11, 0x12};
  return s;
}

SimMonitorScript silent() {
  SimMonitorScript s;
  s.behaviour = DdcBehaviour::Nak;
  return s;
}

void identity(Display& d, std::optional<std::string> maker, std::optional<std::uint16_t> product,
              std::optional<std::string> serial, std::optional<std::string> model = {}) {
  d.maker = std::move(maker);
  d.product_code = product;
  d.serial_text = std::move(serial);
  d.serial_number.reset();
  d.model_name = std::move(model);
}

class Candidates : public SessionFixture {
 protected:
  // How often the monitor on display `i`'s bus was asked for its capabilities string and for
  // a VCP feature.
  std::pair<int, int> asked(std::size_t i) {
    int caps = 0, vcp = 0;
    for (const auto& t : monitors_.at(20 + static_cast<int>(i))->transfers()) {
      if (t.read || t.address != 0x37 || t.data.size() < 3) continue;
      if (t.data[2] == 0xF3 && t.data.size() >= 5 && t.data[3] == 0 && t.data[4] == 0) ++caps;
      if (t.data[2] == 0x01) ++vcp;
    }
    return {caps, vcp};
  }
};

TEST_F(Candidates, AMonitorReachedTwoWaysIsListedOnceByWhichRecordAnswers) {
  struct Case {
    const char* what;
    bool api_answers;
    bool other_answers;
    std::size_t kept;  // 0 the monitor API's record, 1 the other path's
  };
  const Case cases[] = {
      {"both answer: the other path's", true, true, 1},
      {"only the monitor API's answers", true, false, 0},
      {"only the other path's answers", false, true, 1},
      {"neither answers: the other path's", false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = displays({c.api_answers ? answering("(a)") : silent(),
                          c.other_answers ? answering("(a)") : silent()});
    ASSERT_EQ(list.size(), 2u);
    identity(list[0], "ABC", 0x1234, "77");
    identity(list[1], "abc", 0x1234, "77");
    list[0].backend = Backend::Winapi;
    list[1].backend = Backend::Nvapi;
    EXPECT_EQ(pick_candidates(list, std::nullopt), std::vector<std::size_t>{c.kept});
    // Keyed displays are asked for their input source, not their capabilities; the monitor
    // API's record only when the other did not answer.
    EXPECT_EQ(asked(1), std::make_pair(0, 1));
    EXPECT_EQ(asked(0), std::make_pair(0, c.other_answers ? 0 : 1));
  }
}

TEST_F(Candidates, TwoMonitorsOfOneModelOnOnePathAreBothListed) {
  auto list = displays({answering("(a)"), answering("(a)")});
  identity(list[0], "DEL", 0xa0b1, std::nullopt);
  identity(list[1], "DEL", 0xa0b1, std::nullopt);
  const auto picked = pick_candidates(list, std::nullopt);
  auto kept = keep_candidates(std::move(list), picked);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].key->text, "DEL:a0b1:noserial");
  EXPECT_EQ(kept[1].key->text, "DEL:a0b1:noserial");
}

TEST_F(Candidates, ADisplayKnownOnlyByACapabilitiesStringAKeyedOneSharesIsLeftOut) {
  auto list = displays({answering("(same)"), answering("(same)"), answering("(other)"), silent()});
  identity(list[0], "DEL", 0xa0b1, "1");
  identity(list[1], std::nullopt, std::nullopt, std::nullopt);
  identity(list[2], std::nullopt, std::nullopt, std::nullopt);
  identity(list[3], "ABC", std::nullopt, std::nullopt);  // a maker alone makes no key
  const auto picked = pick_candidates(list, std::nullopt);
  auto kept = keep_candidates(std::move(list), picked);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].key->text, "DEL:a0b1:1");
  EXPECT_EQ(kept[1].key->text, "caps:" + capabilities_fingerprint("(other)"));
  EXPECT_EQ(kept[1].key->source, config::KeySource::CapabilitiesFingerprint);
  EXPECT_EQ(kept[2].key, std::nullopt);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(asked(i).first, 1) << i;
}

TEST_F(Candidates, SelectorsMatchKeysLabelsAndFingerprints) {
  auto list = displays({answering("(one)"), answering("(two)"), answering("(three)")});
  identity(list[0], "DEL", 0xa0b1, "X1", "DELL U2720Q");
  identity(list[1], std::nullopt, std::nullopt, std::nullopt);
  list[1].name = "Dell from the driver";
  identity(list[2], "GSM", 0x5b7f, std::nullopt, "LG HDR 4K");
  const std::string two = capabilities_fingerprint("(two)");
  std::string upper = two;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::pair<std::string, std::vector<std::size_t>> cases[] = {
      {"dell", {0, 1}},            // a key, a model name, a backend's name, in any case
      {"gsm:5B7F", {2}},           // part of a key, any case
      {"GSM:5b7f:noserial", {2}},  // a whole key
      {"caps:" + upper, {1}},      // a fingerprint in capitals
      {"CAPS:" + two, {1}},        // not the fingerprint route, but the key's text
      {"caps:" + two.substr(0, 8), {1}},
      {"", {0, 1, 2}},
      {"nothing", {}},
  };
  for (const auto& [selector, expected] : cases) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(pick_candidates(list, selector), expected);
  }
}

TEST_F(Candidates, ProbeAllReadsEveryCapabilitiesStringOnce) {
  displays({answering("(a)"), silent()});
  const auto all = probe_all(platform());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].display.capabilities.state, Capabilities::State::Read);
  EXPECT_EQ(all[0].display.capabilities.bytes, "(a)");
  EXPECT_EQ(all[1].display.capabilities.state, Capabilities::State::ReadFailed);
  EXPECT_TRUE(all[1].key);  // its EDID still keys it
  EXPECT_EQ(asked(0), std::make_pair(1, 0));
}

}  // namespace
}  // namespace kr_ddc::session

namespace kr_ddc::session {
namespace {

class SelectDisplay : public Candidates {
 protected:
  Platform devices() {
    auto p = platform();
    p.dev_root = dev_.path();
    return p;
  }
  kr_test::TempDir dev_{"kr-dev"};
};

TEST_F(SelectDisplay, TakesTheOnlyDisplayAndRefusesToGuessAmongSeveral) {
  displays({answering("(a)")});
  auto one = select_display(std::nullopt, devices());
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(one->name, "card0-DP-1 (i2c-20)");

  // A second display whose EDID in sysfs does not parse and that does not answer: no key.
  displays({answering("(a)"), silent()});
  kr_test::write_file(sys_.drm() / "card0-DP-2" / "edid", std::string(128, '\x22'));
  auto two = select_display(std::nullopt, devices());
  ASSERT_FALSE(two.ok());
  EXPECT_TRUE(two.error().unpicked);
  EXPECT_EQ(two.error().message,
            "2 displays match:\n  " + std::string(one->identity_key()->text) + "  " +
                one->listing_label() +
                "\n  no-key  card0-DP-2 (i2c-21) (name from backend, no EDID)");
  auto none = select_display("nothing \"here\"", devices());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().unpicked);
  EXPECT_EQ(none.error().message,
            "no display that answers over DDC/CI now matches \"nothing \\\"here\\\"\"");
  auto named = select_display(one->identity_key()->text, devices());
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->name, "card0-DP-1 (i2c-20)");
}

TEST_F(SelectDisplay, WithNoDisplayTheReportSaysWhatThisComputerShows) {
  const std::string& causes = kNoDisplayCauses;
  // No i2c-dev devices at all.
  auto none = select_display(std::nullopt, devices());
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().unpicked);
  EXPECT_EQ(none.error().message, causes + kNoI2cDevices);
  // Devices, one of which cannot be opened; the connectors' buses give no display.
  sys_.ddc_link(sys_.connector("card0-HDMI-A-1", "connected"), 3);
  sys_.ddc_link(sys_.connector("card0-HDMI-A-2", "connected"), 4);
  std::filesystem::create_directories(dev_.path() / "i2c-3");
  kr_test::write_file(dev_.path() / "i2c-4", "");
  EXPECT_EQ(display_report(devices()),
            causes + "  * " + (dev_.path() / "i2c-3").string() +
                " cannot be opened: Is a directory. Its group (i2c on Debian) must include "
                "you.\n");
}

}  // namespace
}  // namespace kr_ddc::session
