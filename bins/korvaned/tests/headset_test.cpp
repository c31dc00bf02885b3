// The headset that follows the keyboard, built alone with a recording context on a clock the
// test sets: another computer's headset messages, the Bluetooth thread's reports on a sim
// thread, the Bluetooth requests' answers and what the part carries out for scripted follow
// steps.

#include <gtest/gtest.h>

#include "dead_bluetooth_channels.hpp"
#include "engine/headset/follow.hpp"
#include "engine/headset/headset.hpp"
#include "engine/ports/sim/sim_bluetooth.hpp"
#include "kr_api/answer_records.hpp"
#include "kr_api/request_item.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/log_lines.hpp"
#include "recording_context.hpp"
#include "scripted_headset.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Said;
using kr_rt::log::Level;
namespace hs = headset_state;

const kr_core::BtAddr kHeadset = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:01");
const kr_core::BtAddr kOther = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:02");

// The headset on "lap", whose "desk" is connected with the headset feature, with the scripted
// follow steps and the sim Bluetooth thread; the desk listens through the headset `headset`.
struct HeadsetBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::shared_ptr<ScriptedHeadset> steps = std::make_shared<ScriptedHeadset>();
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  sim::SimBluetooth bluetooth{workers.first};
  std::unique_ptr<headset::Headset> part;

  explicit HeadsetBench(std::optional<kr_core::BtAddr> headset = kHeadset) {
    ctx.pair(host, "desk");
    ctx.connect(host, {"bt.headset.v1", "clipboard.text.v1"});
    ctx.settings_view.bluetooth.headset = headset;
    ctx.settings_view.audio.listen = kr_core::ListenChoice::bluetooth();
    part = std::make_unique<headset::Headset>(ctx, ctx, ctx, ctx, ctx, ctx.problems, ctx.waiting,
                                              ctx.guest_view, steps, bluetooth.channel());
  }
  const HeadsetFollow& follow() const { return part->follow(); }
  // Changes the follow record as the follow steps do, on a step at the present time.
  void set(std::function<void(HeadsetFollow&)> change) {
    steps->on_steps([change = std::move(change)](HeadsetFollow& f, const HeadsetContext&) {
      change(f);
      return HeadsetOutputs{};
    });
    part->step(ctx.now_ms);
  }
  // The HeadsetState messages sent to the host.
  std::vector<msg::HeadsetState> states() const {
    return ctx.recording->sent_of<msg::HeadsetState>();
  }
  bool problem(std::string_view text, const Said& said) const {
    const Said* got = ctx.problems.said(text);
    return got && *got == said;
  }
  void from_host(const msg::ControlMessage& m) { EXPECT_TRUE(part->on_peer_message(host, m)); }
  // Hands the part every report the sim Bluetooth thread made.
  void deliver() { deliver_reports(*part, workers.second); }
  // A Bluetooth request as the request server hands it, with a minute to be answered in; the
  // part takes it.
  kr_rt::OnceReceiver<kr_api::Response> ask_bt(kr_api::Request r) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    kr_api::RequestItem item{std::move(r),
                             std::chrono::steady_clock::now() + std::chrono::minutes(1),
                             std::move(made.first)};
    EXPECT_TRUE(part->answer(item));
    return std::move(made.second);
  }
  void advance(std::uint64_t ms) {
    ctx.now_ms += ms;
    part->step(ctx.now_ms);
    deliver();
  }
  // The host's keyboard and mouse are here under `epoch`.
  void guest_route(std::uint64_t epoch) {
    ctx.guest_view.state = guest::RouteState::Active;
    ctx.guest_view.seat = host;
    ctx.guest_view.epoch = epoch;
  }
  // This computer's keyboard and mouse are on the host, the route standing under `epoch`.
  void route_to_host(std::uint64_t epoch) {
    kr_core::gate::Move move;
    move.seat = host;
    ctx.gate_view.phase = kr_core::gate::phase::Forwarding{move};
    ctx.gate_view.epoch = epoch;
  }
};

// A refused HeadsetTake: a WARN line and a standing problem, and the refusal goes back.
void expect_refused(HeadsetBench& b, const LogLines& logs, std::uint64_t epoch,
                    const std::string& why) {
  const std::string sentence = "desk asked this computer to take the Bluetooth headset, but " + why;
  EXPECT_TRUE(logs.has(Level::warn, sentence)) << why;
  EXPECT_TRUE(
      b.problem(sentence, Said::make("sound_bt_refused").with("seat", "desk").with("why", why)));
  ASSERT_EQ(b.states().size(), 1u) << why;
  EXPECT_EQ(b.states().back(), (msg::HeadsetState{epoch, 2, why}));
}

