// The shared monitor's panel on scripted monitors behind a fake sysfs tree: which display a
// configured key opens, the key move into both files, the read check and the write retry.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "kr_ddc/config/config.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/sim/clock.hpp"
#include "kr_sys/sim/ddc.hpp"
#include "kr_test/fake_sysfs.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/temp_dir.hpp"
#include "panel/panel.hpp"

namespace korvaned::panel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kr_sys::sim::DdcBehaviour;
using kr_sys::sim::SimMonitor;
using kr_sys::sim::SimMonitorScript;

Bytes edid_block(std::uint8_t product_low) {
  // the serial: one per bus, so no two monitors are the same one
  return kr_test::edid_block(product_low, product_low);
}

std::string text_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A bus whose Set VCP writes fail while the fixture says so.
class FlakyBus final : public kr_sys::I2cBus {
 public:
  FlakyBus(std::unique_ptr<kr_sys::I2cBus> inner, int& fail_writes)
      : inner_(std::move(inner)), fail_writes_(fail_writes) {}
  bool transfer(std::vector<kr_sys::I2cMessage>& messages) override {
    const auto& m = messages.front();
    if (!m.read && m.address == 0x37 && m.data.size() == 7 && fail_writes_ > 0) {
      --fail_writes_;
      return false;
    }
    return inner_->transfer(messages);
  }

 private:
  std::unique_ptr<kr_sys::I2cBus> inner_;
  int& fail_writes_;
};

class PanelFixture : public ::testing::Test {
 protected:
  SimMonitor& monitor(int bus, const std::string& connector, SimMonitorScript script,
                      bool with_edid = true) {
    if (with_edid && script.edid.empty()) script.edid = edid_block(static_cast<std::uint8_t>(bus));
    // Without one, the kernel's copy is one that does not parse: the display stays, unnamed.
    const Bytes edid = with_edid ? script.edid : Bytes(128, 0x22);
    auto m = std::make_unique<SimMonitor>(clock_, std::move(script));
    auto& ref = *m;
    monitors_[bus] = std::move(m);
    sys_.ddc_link(sys_.connector(connector, "connected", std::string(edid.begin(), edid.end())),
                  bus);
    return ref;
  }
  Environment env() {
    Environment e;
    e.platform.sysfs_root = sys_.root();
    e.platform.open_bus = [this](int bus) -> std::unique_ptr<kr_sys::I2cBus> {
      ++opens_;
      auto it = monitors_.find(bus);
      if (gone_ || it == monitors_.end() || !it->second) return nullptr;
      return std::make_unique<FlakyBus>(it->second->bus(), fail_writes_);
    };
    e.platform.pacing = kr_ddc::Pacing{[this] { return clock_.steady_ms(); },
                                       [this](std::int64_t ms) { clock_.advance(ms); }};
    e.config_file = dir_.path() / "config.toml";
    return e;
  }
  PanelState state(std::optional<std::string> key) {
    PanelState s;
    s.key = std::move(key);
    s.settings_path = dir_.path() / "korvaned.toml";
    s.env = env();
    return s;
  }
  DdcPanel panel(std::optional<std::string> key) { return DdcPanel(state(std::move(key))); }
  // A config.toml whose one monitor "Desk" is known by its capabilities' key.
  bool save_caps_monitor(const std::string& caps_key) {
    kr_ddc::config::Config config{1, "desk", {}};
    kr_ddc::config::MonitorConfig m;
    m.key = caps_key;
    m.key_source = kr_ddc::config::KeySource::CapabilitiesFingerprint;
    m.label = "Desk";
    config.monitors.push_back(m);
    return config.save_to(dir_.path() / "config.toml").ok();
  }

  kr_sys::sim::SimClock clock_;
  kr_test::FakeSysfs sys_;
  kr_test::TempDir dir_{"kr-panel"};
  std::map<int, std::unique_ptr<SimMonitor>> monitors_;
  int fail_writes_ = 0;
  int opens_ = 0;
  bool gone_ = false;
  kr_link::testing::LogCapture log_;
};

