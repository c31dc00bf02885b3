#include "daemon/monitor_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvaned::daemon {
namespace {

using kr_api::Said;
using kr_ddc::config::Config;
using kr_ddc::config::ConfigError;
using kr_ddc::config::KeySource;
using kr_ddc::config::MonitorConfig;
using kr_ddc::config::Peer;
using kr_store::settings::MonitorSettings;
using std::chrono::milliseconds;
using Loaded = kr_core::Result<Config, ConfigError>;

MonitorConfig monitor(std::string key, std::string label,
                      std::optional<std::uint64_t> settle = std::nullopt) {
  MonitorConfig m;
  m.key = std::move(key);
  m.key_source = KeySource::Edid;
  m.label = std::move(label);
  m.settle_ms = settle;
  return m;
}

Loaded with(std::vector<MonitorConfig> monitors) {
  return Config{1, "desk", std::move(monitors)};
}

MonitorSettings display(std::optional<std::string> text, bool follow = true) {
  MonitorSettings s;
  s.follow = follow;
  s.display = std::move(text);
  return s;
}

const MonitorConfig left = monitor("XYZ:a0b1:SN123", "Office Left");
const MonitorConfig right = monitor("ABC:0001:R9", "Office Right");
const MonitorConfig caps = monitor("caps:00ff00ff00ff00ff", "Attic");

TEST(MonitorChoice, ChoosesOrNamesTheProblem) {
  struct Case {
    const char* what;
    MonitorSettings settings;
    Loaded loaded;
    std::optional<MonitorConfig> chosen;
    Said said;
    std::string sentence;
  };
  const std::string many2 =
      "the monitor config has 2 monitors (Office Left, Office Right): pick the one that follows "
      "in Settings, Monitor";
  const Case cases[] = {
      {"none configured",
       display(std::nullopt),
       with({}),
       std::nullopt,
       {"monitor_config_empty", {}},
       "the monitor config has no monitor yet: pick it and each computer's input in Settings, "
       "Monitor"},
      {"the only one", display(std::nullopt), with({right}), right, {}, {}},
      {"two without display",
       display(std::nullopt),
       with({left, right}),
       std::nullopt,
       {"monitor_many", {{"count", "2"}}},
       many2},
      {"label, any case", display("office l"), with({left, right, caps}), left, {}, {}},
      {"label matching two",
       display("OFFICE"),
       with({left, caps, right}),
       std::nullopt,
       {"monitor_many", {{"count", "2"}}},
       many2},
      {"key contained", display("a0b1"), with({right, left}), left, {}, {}},
      {"key of another product code", display("xyz:ffff:sn123"), with({right, left}), left, {}, {}},
      {"one by key, one by label",
       display("attic"),
       with({monitor("attic:1", "A"), right, caps}),
       std::nullopt,
       {"monitor_many", {{"count", "2"}}},
       "the monitor config has 2 monitors (A, Attic): pick the one that follows in Settings, "
       "Monitor"},
      {"nothing matches",
       display("Den \"tv\"\n"),
       with({left, right}),
       std::nullopt,
       {"monitor_not_found", {{"display", std::string("Den \"tv\"\n")}}},
       "no monitor in the monitor config matches display = \"Den \\\"tv\\\"\\n\" in "
       "korvaned.toml: pick it again in Settings, Monitor"},
      {"display with no monitors",
       display("x"),
       with({}),
       std::nullopt,
       {"monitor_not_found", {{"display", std::string("x")}}},
       "no monitor in the monitor config matches display = \"x\" in korvaned.toml: pick it again "
       "in Settings, Monitor"},
  };
  for (const auto& c : cases) {
    auto choice = choose_monitor(c.settings, c.loaded);
    EXPECT_FALSE(choice.warning) << c.what;
    if (c.chosen) {
      ASSERT_NE(choice.monitor.chosen(), nullptr) << c.what;
      EXPECT_EQ(*choice.monitor.chosen(), *c.chosen) << c.what;
    } else {
      ASSERT_NE(choice.monitor.problem(), nullptr) << c.what;
      EXPECT_EQ(choice.monitor.problem()->said, c.said) << c.what;
      EXPECT_EQ(choice.monitor.problem()->sentence, c.sentence) << c.what;
    }
  }
}

TEST(MonitorChoice, UnreadableConfigurationWarns) {
  MonitorSettings s = display("Office");
  auto choice = choose_monitor(
      s, Loaded(kr_core::Err{ConfigError("parsing config at /c/config.toml",
                                         "missing field `label` for key `monitors[0]`")}));
  const std::string sentence =
      "the monitor config: parsing config at /c/config.toml: missing field `label` for key "
      "`monitors[0]`";
  ASSERT_NE(choice.monitor.problem(), nullptr);
  EXPECT_EQ(choice.monitor.problem()->said,
            (Said{"monitor_config_unreadable", {{"why", sentence}}}));
  EXPECT_EQ(choice.monitor.problem()->sentence, sentence);
  EXPECT_EQ(choice.warning, sentence +
                                "; the monitor does not follow the keyboard, and no other "
                                "computer's request to switch it is taken, until it is fixed");
  EXPECT_EQ(choice.monitor.settle, milliseconds(2500));
}

TEST(MonitorChoice, SettleTime) {
  struct Case {
    std::optional<std::uint64_t> setting;
    std::optional<std::uint64_t> measured;  // of the one configured monitor; none: none chosen
    bool chosen;
    milliseconds settle;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, milliseconds(2500)},
      {std::nullopt, std::nullopt, true, milliseconds(2500)},
      {20000, std::nullopt, false, milliseconds(12000)},
      {0, 1500, true, milliseconds(0)},
      {12000, std::nullopt, true, milliseconds(12000)},
      {std::nullopt, 200, true, milliseconds(1000)},
      {std::nullopt, 1500, true, milliseconds(1800)},
      {std::nullopt, 11700, true, milliseconds(12000)},
      {std::nullopt, 18446744073709551615u, true, milliseconds(12000)},
  };
  for (const auto& c : cases) {
    MonitorSettings s = display(c.chosen ? std::nullopt : std::optional<std::string>("none"));
    s.settle_ms = c.setting;
    auto choice = choose_monitor(s, with({monitor("k:1", "M", c.measured)}));
    EXPECT_EQ(choice.monitor.chosen() != nullptr, c.chosen);
    EXPECT_EQ(choice.monitor.settle, c.settle)
        << (c.setting ? *c.setting : 0) << " " << (c.measured ? *c.measured : 0);
  }
}