TEST(Headset, AHeadsetTakeIsRefusedWithTheReasonThatApplies) {
  const std::string hint =
      "it has no Bluetooth headset set (headset under [bluetooth] in korvaned.toml)";
  const std::string not_here = "that computer's keyboard is not on it";
  struct Case {
    std::string name;
    std::optional<kr_core::BtAddr> own;
    kr_core::BtAddr asked;
    bool guest;
    std::uint64_t epoch;
    HeadsetFollowState state;
    std::string why;
    // Whether the desk listens through the headset, so that the follow takes it up.
    bool follows = true;
  };
  const HeadsetSeat laptop{seat(3), 1};
  const std::vector<Case> cases = {
      {"no headset here, the right route", std::nullopt, kHeadset, true, 5, hs::Idle{}, hint},
      {"no headset here, any address", std::nullopt, kOther, false, 9, hs::Idle{}, hint},
      {"another headset", kHeadset, kOther, true, 5, hs::Idle{},
       "its own Bluetooth headset is AA:BB:CC:DD:EE:01, not AA:BB:CC:DD:EE:02: set the same "
       "headset on both computers"},
      {"no guest, idle", kHeadset, kHeadset, false, 5, hs::Idle{}, not_here},
      {"another epoch", kHeadset, kHeadset, true, 6, hs::Idle{}, not_here},
      {"letting go here", kHeadset, kHeadset, true, 5, hs::LettingGo{laptop},
       "its own keyboard has the headset's way under way"},
      {"a seat connecting", kHeadset, kHeadset, true, 5, hs::SeatConnecting{laptop, true},
       "its own keyboard has the headset's way under way"},
      {"waiting for a seat", kHeadset, kHeadset, true, 5, hs::WaitingForSeat{laptop},
       "its own keyboard has the headset's way under way"},
      // The setting names the headset, but the follow holds none: a take would never connect.
      {"the follow is off", kHeadset, kHeadset, true, 5, hs::Idle{}, hint, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines logs;
    HeadsetBench b(c.own);
    if (!c.follows) b.ctx.settings_view.audio.listen = kr_core::ListenChoice::own();
    b.advance(0);  // home: the follow takes the headset setting up, or not
    if (c.guest) b.guest_route(5);
    b.set([&](HeadsetFollow& f) { f.state = c.state; });
    b.from_host(msg::HeadsetTake{c.epoch, c.asked});
    expect_refused(b, logs, c.epoch, c.why);
    EXPECT_EQ(b.follow().state, c.state);
  }
}

TEST(Headset, AHeadsetTakeFromTheGuestIsTakenFor15Seconds) {
  HeadsetBench b;
  b.advance(0);  // home: the follow takes the headset setting
  b.guest_route(5);
  b.set([](HeadsetFollow& f) {
    f.state = hs::ConnectingBack{HeadsetSeat{seat(3), 2}, "it was off"};
  });
  b.from_host(msg::HeadsetTake{5, kHeadset});
  EXPECT_TRUE(b.states().empty());
  EXPECT_EQ(b.follow().state,
            HeadsetFollowState(hs::ConnectingForSeat{HeadsetSeat{b.host, 5}, std::nullopt}));
  EXPECT_EQ(b.follow().deadline, b.ctx.now_ms + 15000);
}

TEST(Headset, AHeadsetStateMovesTheSeatConnectingState) {
  const std::uint64_t epoch = 7;
  const HeadsetSeat desk{seat(1), epoch};
  {
    SCOPED_TRACE("connected");
    LogLines logs;
    HeadsetBench b;
    b.set([&](HeadsetFollow& f) { f.enter(hs::SeatConnecting{desk, false}, 1000, 5000); });
    b.from_host(msg::HeadsetState{epoch, 1, {}});
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::SeatConnecting{desk, true}));
    EXPECT_TRUE(logs.has(Level::info, "the Bluetooth headset is connected to desk"));
    EXPECT_TRUE(b.ctx.problems.texts().empty());
  }
  {
    SCOPED_TRACE("refused without a word");
    HeadsetBench b;
    b.set([&](HeadsetFollow& f) { f.enter(hs::SeatConnecting{desk, false}, 1000, 5000); });
    b.ctx.now_ms += 500;
    b.from_host(msg::HeadsetState{epoch, 2, {}});
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::ConnectingBack{desk, std::nullopt}));
    EXPECT_EQ(b.follow().deadline, b.ctx.now_ms + 30000);
    const std::string sentence =
        "desk could not take the Bluetooth headset (it did not say why); it is connected here "
        "again";
    EXPECT_TRUE(b.problem(
        sentence,
        Said::make("sound_bt_not_taken").with("seat", "desk").with("why", "it did not say why")));
  }
  {
    SCOPED_TRACE("an unknown reply with a detail counts as not taken");
    HeadsetBench b;
    b.set([&](HeadsetFollow& f) { f.enter(hs::SeatConnecting{desk, false}, 1000, 5000); });
    b.from_host(msg::HeadsetState{epoch, 9, "its Bluetooth is off"});
    EXPECT_TRUE(b.ctx.problems.said(
        "desk could not take the Bluetooth headset (its Bluetooth is off); it is connected here "
        "again"));
  }
  {
    SCOPED_TRACE("not needed there");
    HeadsetBench b;
    b.set([&](HeadsetFollow& f) { f.enter(hs::SeatConnecting{desk, false}, 1000, 5000); });
    b.from_host(msg::HeadsetState{epoch, 3, {}});
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::ConnectingBack{desk, std::nullopt}));
    EXPECT_TRUE(b.ctx.problems.texts().empty());
  }
  {
    SCOPED_TRACE("another epoch, or another computer, changes nothing");
    HeadsetBench b;
    const HeadsetFollowState laptop = hs::SeatConnecting{HeadsetSeat{seat(3), epoch}, false};
    b.set([&](HeadsetFollow& f) { f.enter(laptop, 1000, 5000); });
    b.from_host(msg::HeadsetState{epoch, 2, "no"});
    b.set([&](HeadsetFollow& f) { f.enter(hs::SeatConnecting{desk, false}, 1000, 5000); });
    b.from_host(msg::HeadsetState{epoch + 1, 2, "no"});
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::SeatConnecting{desk, false}));
    EXPECT_TRUE(b.ctx.problems.texts().empty());
  }
}