const std::string kReport =
    "No DDC-capable displays found.\n\nThis is not the same as having no monitor attached.\n\n"
    "Likely causes:\n\n  * The display is asleep or the screen is locked. DDC enumeration returns\n"
    "    nothing while a panel is dark, even though the OS still lists it.\n"
    "    Wake the display and try again.\n"
    "  * The monitor has no DDC-capable input on this connection.\n";

using FindMonitor = PanelFixture;

TEST_F(FindMonitor, PicksTheOneDisplayTheKeyMeansOrSaysWhyNot) {
  struct Case {
    std::string key;
    std::optional<std::string> opened;  // the connector's name, or
    std::string error;                  // the text the user reads
  };
  const Case cases[] = {
      {"ABC:0005:5", "card0-DP-1 (i2c-5)", ""},
      {"abc:0006:6", "card0-DP-2 (i2c-6)", ""},  // letter case
      {"ABC:ffff:6", "card0-DP-2 (i2c-6)", ""},  // same maker and serial, other product
      {"abc:000", std::nullopt,
       "2 displays match:\n  ABC:0005:5  unnamed ABC display\n  ABC:0006:6  unnamed ABC "
       "display (Settings, Monitor)"},
      {"dp-3", "card0-DP-3 (i2c-8)", ""},  // the listing label of a display without EDID
      {"XYZ\"1", std::nullopt,
       "no display that answers over DDC/CI now matches \"XYZ\\\"1\" (Settings, Monitor)"},
  };
  SimMonitorScript s;
  s.vcp[0x60] = {15, 18};
  monitor(5, "card0-DP-1", s);
  monitor(6, "card0-DP-2", s);
  SimMonitorScript bare = s;
  bare.capabilities = "(vcp(60))";
  monitor(8, "card0-DP-3", bare, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto st = state(c.key);
    auto found = find_monitor(st);
    if (c.opened) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ((*found)->name, *c.opened);
      EXPECT_EQ(st.session->name, *c.opened);
      // The session stays: the next call asks nothing.
      const int opens = opens_;
      EXPECT_EQ(*find_monitor(st), &*st.session);
      EXPECT_EQ(opens_, opens);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), c.error);
      EXPECT_FALSE(st.session);
    }
  }
}

TEST_F(FindMonitor, NoDisplaysOrNoKeyGiveTheirOwnTextsWithoutSuffix) {
  auto st = state("ABC:0005:5");
  auto found = find_monitor(st);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), kReport);
  auto none = state(std::nullopt);
  monitor(5, "card0-DP-1", SimMonitorScript{});
  EXPECT_EQ(find_monitor(none).error(), "no monitor is set up on this computer");
  EXPECT_EQ(opens_, 0);
}

TEST_F(FindMonitor, ACapsKeyMovesToThePanelIdentityInBothFiles) {
  SimMonitorScript s;
  s.vcp[0x60] = {15, 18};
  s.capabilities = "(prot(monitor)vcp(10 12 60))";
  monitor(5, "card0-DP-1", s);
  const std::string caps_key = "caps:" + kr_ddc::capabilities_fingerprint(s.capabilities);
  ASSERT_TRUE(save_caps_monitor(caps_key));
  std::ofstream(dir_.path() / "korvaned.toml")
      << "# mine\n[monitor]\ndisplay = \"" << caps_key << "\"\n";

  DdcPanel p = panel(caps_key);
  p.check();
  ASSERT_TRUE(p.state().session);
  EXPECT_EQ(p.state().key, "ABC:0005:5");
  auto moved = p.take_key_move();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->key, "ABC:0005:5");
  EXPECT_EQ(moved->source, "Edid");
  EXPECT_EQ(moved->label, "unnamed ABC display");
  EXPECT_FALSE(p.take_key_move());

  auto saved = kr_ddc::config::Config::load_from(dir_.path() / "config.toml");
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->monitors.size(), 1u);
  EXPECT_EQ(saved->monitors[0].key, "ABC:0005:5");
  EXPECT_EQ(saved->monitors[0].key_source, kr_ddc::config::KeySource::Edid);
  const std::string settings = text_of(dir_.path() / "korvaned.toml");
  EXPECT_NE(settings.find("# mine"), std::string::npos);
  EXPECT_NE(settings.find("display = \"ABC:0005:5\""), std::string::npos) << settings;
  EXPECT_EQ(log_.lines_of(kTarget),
            (std::vector<std::string>{
                "INFO korvaned::panel: the monitor's settings moved from " + caps_key +
                ", the key of its capabilities, to its panel's identity, ABC:0005:5"}));
}