TEST(MonitorSummary, Sentences) {
  MonitorSettings s = display(std::nullopt, true);
  auto empty = choose_monitor(s, with({}));
  EXPECT_EQ(engine::words::monitor_summary(empty.monitor),
            "the monitor follows the keyboard, but the monitor config has no monitor yet: pick it "
            "and each computer's input in Settings, Monitor");
  empty.monitor.follow = false;
  EXPECT_EQ(engine::words::monitor_summary(empty.monitor),
            "the monitor does not follow the keyboard");

  MonitorConfig m = monitor("XYZ:a0b1:SN123", "Office Left", 1500);
  auto chosen = choose_monitor(s, with({m}));
  EXPECT_EQ(engine::words::monitor_summary(chosen.monitor),
            "monitor Office Left: this computer on input unknown and not measured whether it can "
            "reclaim it; peers: none; it follows the keyboard, settle 1800 ms");

  m.own_input = 17;
  m.own_confirmed = false;
  m.can_pull = false;
  m.peers = {Peer{"laptop", 15, false}, Peer{"Attic", 3, false}, Peer{"den", 4, true}};
  s.follow = false;
  s.inputs.emplace(*kr_core::id::SeatName::parse("attic"), 3);
  chosen = choose_monitor(s, with({m}));
  EXPECT_EQ(engine::words::monitor_summary(chosen.monitor),
            "monitor Office Left: this computer on input 17 and cannot reclaim it; peers: laptop "
            "15, Attic 3, den 4; not confirmed, so the picture does not go there: this computer, "
            "laptop; it does not follow the keyboard (set follow = true under [monitor] in "
            "korvaned.toml), settle 1800 ms");

  m.own_confirmed = true;
  m.can_pull = true;
  m.peers = {Peer{"laptop", 15, true}};
  chosen = choose_monitor(s, with({m}));
  EXPECT_EQ(engine::words::monitor_summary(chosen.monitor),
            "monitor Office Left: this computer on input 17 and can reclaim it; peers: laptop 15; "
            "it does not follow the keyboard (set follow = true under [monitor] in korvaned.toml), "
            "settle 1800 ms");
}

}  // namespace
}  // namespace korvaned::daemon