TEST(Headset, AHeadsetStateEndsTheWaitForASeatOrConfirmsTheHolder) {
  const std::uint64_t epoch = 7;
  {
    SCOPED_TRACE("a seat that let go resets the follow");
    HeadsetBench b;
    b.set([&](HeadsetFollow& f) {
      f.enter(hs::WaitingForSeat{HeadsetSeat{seat(1), epoch}}, 1000, 5000);
    });
    b.from_host(msg::HeadsetState{epoch, 1, {}});  // 1 is no answer to the wait
    EXPECT_TRUE(b.steps->calls("reset").empty());
    b.from_host(msg::HeadsetState{epoch, 3, {}});
    ASSERT_EQ(b.steps->calls("reset").size(), 1u);
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::Idle{}));
    EXPECT_EQ(b.follow().deadline, b.ctx.now_ms + 30000);
  }
  {
    SCOPED_TRACE("connecting here again, while the desk holds the keyboard");
    LogLines logs;
    HeadsetBench b;
    const std::uint64_t route = 7;
    b.route_to_host(route);
    const HeadsetSeat desk{b.host, route};
    b.set([&](HeadsetFollow& f) {
      f.holder = desk;
      f.enter(hs::ConnectingBack{desk, std::nullopt}, 1000, 5000);
    });
    b.from_host(msg::HeadsetState{route, 1, {}});
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::SeatConnecting{desk, true}));
    EXPECT_TRUE(logs.has(Level::info, "the Bluetooth headset is connected to desk"));
    // A first try here that did not fail yet is not confirmed by another computer.
    b.set([&](HeadsetFollow& f) {
      f.enter(hs::ConnectingForSeat{desk, std::nullopt}, 1000, 5000);
    });
    b.from_host(msg::HeadsetState{route, 1, {}});
    EXPECT_TRUE(std::holds_alternative<hs::ConnectingForSeat>(b.follow().state));
    b.set([&](HeadsetFollow& f) {
      f.enter(hs::ConnectingForSeat{desk, "it was off"}, 1000, 5000);
    });
    b.from_host(msg::HeadsetState{route, 1, {}});
    EXPECT_EQ(b.follow().state, HeadsetFollowState(hs::SeatConnecting{desk, true}));
  }
  {
    SCOPED_TRACE("the record names the holder, but the keyboard is home");
    HeadsetBench b;
    const HeadsetSeat desk{b.host, epoch};
    b.set([&](HeadsetFollow& f) {
      f.holder = desk;
      f.enter(hs::ConnectingBack{desk, std::nullopt}, 1000, 5000);
    });
    b.from_host(msg::HeadsetState{epoch, 1, {}});
    EXPECT_TRUE(std::holds_alternative<hs::ConnectingBack>(b.follow().state));
  }
}