TEST_F(FindMonitor, AMoveThatCannotBeSavedWarnsAndKeepsTheOldKeyButOpens) {
  SimMonitorScript s;
  s.capabilities = "(vcp(60))";
  monitor(5, "card0-DP-1", s);
  const std::string caps_key = "caps:" + kr_ddc::capabilities_fingerprint(s.capabilities);
  std::ofstream(dir_.path() / "config.toml") << "this is not toml [";
  DdcPanel p = panel(caps_key);
  p.check();
  EXPECT_TRUE(p.state().session);
  EXPECT_EQ(p.state().key, caps_key);
  EXPECT_FALSE(p.take_key_move());
  const auto lines = log_.lines_of(kTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARNING korvaned::panel: the monitor's settings could not move from " +
                               caps_key + " to its panel's identity, ABC:0005:5: ",
                           0),
            0u)
      << lines[0];
}

TEST_F(FindMonitor, ADisplayKnownOnlyByTheCapabilitiesOfAnIdentifiedOneIsDropped) {
  SimMonitorScript s;
  s.capabilities = "(vcp(60))";
  monitor(5, "card0-DP-1", s);
  monitor(8, "card0-DP-3", s, false);  // the same capabilities, no EDID
  // "caps" is in both keys once capabilities are read; the one with an EDID key wins.
  auto st = state("c");
  auto found = find_monitor(st);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ((*found)->name, "card0-DP-1 (i2c-5)");
}

using PanelReads = PanelFixture;

TEST_F(PanelReads, TheReadCheckTrustsOnlyMonitorsWhoseSettingsDiffer) {
  struct Case {
    std::string name;
    std::map<std::uint8_t, std::uint16_t> features;
    DdcBehaviour behaviour;
    std::optional<std::uint8_t> input;
    std::string error;
  };
  const Case cases[] = {
      {"all read 50",
       {{0x10, 50}, {0x12, 50}, {0x62, 50}, {0x60, 50}},
       DdcBehaviour::Answers,
       std::nullopt,
       "every setting read 50, so its reads say nothing"},
      {"two read 50",
       {{0x10, 50}, {0x60, 50}},
       DdcBehaviour::Answers,
       std::nullopt,
       "too few of its settings answered"},
      {"silent", {{0x60, 17}}, DdcBehaviour::Silent, std::nullopt, "it answered no reads"},
      {"luminance 70, input 17", {{0x10, 70}, {0x60, 0x0311}}, DdcBehaviour::Answers, 17, ""},
  };
  int bus = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMonitorScript s;
    for (auto [code, v] : c.features) s.vcp[code] = {v, 100};
    s.behaviour = c.behaviour;
    // Each case on a bus of its own; the buses of the cases before no longer open.
    auto& sim = monitor(bus, "card0-DP-" + std::to_string(bus), s);
    const std::string key = "ABC:" + fmt::format("{:04x}:{}", bus, bus);
    ++bus;
    DdcPanel p = panel(key);
    for (auto& [b, m] : monitors_) {
      if (b != bus - 1) m = nullptr;
    }
    auto got = p.read();
    if (c.input) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.input);
      EXPECT_TRUE(p.state().verified);
      // Once trusted, a read asks for the input source alone: one write and one read.
      const auto before = sim.transfers().size();
      ASSERT_TRUE(p.read().ok());
      const auto t = sim.transfers();
      ASSERT_EQ(t.size(), before + 2);
      EXPECT_EQ(t[before].data[3], 0x60);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      EXPECT_FALSE(p.state().session);
    }
  }
}

