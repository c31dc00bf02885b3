// This computer's display list as the layout shows it: which display carries the shared
// monitor's text, when the list is logged and told, and that the displays answer shows it.

#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine {
namespace {

using kr_rt::log::Level;
using testing::GateBench;
using testing::LogLines;
namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

// A display of vendor "ABC" and `product` at `x`; built in when `builtin`.
layout::Display display(std::uint32_t id, std::int32_t x, std::uint16_t product,
                        bool builtin = false) {
  layout::Display d;
  d.id = id;
  d.name = "D" + std::to_string(id);
  d.rect = {x, 0, 1920, 1080};
  d.builtin = builtin;
  d.model.vendor = "ABC";
  d.model.product = product;
  return d;
}

// This computer "study"; the host "desk" is connected and crosses at edges.
struct OwnBench : GateBench {
  LogLines logs;
  // `key`: the shared monitor's key, when one is set up; `by_hand`: the display of this
  // computer marked by hand as the shared monitor.
  explicit OwnBench(std::optional<std::string> key = std::nullopt,
                    std::optional<std::uint32_t> by_hand = std::nullopt)
      : GateBench({"input.edge.v1"}, [key, by_hand](EngineParts& parts, kr_store::Grants&) {
          parts.own_name = "study";
          if (by_hand) {
            parts.settings.layout.shared[*kr_core::id::SeatName::parse("study")] = {*by_hand,
                                                                                    std::nullopt};
          }
          if (!key) return;
          kr_ddc::config::MonitorConfig config;
          config.key = *key;
          config.label = "Panel";
          parts.monitor = SharedMonitor{config, {}, false, {}};
        }) {}
  void read(std::vector<layout::Display> list) {
    engine->on_worker_event(worker::DisplayList{worker::DisplayList::Displays{std::move(list)}});
  }
  // Which display of the told lists carries the shared monitor's text, per list told.
  std::vector<std::optional<std::pair<std::uint32_t, std::string>>> told() const {
    std::vector<std::optional<std::pair<std::uint32_t, std::string>>> out;
    for (const auto& m : link->sent_of<msg::Displays>()) {
      out.emplace_back();
      for (const auto& d : m.screens.displays) {
        if (d.panel) out.back() = std::pair{d.id, *d.panel};
      }
    }
    return out;
  }
};

using Told = std::optional<std::pair<std::uint32_t, std::string>>;

TEST(EngineOwnDisplays, TheSharedMonitorIsChosenByKeyByTheOneExternalOrByHand) {
  struct Case {
    const char* what;
    std::optional<std::string> key;  // the monitor setup's key; none: no setup
    std::optional<std::uint32_t> by_hand;
    std::vector<layout::Display> list;
    Told shared;
  };
  const std::vector<Case> cases = {
      {"the one display the key names",
       "ABC:0099:",
       std::nullopt,
       {display(1, 0, 0x10), display(2, 1920, 0x99)},
       std::pair{2u, std::string("ABC:0099:")}},
      {"no display named, one not built in",
       "ABC:0099:",
       std::nullopt,
       {display(1, 0, 0x10, true), display(2, 1920, 0x11)},
       std::pair{2u, std::string("ABC:0099:")}},
      {"no display named, two not built in",
       "ABC:0099:",
       std::nullopt,
       {display(1, 0, 0x10), display(2, 1920, 0x11)},
       std::nullopt},
      {"two displays named",
       "ABC:0099:",
       std::nullopt,
       {display(1, 0, 0x99), display(2, 1920, 0x99)},
       std::nullopt},
      {"no setup: nothing chosen by itself",
       std::nullopt,
       std::nullopt,
       {display(1, 0, 0x10, true), display(2, 1920, 0x11)},
       std::nullopt},
      {"marked by hand without a setup",
       std::nullopt,
       1u,
       {display(1, 0, 0x10), display(2, 1920, 0x11)},
       std::pair{1u, std::string("by-hand")}},
      {"marked by hand over the key's choice",
       "ABC:0099:",
       1u,
       {display(1, 0, 0x10), display(2, 1920, 0x99)},
       std::pair{1u, std::string("ABC:0099:")}},
      {"a mark on a built-in display finds none: the key's choice stands",
       "ABC:0099:",
       1u,
       {display(1, 0, 0x10, true), display(2, 1920, 0x99)},
       std::pair{2u, std::string("ABC:0099:")}},
  };
  for (const auto& c : cases) {
    OwnBench b(c.key, c.by_hand);
    b.read(c.list);
    ASSERT_EQ(b.told().size(), 1U) << c.what;
    EXPECT_EQ(b.told()[0], c.shared) << c.what;
    // The displays answer shows the list kept.
    auto answer = b.ask(kr_api::Request::Displays{}).try_recv();
    ASSERT_TRUE(answer.ok()) << c.what;
    const auto& seats = std::get<kr_api::Response::Displays>(answer.value().value).seats;
    ASSERT_TRUE(seats.at(0).screens) << c.what;
    EXPECT_EQ(seats[0].screens->displays.size(), c.list.size()) << c.what;
    Told shown;
    for (const auto& d : seats[0].screens->displays) {
      if (d.panel) shown = std::pair{d.id, *d.panel};
    }
    EXPECT_EQ(shown, c.shared) << c.what;
  }
}

TEST(EngineOwnDisplays, LoggedAndToldOncePerChangeOfTheListOrOfTheMonitorsKey) {
  OwnBench b("ABC:0099:");
  b.read({display(1, 0, 0x10), display(2, 1920, 0x99)});
  const std::string first =
      "this computer's displays: D1 1920x1080 at 0,0, D2 1920x1080 at 1920,0 (the shared "
      "monitor)";
  EXPECT_EQ(b.logs.count(Level::info, first), 1);
  EXPECT_EQ(b.told(), (std::vector<Told>{std::pair{2u, std::string("ABC:0099:")}}));

  // The same reading again changes nothing.
  b.read({display(1, 0, 0x10), display(2, 1920, 0x99)});
  EXPECT_EQ(b.logs.count(Level::info, first), 1);
  EXPECT_EQ(b.told().size(), 1U);

  // The monitor's key moves to the other display: the list is logged and told again.
  b.engine->on_worker_event(worker::MonitorKeyMoved{"ABC:0010:", "edid", "Panel"});
  EXPECT_EQ(b.logs.count(Level::info,
                         "this computer's displays: D1 1920x1080 at 0,0 (the shared monitor), D2 "
                         "1920x1080 at 1920,0"),
            1);
  EXPECT_EQ(b.told(), (std::vector<Told>{std::pair{2u, std::string("ABC:0099:")},
                                         std::pair{1u, std::string("ABC:0010:")}}));
  // A key that moves to the same display tells nothing.
  b.engine->on_worker_event(worker::MonitorKeyMoved{"ABC:0010:", "edid", "Panel"});
  EXPECT_EQ(b.told().size(), 2U);

  // A computer that connects later hears the kept list, shared-monitor text included.
  msg::Hello hello;
  hello.seat_name = "desk";
  hello.features = {"input.edge.v1"};
  b.link_event(kr_link::event::Up{
      hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), b.host});
  EXPECT_EQ(b.told().back(), (Told{std::pair{1u, std::string("ABC:0010:")}}));

  // Displays that cannot be read any more: the list is gone, nothing is told, and the answer
  // shows none.
  const auto told = b.told().size();
  b.engine->on_worker_event(worker::DisplayList{kr_core::Err{std::string("no X server")}});
  EXPECT_EQ(b.told().size(), told);
  auto answer = b.ask(kr_api::Request::Displays{}).try_recv();
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(std::get<kr_api::Response::Displays>(answer.value().value).seats.at(0).screens);
}

}  // namespace
}  // namespace korvaned::engine