TEST(Headset, TheHolderIsTheTargetOnceTheRouteStandsOrTheFollowMovesForIt) {
  namespace ph = kr_core::gate::phase;
  HeadsetBench b;
  const std::uint64_t epoch = 4;
  kr_core::gate::Move move;
  move.seat = b.host;
  b.ctx.gate_view.phase = ph::AwaitingReady{move};
  b.ctx.gate_view.epoch = epoch;
  // Asking: not yet, unless the follow already moves the headset for this very move.
  EXPECT_EQ(b.part->holder(), std::nullopt);
  b.set([&](HeadsetFollow& f) { f.state = hs::LettingGo{HeadsetSeat{b.host, epoch + 1}}; });
  EXPECT_EQ(b.part->holder(), std::nullopt);
  b.set([&](HeadsetFollow& f) { f.state = hs::LettingGo{HeadsetSeat{b.host, epoch}}; });
  EXPECT_EQ(b.part->holder(), (HeadsetSeat{b.host, epoch}));
  b.set([](HeadsetFollow& f) { f.state = hs::Idle{}; });
  b.route_to_host(epoch);
  // There: the target in any case, and the desk said it takes the headset.
  const HeadsetContext c = b.part->context();
  EXPECT_EQ(c.holder, (HeadsetSeat{b.host, epoch}));
  EXPECT_EQ(c.holder_takes, true);
  EXPECT_EQ(c.guest, std::nullopt);
  // Home again: nobody.
  b.ctx.gate_view.phase = ph::Idle{};
  EXPECT_EQ(b.part->holder(), std::nullopt);
}
TEST(Headset, OnlyTheAnswerToTheLatestRequestStepsTheFollow) {
  HeadsetBench b;
  // With the receiver on, the Bluetooth tick sends a refresh on the first step too.
  b.ctx.settings_view.bluetooth.receiver = true;
  // The first step starts the follow for the headset and asks twice; the later ask counts.
  b.steps->on_steps([](HeadsetFollow&, const HeadsetContext&) {
    return HeadsetOutputs{headset_out::Ask{4}, headset_out::Ask{6}};
  });
  b.advance(0);
  EXPECT_TRUE(b.part->follow().follows);
  EXPECT_EQ(b.part->follow().address, kHeadset);
  // The follow's two requests, numbered in a row, then the Bluetooth tick's refresh.
  std::vector<BluetoothRequest> asked = b.bluetooth.take();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].ask, BluetoothAsk::Headset);
  EXPECT_EQ(asked[0].kind, 4);
  EXPECT_EQ(asked[0].address, kHeadset);
  EXPECT_EQ(asked[1].kind, 6);
  EXPECT_EQ(asked[1].number, asked[0].number + 1);
  EXPECT_EQ(asked[2].ask, BluetoothAsk::Receiver);
  EXPECT_EQ(asked[2].number, asked[1].number + 1);
  EXPECT_EQ(b.part->pending(), asked[1].number);

  // The answer to the older request, and one under a number never sent: dropped, still pending.
  b.bluetooth.answer(asked[0], std::string("connected"));
  b.bluetooth.answer(asked[1], std::string("connected"), asked[1].number + 5);
  b.deliver();
  EXPECT_TRUE(b.steps->calls("event").empty());
  EXPECT_EQ(b.part->pending(), asked[1].number);

  // The latest: the follow hears it, then looks at a waiting message; both outputs are done.
  b.steps->on_events([](HeadsetFollow&, const HeadsetContext&) {
    return HeadsetOutputs{headset_out::Say{5, {}, {}}};
  });
  b.steps->on_messages([](HeadsetFollow&, const HeadsetContext&) {
    return HeadsetOutputs{headset_out::Say{8, {}, "the device is busy"}};
  });
  LogLines logs;
  b.bluetooth.answer(asked[1], kr_core::Err{std::string("page timeout")});
  b.deliver();
  const auto events = b.steps->calls("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 6);
  ASSERT_TRUE(events[0].result && !events[0].result->ok());
  EXPECT_EQ(events[0].result->error(), "page timeout");
  EXPECT_EQ(b.steps->calls("message").size(), 1u);
  EXPECT_EQ(b.part->pending(), std::nullopt);
  // Kind 5 is only told; kind 8 is a standing problem with only its `why`.
  EXPECT_TRUE(logs.has(Level::info, "the Bluetooth headset is connected to this computer again"));
  EXPECT_EQ(b.ctx.problems.said("the Bluetooth headset is connected to this computer again"),
            nullptr);
  const std::string kept =
      "the Bluetooth headset could not be let go here (the device is busy), so it stays here";
  EXPECT_TRUE(logs.has(Level::warn, kept));
  EXPECT_TRUE(b.problem(kept, Said::make("sound_bt_kept").with("why", "the device is busy")));
}