TEST_F(PanelReads, WithoutAMonitorSetUpNothingIsAskedOrLogged) {
  monitor(5, "card0-DP-1", SimMonitorScript{});
  DdcPanel p = panel(std::nullopt);
  p.check();
  auto got = p.read();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::nullopt);
  auto w = p.write_input(15);
  EXPECT_EQ(w.outcome, workers::PanelWriteOutcome::NotSent);
  EXPECT_EQ(w.text, "no monitor is set up on this computer");
  EXPECT_EQ(opens_, 0);
  EXPECT_TRUE(log_.lines_of(kTarget).empty());
}

TEST_F(PanelReads, CheckWarnsOnceWhenTheMonitorCannotBeFound) {
  DdcPanel p = panel("ABC:0005:5");
  p.check();
  std::string why = kReport;  // ends in a line feed, so no period is taken off
  EXPECT_EQ(log_.lines_of(kTarget),
            (std::vector<std::string>{
                "WARNING korvaned::panel: the monitor that follows the keyboard is not reachable "
                "over DDC now: " +
                why + ". korvaned tries again at the next move"}));
}

using PanelWrites = PanelFixture;

TEST_F(PanelWrites, AFailedWriteIsTriedOnceMoreOnAFreshSession) {
  struct Case {
    std::string name;
    int failing;
    workers::PanelWriteOutcome outcome;
    std::optional<std::string> text;
    std::size_t info_lines;
  };
  const std::string first =
      "writing input DisplayPort-1 (15/0x0f) to VCP 0x60: the display did not take the request";
  const Case cases[] = {
      {"works", 0, workers::PanelWriteOutcome::Sent, std::nullopt, 0},
      {"fails once", 1, workers::PanelWriteOutcome::Sent, std::nullopt, 1},
      {"fails twice", 2, workers::PanelWriteOutcome::BusFailed,
       first + "; again on a fresh handle: " + first, 0},
  };
  SimMonitorScript s;
  s.vcp[0x60] = {17, 18};
  auto& sim = monitor(5, "card0-DP-1", s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto logged = log_.lines_of(kTarget).size();
    fail_writes_ = c.failing;
    DdcPanel p = panel("ABC:0005:5");
    const int opens = opens_;
    auto w = p.write_input(15);
    EXPECT_EQ(w.outcome, c.outcome);
    EXPECT_EQ(w.text, c.text);
    EXPECT_EQ(opens_ - opens, c.failing == 0 ? 1 : 2);  // one fresh session after a failure
    EXPECT_EQ(sim.value(0x60), c.outcome == workers::PanelWriteOutcome::Sent ? 15 : 17);
    EXPECT_EQ(p.state().session.has_value(), c.outcome == workers::PanelWriteOutcome::Sent);
    const auto lines = log_.lines_of(kTarget);
    ASSERT_EQ(lines.size() - logged, c.info_lines);
    if (c.info_lines) {
      EXPECT_EQ(lines.back(),
                "INFO korvaned::panel: monitor input 15 written on a fresh handle after: " + first);
    }
    ASSERT_TRUE(p.write_input(17).outcome == workers::PanelWriteOutcome::Sent);
  }
}

TEST_F(PanelWrites, AMonitorGoneForTheRetryReportsTheFirstError) {
  monitor(5, "card0-DP-1", SimMonitorScript{});
  fail_writes_ = 1;
  DdcPanel p = panel("ABC:0005:5");
  p.check();
  ASSERT_TRUE(p.state().session);
  gone_ = true;  // the bus no longer opens: the fresh search finds nothing
  auto w = p.write_input(17);
  EXPECT_EQ(w.outcome, workers::PanelWriteOutcome::BusFailed);
  EXPECT_EQ(w.text,
            "writing input HDMI-1 (17/0x11) to VCP 0x60: the display did not take the request");
}

