// The questions about a computer's input on the shared monitor, asked of records made as the
// settings and the monitor configuration make them.

#include <gtest/gtest.h>

#include "engine/monitor/monitor_inputs.hpp"

namespace korvaned::engine {
namespace {

using kr_api::Said;

kr_core::id::SeatName seat_name(const char* text) {
  return *kr_core::id::SeatName::parse(text);
}

// Monitor "U27": this computer on input 15 (confirmed unless said), "desk" on 17 confirmed,
// "Tower" on 18 unconfirmed; the settings name "attic" on 19 and "tower" (lower case) on 18.
SharedMonitor record(std::optional<std::uint8_t> own = 15, bool own_confirmed = true,
                     std::optional<bool> can_pull = true) {
  kr_ddc::config::MonitorConfig config;
  config.key = "ABC:0099:";
  config.label = "U27";
  config.own_input = own;
  config.own_confirmed = own_confirmed;
  config.can_pull = can_pull;
  config.verified_inputs = {3};
  config.peers = {{"desk", 17, true}, {"Tower", 18, false}};
  SharedMonitor m{config, std::chrono::milliseconds(750), true, {}};
  m.inputs = {{seat_name("attic"), 19}, {seat_name("tower"), 18}};
  return m;
}

SharedMonitor unusable() {
  SharedMonitor m{MonitorProblem{Said::make("monitor_not_found").with("display", "U99"),
                                 "no monitor of the configuration is U99"},
                  std::chrono::milliseconds(0),
                  true,
                  {}};
  m.inputs = {{seat_name("attic"), 19}};
  return m;
}

TEST(MonitorInputs, NoticesSayWhyAComputersInputCannotBeUsed) {
  struct Case {
    const char* what;
    SharedMonitor monitor;
    const char* name;
    std::optional<MonitorProblem> notice;
  };
  const std::vector<Case> cases = {
      {"a confirmed peer", record(), "desk", std::nullopt},
      {"a peer's name in other case", record(), "DESK", std::nullopt},
      {"named in the settings", record(), "attic", std::nullopt},
      {"named in the settings, unconfirmed in the configuration", record(), "tower", std::nullopt},
      {"named in the settings only in other case: the configuration's peer decides", record(),
       "Tower",
       MonitorProblem{Said::make("monitor_unconfirmed").with("seats", "Tower"),
                      "Tower's input 18 is not confirmed yet (Test it in Settings, Monitor)"}},
      {"nobody names it", record(), "cellar",
       MonitorProblem{Said::make("monitor_no_input").with("seat", "cellar"),
                      "cellar has no input on the monitor (Settings, Monitor)"}},
      {"this computer's own input unconfirmed", record(15, false), "desk",
       MonitorProblem{Said::make("monitor_unconfirmed_own"),
                      "this computer's input 15 is not confirmed yet (Test it in Settings, "
                      "Monitor)"}},
      {"own input unconfirmed, even for a name in the settings", record(15, false), "attic",
       MonitorProblem{Said::make("monitor_unconfirmed_own"),
                      "this computer's input 15 is not confirmed yet (Test it in Settings, "
                      "Monitor)"}},
      {"own input unknown is no reason", record(std::nullopt, false), "desk", std::nullopt},
      {"an unusable record gives its own problem", unusable(), "attic",
       MonitorProblem{Said::make("monitor_not_found").with("display", "U99"),
                      "no monitor of the configuration is U99"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words::monitor_input_notice(c.monitor, c.name), c.notice) << c.what;
  }
}

TEST(MonitorInputs, TheMonitorPartOfAMove) {
  using Part = std::optional<MonitorPart>;
  struct Case {
    const char* what;
    SharedMonitor monitor;
    const char* name;
    Part part;
  };
  const auto ms = std::chrono::milliseconds(750);
  const std::vector<Case> cases = {
      {"can switch back", record(), "desk", MonitorPart{ms, 0, 15, 17}},
      {"cannot switch back", record(15, true, false), "desk", MonitorPart{ms, 1, 15, 17}},
      {"not measured", record(15, true, std::nullopt), "attic", MonitorPart{ms, 0, 15, 19}},
      {"own input unknown", record(std::nullopt), "desk", MonitorPart{ms, 2, std::nullopt, 17}},
      {"an unusable input: the move goes on without the picture", record(), "cellar", std::nullopt},
      {"own input unconfirmed: without the picture", record(15, false), "desk", std::nullopt},
      {"an unusable record", unusable(), "attic", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = seat_monitor_input(c.monitor, c.name);
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_EQ(got.value(), c.part) << c.what;
  }

  // A computer set on this computer's own input is refused as a whole.
  SharedMonitor same = record();
  same.inputs[seat_name("cellar")] = 15;
  const auto refused = seat_monitor_input(same, "cellar");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error(),
      (MonitorProblem{Said::make("monitor_same_input").with("seat", "cellar").with("input", "15"),
                      "the monitor config puts cellar on input 15, the input of this "
                      "computer: correct one of them in Settings, Monitor"}));
}

TEST(MonitorInputs, UnconfirmedInputsAndTheirNotice) {
  struct Case {
    const char* what;
    SharedMonitor monitor;
    UnconfirmedInputs unconfirmed;
    std::vector<std::string> names;
    std::optional<Said> notice;
  };
  SharedMonitor two = record(15, false);
  std::get<kr_ddc::config::MonitorConfig>(two.state).peers.push_back({"cellar", 20, false});
  two.inputs.clear();
  SharedMonitor none_named = record();
  none_named.inputs.clear();
  const std::vector<Case> cases = {
      // "Tower" is named in the settings as "tower": left out, whatever the letter case.
      {"every input confirmed or named", record(), {false, {}}, {}, std::nullopt},
      {"own input unconfirmed",
       record(15, false),
       {true, {}},
       {"this computer"},
       Said::make("monitor_unconfirmed_own")},
      {"own input unknown counts as confirmed",
       record(std::nullopt, false),
       {false, {}},
       {},
       std::nullopt},
      {"a peer unconfirmed",
       none_named,
       {false, {"Tower"}},
       {"Tower"},
       Said::make("monitor_unconfirmed").with("seats", "Tower")},
      {"peers before this computer in the notice",
       two,
       {true, {"Tower", "cellar"}},
       {"this computer", "Tower", "cellar"},
       Said::make("monitor_unconfirmed").with("seats", "Tower, cellar")},
      {"an unusable record", unusable(), {false, {}}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unconfirmed_inputs(c.monitor), c.unconfirmed) << c.what;
    EXPECT_EQ(unconfirmed_names(c.monitor), c.names) << c.what;
    EXPECT_EQ(words::unconfirmed_notice(c.monitor), c.notice) << c.what;
  }
}

TEST(MonitorInputs, InputsTheDeskKnows) {
  const SharedMonitor m = record();
  // Own 15, peers 17 and 18, verified 3, the settings' 19 and 18.
  for (int code : {3, 15, 17, 18, 19}) {
    EXPECT_TRUE(monitor_input_known(m, static_cast<std::uint8_t>(code))) << code;
  }
  for (int code : {0, 16, 20, 255}) {
    EXPECT_FALSE(monitor_input_known(m, static_cast<std::uint8_t>(code))) << code;
  }
  // An unusable record knows no input, not even one the settings name.
  EXPECT_FALSE(monitor_input_known(unusable(), 19));
}

}  // namespace
}  // namespace korvaned::engine