TEST(Headset, TheFollowsOutputsAreCarriedOutInOrder) {
  LogLines logs;
  HeadsetBench b(std::nullopt);
  // Without a headset address an Ask does nothing; a Send goes out; a Say with a seat names it.
  b.steps->on_steps([&](HeadsetFollow&, const HeadsetContext&) {
    return HeadsetOutputs{headset_out::Ask{1},
                          headset_out::Send{b.host, msg::HeadsetTake{3, kHeadset}},
                          headset_out::Say{1, b.host, {}}, headset_out::Say{10, b.host, "off"}};
  });
  b.advance(0);
  EXPECT_EQ(b.part->pending(), std::nullopt);
  EXPECT_EQ(b.ctx.recording->sent_of<msg::HeadsetTake>(),
            (std::vector{msg::HeadsetTake{3, kHeadset}}));
  const std::string older =
      "the Bluetooth headset cannot follow the keyboard to desk: its korvane does not know how; "
      "install the same version there";
  EXPECT_TRUE(b.problem(older, Said::make("sound_bt_older").with("seat", "desk")));
  const std::string failed =
      "the Bluetooth headset could not be connected here for desk's keyboard (off); it goes back "
      "there";
  EXPECT_TRUE(b.problem(
      failed, Said::make("sound_bt_take_failed").with("seat", "desk").with("why", "off")));
  EXPECT_TRUE(logs.has(Level::warn, older));
}

TEST(Headset, EveryNoticeOfTheFollowIsToldAndTheFaultsStandWithTheirCodes) {
  struct Case {
    std::uint8_t kind;
    std::string text;
    std::optional<Said> said;  // none: only told
  };
  auto seat_why = [](std::string code) {
    return Said::make(code).with("seat", "desk").with("why", "off");
  };
  const std::vector<Case> cases = {
      {0,
       "the Bluetooth headset is not connected to this computer, so it stays where it is while "
       "keyboard and mouse are on desk",
       std::nullopt},
      {1,
       "the Bluetooth headset cannot follow the keyboard to desk: its korvane does not know "
       "how; install the same version there",
       Said::make("sound_bt_older").with("seat", "desk")},
      {2, "the Bluetooth headset was let go here for desk, which connects it now", std::nullopt},
      {3, "the Bluetooth headset is connected to desk", std::nullopt},
      {4, "desk could not take the Bluetooth headset (off); it is connected here again",
       seat_why("sound_bt_not_taken")},
      {5, "the Bluetooth headset is connected to this computer again", std::nullopt},
      {6,
       "the Bluetooth headset could not be connected to this computer again (off): connect it "
       "in the Bluetooth settings",
       Said::make("sound_bt_not_back").with("why", "off")},
      {7,
       "whether the Bluetooth headset is connected here could not be told (off), so it stays "
       "where it is",
       Said::make("sound_bt_check_failed").with("why", "off")},
      {8, "the Bluetooth headset could not be let go here (off), so it stays here",
       Said::make("sound_bt_kept").with("why", "off")},
      {9, "the Bluetooth headset is connected here, for desk's keyboard", std::nullopt},
      {10,
       "the Bluetooth headset could not be connected here for desk's keyboard (off); it goes "
       "back there",
       seat_why("sound_bt_take_failed")},
      {11, "desk asked this computer to take the Bluetooth headset, but off",
       seat_why("sound_bt_refused")},
      {12, "the Bluetooth headset was let go here, back to desk", std::nullopt},
  };
  for (const Case& k : cases) {
    LogLines logs;
    HeadsetBench b;
    b.steps->on_steps([&](HeadsetFollow&, const HeadsetContext&) {
      return HeadsetOutputs{headset_out::Say{k.kind, b.host, "off"}};
    });
    b.advance(0);
    EXPECT_TRUE(logs.has(k.said ? Level::warn : Level::info, k.text)) << int(k.kind);
    if (k.said) {
      EXPECT_TRUE(b.problem(k.text, *k.said)) << int(k.kind);
    } else {
      EXPECT_EQ(b.ctx.problems.said(k.text), nullptr) << int(k.kind);
    }
  }
}

// The Bluetooth thread cannot take the follow's request: the request fails at once, so the
// follow does not stay letting the headset go, refusing every HeadsetTake, for good.
TEST(Headset, AHeadsetRequestNoThreadTakesFailsAtOnceAndTheFollowEndsIdle) {
  for (const DeadBluetooth& c : dead_bluetooth_channels()) {
    LogLines logs;
    HeadsetBench b;
    b.part = std::make_unique<headset::Headset>(b.ctx, b.ctx, b.ctx, b.ctx, b.ctx, b.ctx.problems,
                                                b.ctx.waiting, b.ctx.guest_view,
                                                std::make_shared<headset::Follow>(), c.channel());
    b.advance(0);  // home: the follow takes the headset setting
    b.route_to_host(5);
    b.advance(10);
    EXPECT_TRUE(std::holds_alternative<hs::Idle>(b.follow().state)) << c.name;
    EXPECT_EQ(b.follow().pending, std::nullopt) << c.name;
    EXPECT_EQ(b.part->pending(), std::nullopt) << c.name;
    const std::string told = "whether the Bluetooth headset is connected here could not be told (" +
                             c.why + "), so it stays where it is";
    EXPECT_TRUE(b.problem(told, Said::make("sound_bt_check_failed").with("why", c.why))) << c.name;
    EXPECT_TRUE(logs.has(Level::warn, told)) << c.name;
    // Nothing is asked again for the same move, and nothing waits on a deadline.
    b.advance(120000);
    EXPECT_EQ(b.part->deadline(), b.ctx.now_ms + kBluetoothTickMs) << "only the Bluetooth tick";
  }
}