TEST_F(PanelWrites, NoMonitorFoundIsNotSentWithTheReport) {
  DdcPanel p = panel("ABC:0005:5");
  auto w = p.write_input(17);
  EXPECT_EQ(w.outcome, workers::PanelWriteOutcome::NotSent);
  EXPECT_EQ(w.text, kReport);
}

// The panel thread with the real panel: what reaches the engine.
class PanelThread : public PanelFixture {
 protected:
  void start(std::optional<std::string> key) {
    factory_.emplace(dir_.path() / "korvaned.toml", std::move(key), env());
    auto [tx, rx] = kr_rt::make_unbounded_queue<engine::PanelRequest>();
    channel_ = std::make_shared<workers::PanelWorkerChannel>(std::move(tx));
    thread_ = std::thread(
        [this, rx = std::move(rx), weak = std::weak_ptr<engine::PanelChannel>(channel_)]() mutable {
          workers::run_panel(std::move(rx), *factory_, events_.first, weak);
        });
  }
  void TearDown() override {
    channel_.reset();
    if (thread_.joinable()) thread_.join();
  }
  engine::WorkerEvent next() {
    auto got = events_.second.recv_for(std::chrono::seconds(30));
    if (!got) {
      ADD_FAILURE() << "no report came";
      return engine::worker::MonitorRead{};
    }
    return std::move(*got);
  }

  std::optional<DdcPanelFactory> factory_;
  std::pair<kr_rt::Sender<engine::WorkerEvent>, kr_rt::Receiver<engine::WorkerEvent>> events_ =
      kr_rt::make_unbounded_queue<engine::WorkerEvent>();
  std::shared_ptr<engine::PanelChannel> channel_;
  std::thread thread_;
};

TEST_F(PanelThread, WritesReachTheMonitorFoundByItsCapabilities) {
  SimMonitorScript s;
  s.vcp[0x60] = {17, 18};
  s.capabilities = "(vcp(60))";
  auto& sim = monitor(5, "card0-DP-1", s);
  start("caps:" + kr_ddc::capabilities_fingerprint(s.capabilities));
  // No configuration file yet: the move finds no entry for the key and changes nothing.
  ASSERT_TRUE(channel_->write(1, 15));
  auto written = std::get<engine::worker::MonitorWritten>(next());
  EXPECT_EQ(written.outcome, engine::WriteOutcome::Sent);
  EXPECT_EQ(written.error, std::nullopt);
  EXPECT_EQ(sim.value(0x60), 15);
}

TEST_F(PanelThread, AMovedKeyComesBeforeAnyOtherReport) {
  SimMonitorScript s;
  s.vcp[0x60] = {17, 18};
  s.capabilities = "(vcp(60))";
  monitor(5, "card0-DP-1", s);
  const std::string caps_key = "caps:" + kr_ddc::capabilities_fingerprint(s.capabilities);
  ASSERT_TRUE(save_caps_monitor(caps_key));
  start(caps_key);
  auto moved = std::get<engine::worker::MonitorKeyMoved>(next());
  EXPECT_EQ(moved.key, "ABC:0005:5");
  EXPECT_EQ(moved.source, "Edid");
}

TEST_F(PanelThread, AWriteWithNoDisplaysIsNotSentWithTheReport) {
  start("ABC:0005:5");
  ASSERT_TRUE(channel_->write(7, 17));
  auto written = std::get<engine::worker::MonitorWritten>(next());
  EXPECT_EQ(written.number, 7u);
  EXPECT_EQ(written.outcome, engine::WriteOutcome::NotSent);
  EXPECT_EQ(written.error, kReport);
  EXPECT_EQ(log_.lines_of(kTarget).size(), 1u);  // check's warning at the start, once
}

}  // namespace
}  // namespace korvaned::panel
