// The engine's dispatch tables: every alternative of every input has one handler, the checks
// that hold this catch a missing, doubled or stray entry, and the entries several parts share
// name those parts in their order.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/dispatch.hpp"
#include "kr_core/overload.hpp"

namespace korvaned::engine::dispatch {
namespace {

// Per alternative of a table's input, in the variant's order: how many entries take it and the
// handler's name, with the alternative's index where one has not exactly one.
template <class Entries, class Input>
void expect_one_handler_each(std::string_view table) {
  using C = Columns<Entries, Input>;
  ASSERT_EQ(C::handlers.size(), std::variant_size_v<Input>);
  for (std::size_t i = 0; i < C::handlers.size(); ++i) {
    EXPECT_EQ(C::handlers[i], 1) << table << ": alternative " << i;
    EXPECT_FALSE(C::names[i].empty()) << table << ": alternative " << i;
  }
}

TEST(DispatchTables, EveryAlternativeOfEveryInputNamesOneHandler) {
  static_assert(covers_once<gate_command::Entries, gate_command::Input>());
  static_assert(covers_once<capture::Entries, capture::Input>());
  static_assert(covers_once<link::Entries, link::Input>());
  static_assert(covers_once<peer::Entries, peer::Input>());
  static_assert(covers_once<worker::Entries, worker::Input>());
  static_assert(covers_once<request::Entries, request::Input>());
  expect_one_handler_each<gate_command::Entries, gate_command::Input>("gate commands");
  expect_one_handler_each<capture::Entries, capture::Input>("capture messages");
  expect_one_handler_each<link::Entries, link::Input>("link events");
  expect_one_handler_each<peer::Entries, peer::Input>("peer messages");
  expect_one_handler_each<worker::Entries, worker::Input>("worker events");
  expect_one_handler_each<request::Entries, request::Input>("requests");
}

// Stand-ins for a table gone wrong, built from the peer-message entries.
using MissingSound =
    Table<peer::Ignored, peer::Unsupported, peer::Gate, peer::GateThenGuest, peer::MonitorThenGate,
          peer::ClipboardThenGuest, peer::Guest, peer::EdgeOut, peer::DeskTable, peer::Lock,
          peer::Headset, peer::DeskChoices, peer::Crossing, peer::Edges>;
using SoundTwice =
    Table<peer::Ignored, peer::Unsupported, peer::Gate, peer::GateThenGuest, peer::MonitorThenGate,
          peer::ClipboardThenGuest, peer::Guest, peer::EdgeOut, peer::DeskTable, peer::Lock,
          peer::Headset, peer::DeskChoices, peer::Crossing, peer::Edges, peer::Sound, peer::Sound>;
// An entry that names a type the input does not have (a worker event among peer messages).
struct Stray : Of<engine::worker::LockDone> {
  static constexpr std::string_view name = "stray";
};
using WithStray =
    Table<peer::Ignored, peer::Unsupported, peer::Gate, peer::GateThenGuest, peer::MonitorThenGate,
          peer::ClipboardThenGuest, peer::Guest, peer::EdgeOut, peer::DeskTable, peer::Lock,
          peer::Headset, peer::DeskChoices, peer::Crossing, peer::Edges, peer::Sound, Stray>;

TEST(DispatchTables, TheCheckCatchesAMissingADoubledAndAStrayEntry) {
  static_assert(!covers_once<MissingSound, peer::Input>());
  static_assert(!covers_once<SoundTwice, peer::Input>());
  static_assert(!covers_once<WithStray, peer::Input>());
  namespace m = kr_core::msg;
  EXPECT_EQ(MissingSound::handlers<m::AudioStart>, 0);
  EXPECT_EQ(SoundTwice::handlers<m::AudioStart>, 2);
  EXPECT_EQ(SoundTwice::handlers<m::Desk>, 1);
  EXPECT_TRUE(MissingSound::name_of<m::Idle>().empty());
}

// The engine visits an input with one overload per entry: an input whose entry has no overload
// finds none, and the visit does not compile.
TEST(DispatchTables, AnEntryWithoutItsOverloadLeavesItsAlternativesUnhandled) {
  namespace m = kr_core::msg;
  std::vector<std::string> heard;
  auto visitor = kr_core::Overload{
      [&](const handled_by<peer::DeskTable> auto&) { heard.push_back("desk table"); },
      [&](const handled_by<peer::Lock> auto&) { heard.push_back("lock"); },
  };
  static_assert(std::is_invocable_v<decltype(visitor), const m::Desk&>);
  static_assert(std::is_invocable_v<decltype(visitor), const m::LockState&>);
  static_assert(!std::is_invocable_v<decltype(visitor), const m::AudioStart&>);
  static_assert(!std::is_invocable_v<decltype(visitor), const m::Hello&>);
  visitor(m::LockState{});
  visitor(m::Desk{});
  EXPECT_EQ(heard, (std::vector<std::string>{"lock", "desk table"}));
}

// Where several parts follow one alternative, the entry names them in the order they are told,
// and a part that takes an alternative only at times says when.
TEST(DispatchTables, SharedAndConditionalEntriesNameTheirOrder) {
  namespace m = kr_core::msg;
  struct Case {
    std::string_view handler;
    std::string_view expected;
  };
  for (const Case& c : {
           Case{peer::Entries::name_of<m::Release>(), "clipboard, then guest"},
           Case{peer::Entries::name_of<m::Abort>(), "gate, then guest"},
           Case{peer::Entries::name_of<m::PanelWritten>(), "monitor, then gate"},
           Case{peer::Entries::name_of<m::Ready>(), "gate"},
           Case{peer::Entries::name_of<m::Hello>(), "nobody"},
           Case{peer::Entries::name_of<m::Prepare>(), "guest"},
           Case{capture::Entries::name_of<kr_input::ShakeEvent>(),
                "locate ring, when settled at home"},
           Case{link::Entries::name_of<kr_link::event::Up>(), "engine, then the Up followers"},
           Case{worker::Entries::name_of<engine::worker::SettingsWritten>(), "settings saves"},
           Case{request::Entries::name_of<kr_api::Request::Travel>(), "engine"},
       }) {
    EXPECT_EQ(c.handler, c.expected);
  }
}

// The events several parts follow tell them in one fixed order.
TEST(DispatchTables, FollowersAreToldInTheirListedOrder) {
  using Names = std::vector<std::string_view>;
  auto names = [](const auto& array) { return Names(array.begin(), array.end()); };
  EXPECT_EQ(names(UpFollowers::names),
            (Names{"desk table", "files", "desk choices", "gate", "edges"}));
  EXPECT_EQ(names(DownFollowers::names), (Names{"files", "sound", "gate", "guest"}));
  EXPECT_EQ(names(SleepFollowers::names), (Names{"gate", "guest", "engine: sleep record"}));
  EXPECT_EQ(names(WokeFollowers::names), (Names{"link", "gate", "guest", "clipboard"}));
  EXPECT_EQ(names(StopFollowers::names), (Names{"guest", "engine: stop record", "gate"}));
  EXPECT_EQ(names(StopEndFollowers::names),
            (Names{"gate", "source route", "sound", "capture", "chords", "injector"}));
  EXPECT_EQ(names(StoppedFollowers::names),
            (Names{"link", "desk choices", "settings saves", "engine: stop record", "waiters"}));
  EXPECT_EQ(names(SwitchFollowers::names), (Names{"sound", "gate"}));
  EXPECT_EQ(names(HomeFollowers::names), (Names{"sound", "gate"}));
  EXPECT_EQ(names(TravelFollowers::names), (Names{"monitor", "sound", "desk choices"}));
  EXPECT_EQ(names(CrossingFollowers::names), (Names{"guest", "guest crossing"}));
  EXPECT_EQ(names(StartFollowers::names), (Names{"capture", "locate ring", "source route"}));
  EXPECT_EQ(names(SendFollowers::names),
            (Names{"edges", "link", "monitor", "source route", "clipboard"}));
  EXPECT_EQ(names(RouteBegunFollowers::names), (Names{"source route"}));
  EXPECT_EQ(names(RouteEndedFollowers::names), (Names{"locate ring", "source route"}));

  std::vector<std::string_view> told;
  StopFollowers::tell_each(kr_core::Overload{
      [&](follow::Guest f) { told.push_back(f.name); },
      [&](follow::StopRecord f) { told.push_back(f.name); },
      [&](follow::Gate f) { told.push_back(f.name); },
  });
  EXPECT_EQ(told, names(StopFollowers::names));
}

}  // namespace
}  // namespace korvaned::engine::dispatch