TEST(Headset, TheFollowRestartsOnlyWhenHomeAndIdle) {
  LogLines logs;
  HeadsetBench b;
  // Busy before the follow took up the headset: the change waits.
  b.ctx.settings_view.audio.listen = kr_core::ListenChoice::own();
  b.set([](HeadsetFollow& f) { f.state = hs::LettingGo{HeadsetSeat{seat(3), 1}}; });
  b.ctx.settings_view.audio.listen = kr_core::ListenChoice::bluetooth();
  b.advance(0);
  EXPECT_FALSE(b.part->follow().follows);
  b.set([](HeadsetFollow& f) { f.state = hs::Idle{}; });
  b.advance(10);
  EXPECT_TRUE(b.part->follow().follows);
  EXPECT_TRUE(logs.has(Level::info,
                       "the Bluetooth headset AA:BB:CC:DD:EE:01 follows the "
                       "keyboard: the desk listens through it"));
  // The desk listens otherwise now.
  b.ctx.settings_view.audio.listen = kr_core::ListenChoice::own();
  b.advance(10);
  EXPECT_FALSE(b.part->follow().follows);
  EXPECT_EQ(b.part->follow().address, std::nullopt);
  EXPECT_TRUE(logs.has(Level::info,
                       "the Bluetooth headset does not follow the keyboard: the "
                       "desk listens otherwise"));
}

TEST(Headset, TheBluetoothThreadHearsTheReceiverSettingAtOnceAndEveryMinuteWhileItIsOn) {
  HeadsetBench b;
  // The receiver settings the refreshes sent since the last look carried.
  auto refreshes = [&] {
    std::vector<bool> told;
    for (const BluetoothRequest& r : b.bluetooth.take()) {
      if (r.ask == BluetoothAsk::Receiver) told.push_back(r.receiver);
    }
    return told;
  };
  using Told = std::vector<bool>;
  b.advance(0);
  EXPECT_EQ(refreshes(), Told{}) << "off from the start: nothing to look at";
  (void)b.ask_bt(kr_api::Request::BluetoothReceiver{true});
  b.advance(0);
  EXPECT_EQ(refreshes(), Told{true}) << "a change is told on the next step";
  b.advance(59999);
  EXPECT_EQ(refreshes(), Told{});
  b.advance(1);
  EXPECT_EQ(refreshes(), Told{true});
  (void)b.ask_bt(kr_api::Request::BluetoothReceiver{false});
  b.advance(0);
  EXPECT_EQ(refreshes(), Told{false});
  b.advance(60000);
  EXPECT_EQ(refreshes(), Told{});
}

TEST(Headset, AReceiverRequestIsAnsweredWithWhatTheBluetoothThreadMadeOfIt) {
  const std::string no_bluez =
      "the devices that can play here cannot be listed (BlueZ does not run (no org.bluez on the "
      "system bus))";
  const std::string kept =
      "Phone could not be let go (BlueZ refused: busy), so it still plays here";
  struct Case {
    bool on;
    kr_core::Result<std::string, std::string> outcome;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {true, std::string("these can play their sound on this computer now: Phone"),
       "done: paired phones may play their sound here now: connect one from its Bluetooth menu"},
      {true, std::string(),
       "done: paired phones may play their sound here now: connect one from its Bluetooth menu"},
      {false,
       std::string("this computer no longer takes paired devices' sound, and let go of Phone"),
       "done: phones no longer play their sound here"},
      {true, kr_core::Err{no_bluez},
       "failed: the phone receiver is on in korvaned.toml, but " + no_bluez +
           " [sound_bt_receiver]"},
      {false, kr_core::Err{kept},
       "failed: the phone receiver is off in korvaned.toml, but " + kept + " [sound_bt_receiver]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    HeadsetBench b;
    b.ctx.settings_view.bluetooth.receiver = !c.on;
    auto reply = b.ask_bt(kr_api::Request::BluetoothReceiver{c.on});
    const std::vector<BluetoothRequest> sent = b.bluetooth.take();
    ASSERT_EQ(sent.size(), 1u) << "told at once";
    EXPECT_EQ(sent[0].ask, BluetoothAsk::Receiver);
    EXPECT_EQ(sent[0].receiver, c.on);
    EXPECT_EQ(b.ctx.settings_view.bluetooth.receiver, c.on);
    EXPECT_EQ(answer_of(reply), "no answer") << "it waits for the thread";
    // The report of another request answers nothing.
    b.bluetooth.receiver(c.outcome, sent[0].number + 1);
    b.deliver();
    EXPECT_EQ(answer_of(reply), "no answer");
    b.bluetooth.receiver(c.outcome, sent[0].number);
    b.deliver();
    EXPECT_EQ(answer_of(reply), c.answer);
  }
}

TEST(Headset, AReceiverRequestNoThreadTakesFailsAtOnceSayingWhy) {
  for (const DeadBluetooth& c : dead_bluetooth_channels()) {
    SCOPED_TRACE(c.name);
    HeadsetBench b;
    b.part =
        std::make_unique<headset::Headset>(b.ctx, b.ctx, b.ctx, b.ctx, b.ctx, b.ctx.problems,
                                           b.ctx.waiting, b.ctx.guest_view, b.steps, c.channel());
    for (bool on : {true, false}) {
      auto reply = b.ask_bt(kr_api::Request::BluetoothReceiver{on});
      EXPECT_EQ(answer_of(reply), std::string("failed: the phone receiver is ") +
                                      (on ? "on" : "off") +
                                      " in korvaned.toml, but the Bluetooth thread could not "
                                      "start (" +
                                      c.why + "): restart korvaned, and report this with the log");
      EXPECT_EQ(b.ctx.settings_view.bluetooth.receiver, on) << "saved all the same";
    }
    EXPECT_EQ(b.ctx.waiting.size(), 0u);
  }
}

TEST(Headset, TheReceiverNoteAndItsFailure) {
  LogLines logs;
  HeadsetBench b;
  b.bluetooth.receiver(std::string("phones may play here"));
  b.deliver();
  EXPECT_EQ(b.part->receiver_note(), "phones may play here");
  EXPECT_TRUE(logs.has(Level::info, "Bluetooth: phones may play here"));
  b.bluetooth.receiver(std::string());  // no note: nothing changes
  b.deliver();
  EXPECT_EQ(b.part->receiver_note(), "phones may play here");
  b.bluetooth.receiver(kr_core::Err{std::string("no adapter")});
  b.deliver();
  EXPECT_EQ(b.part->receiver_note(), "no adapter");
  const std::string sentence = "Bluetooth, receiver under [bluetooth]: no adapter";
  EXPECT_TRUE(logs.has(Level::warn, sentence));
  EXPECT_TRUE(b.problem(sentence, Said::make("sound_bt_receiver").with("why", "no adapter")));
}

TEST(Headset, ABluetoothRequestIsAnsweredWithTheDevicesOrItsActionsResult) {
  HeadsetBench b;
  b.steps->describe_as("connecting the headset here again");
  b.ctx.settings_view.bluetooth.receiver = true;
  auto park = [&](std::uint64_t number) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    b.ctx.waiting.park(wait_for::Bluetooth{number}, std::move(made.first), b.ctx.now_ms,
                       std::chrono::milliseconds(30000));
    return std::move(made.second);
  };
  auto listed = park(11);
  auto failed = park(12);
  auto acted = park(13);
  b.bluetooth.devices(
      11, std::vector<worker::BluetoothDevice>{{"Headphones", kHeadset, true, false},
                                               {"Phone", kOther, false, true},
                                               {"Old mouse", std::nullopt, false, false}});
  b.bluetooth.devices(12, kr_core::Err{std::string("bluetoothd does not answer")});
  b.bluetooth.action(13, kr_core::Err{std::string("Phone is out of reach")});
  b.deliver();

  kr_api::BluetoothView want;
  want.headset = "AA:BB:CC:DD:EE:01";
  want.headset_now = "connecting the headset here again";
  want.receiver = true;
  want.devices = {{"Headphones", "AA:BB:CC:DD:EE:01", true, false, true},
                  {"Phone", "AA:BB:CC:DD:EE:02", false, true, false},
                  {"Old mouse", std::nullopt, false, false, false}};
  auto got = listed.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, kr_api::Response(want));
  want.devices.clear();
  want.problem = "bluetoothd does not answer";
  got = failed.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, kr_api::Response(want));
  got = acted.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(*got), "failed: Phone is out of reach");
}

TEST(Headset, ABluetoothRequestNoThreadTakesFailsAtOnceAndIsNotParked) {
  for (const DeadBluetooth& c : dead_bluetooth_channels()) {
    SCOPED_TRACE(c.name);
    HeadsetBench b;
    b.part =
        std::make_unique<headset::Headset>(b.ctx, b.ctx, b.ctx, b.ctx, b.ctx, b.ctx.problems,
                                           b.ctx.waiting, b.ctx.guest_view, b.steps, c.channel());
    for (const kr_api::Request& r : bluetooth_requests()) {
      auto got = b.ask_bt(r).try_recv();
      ASSERT_TRUE(got.ok()) << "answered at once";
      EXPECT_EQ(answer_text(got.value()), bluetooth_not_started(c.why));
    }
    // Nothing was parked: no waiter falls due later.
    EXPECT_EQ(b.ctx.waiting.size(), 0u);
  }
}

TEST(Headset, EachBluetoothRequestIsAnsweredByTheReportUnderItsNumber) {
  HeadsetBench b;
  b.ctx.settings_view.bluetooth.receiver = true;
  auto list = b.ask_bt(kr_api::Request::Bluetooth{});
  auto first = b.ask_bt(kr_api::Request::BluetoothConnect{"AA:BB:CC:DD:EE:01"});
  auto second = b.ask_bt(kr_api::Request::BluetoothConnect{"AA:BB:CC:DD:EE:02"});
  b.ctx.settings_view.bluetooth.receiver = false;
  auto let_go = b.ask_bt(kr_api::Request::BluetoothDisconnect{"phone"});

  const std::vector<BluetoothRequest> sent = b.bluetooth.take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].ask, BluetoothAsk::Devices);
  struct Want {
    std::string device;
    bool connect;
    bool receiver;
  };
  const std::vector<Want> wants = {{"AA:BB:CC:DD:EE:01", true, true},
                                   {"AA:BB:CC:DD:EE:02", true, true},
                                   {"phone", false, false}};
  for (std::size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(i);
    const BluetoothRequest& r = sent[i + 1];
    EXPECT_EQ(r.ask, BluetoothAsk::Device);
    EXPECT_EQ(r.device, wants[i].device);
    EXPECT_EQ(r.connect, wants[i].connect);
    EXPECT_EQ(r.receiver, wants[i].receiver);
    EXPECT_GT(r.number, sent[i].number);
  }
  for (auto* reply : {&list, &first, &second, &let_go}) EXPECT_FALSE(reply->try_recv().ok());

  // The second connect's outcome answers it alone; the first waits for its own.
  b.bluetooth.action(sent[2].number, std::string("AA:BB:CC:DD:EE:02 is connected"));
  b.deliver();
  auto got = second.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "done: AA:BB:CC:DD:EE:02 is connected");
  EXPECT_FALSE(first.try_recv().ok());
  b.bluetooth.action(sent[1].number, kr_core::Err{std::string("the device did not answer")});
  b.bluetooth.action(sent[3].number, std::string("phone is let go"));
  b.deliver();
  got = first.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "failed: the device did not answer");
  got = let_go.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "done: phone is let go");

  // The list answers as the thread read it.
  worker::BluetoothDevice phone{"Phone", kr_core::BtAddr::parse("AA:BB:CC:DD:EE:03").value(), true,
                                true};
  b.bluetooth.devices(sent[0].number, std::vector<worker::BluetoothDevice>{phone});
  b.deliver();
  got = list.try_recv();
  ASSERT_TRUE(got.ok());
  const auto& view = std::get<kr_api::BluetoothView>(got.value().value);
  ASSERT_EQ(view.devices.size(), 1u);
  EXPECT_EQ(view.devices[0],
            (kr_api::BtDeviceView{"Phone", std::string("AA:BB:CC:DD:EE:03"), true, true, false}));
  EXPECT_EQ(b.ctx.waiting.size(), 0u);
}

TEST(Headset, ABluetoothRequestWhoseTimeRanOutIsNoLongerParked) {
  HeadsetBench b;
  auto connect = b.ask_bt(kr_api::Request::BluetoothConnect{"AA:BB:CC:DD:EE:01"});
  const std::vector<BluetoothRequest> sent = b.bluetooth.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(b.ctx.waiting.size(), 1u);
  // The engine answers the waiters whose time ran out with their kind's sentence.
  b.ctx.waiting.expire(b.ctx.now_ms + 60'000, [](const auto&) { return std::string("lap"); });
  auto got = connect.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()),
            "failed: Bluetooth is still at it: a device that does not answer can take half a "
            "minute; `korvane bluetooth` shows where things stand [sound_bt_under_way]");
  EXPECT_EQ(b.ctx.waiting.size(), 0u);
  // A late report then finds nobody.
  b.bluetooth.action(sent[0].number, std::string("connected late"));
  b.deliver();
  EXPECT_EQ(b.ctx.waiting.size(), 0u);
}

TEST(Headset, TakesOnlyTheBluetoothRequestsAndItsOwnMessagesAndReports) {
  HeadsetBench b;
  auto made = kr_rt::make_oneshot<kr_api::Response>();
  kr_api::RequestItem other{kr_api::Request{kr_api::Request::Home{}},
                            std::chrono::steady_clock::now() + std::chrono::seconds(30),
                            std::move(made.first)};
  EXPECT_FALSE(b.part->answer(other));
  EXPECT_FALSE(b.part->on_peer_message(b.host, msg::Ready{3}));
  WorkerEvent lock = worker::LockDone{};
  EXPECT_FALSE(b.part->on_worker_event(lock));
}

}  // namespace
}  // namespace korvaned::engine::testing
