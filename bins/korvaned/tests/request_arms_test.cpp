#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kr_store/settings/settings.hpp"
#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;
using kr_api::Said;

// A ring that counts how often it was set up.
class CountingRing final : public RingInput {
 public:
  int set_ups = 0;
  void show(bool) override {}
  void set_up(bool, std::function<void(std::uint8_t)>) override { ++set_ups; }
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a request bench makes before its engine: the pairing link, the roster writer's queue and
// a folder of its own.
struct RequestBenchFirst {
  std::shared_ptr<PairingLink> pairing = std::make_shared<PairingLink>();
  std::pair<kr_store::RosterSender, kr_rt::Receiver<kr_store::RosterRequest>> saves =
      kr_rt::make_unbounded_queue<kr_store::RosterRequest>();
  std::filesystem::path dir;
  RequestBenchFirst() {
    dir = std::filesystem::temp_directory_path() /
          ("korvane-arms-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
};

struct RequestBench : RequestBenchFirst, EngineBench {
  // The roster writer's stand-in: counts the saves asked and answers each flush that every save
  // is on disk, as the engine waits for that before it answers.
  std::mutex writer_lock;
  std::size_t saves_seen = 0;
  std::atomic<bool> writing{true};
  std::thread writer{[this] {
    while (writing) {
      auto got = saves.second.recv_for(std::chrono::milliseconds(20));
      if (!got.ok()) continue;
      std::lock_guard lock(writer_lock);
      if (got.value().done) {
        (void)got.value().done->send(kr_store::RosterFlushed{kr_core::kOk});
      } else {
        ++saves_seen;
      }
    }
  }};

  // What a test sets up before the engine is made, with the bench's folder at hand.
  using Setup = std::function<void(EngineParts&, const std::filesystem::path& dir)>;
  explicit RequestBench(std::vector<std::string> notes = {}, const Adjust& adjust = {},
                        const Setup& setup = {})
      : EngineBench(std::move(notes), [&](EngineParts& parts, kr_store::Grants& grants) {
          parts.link = pairing;
          parts.own_name = "lap";
          parts.roster_tx = saves.first;
          if (adjust) adjust(parts, grants);
          if (setup) setup(parts, dir);
        }) {}
  ~RequestBench() {
    writing = false;
    writer.join();
    std::filesystem::remove_all(dir);
  }

  Response answer(Request r, std::chrono::milliseconds left = std::chrono::milliseconds(5000)) {
    auto got = ask(std::move(r), left).try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : Response{};
  }
  kr_api::Status status() { return std::get<kr_api::Status>(answer(Request::Status{}).value); }
  std::size_t saves_asked() {
    std::lock_guard lock(writer_lock);
    return std::exchange(saves_seen, 0);
  }
  kr_link::event::Paired paired(std::uint8_t n, std::string name, std::uint32_t check) {
    return kr_link::event::Paired{
        std::move(name), asio::ip::udp::endpoint(asio::ip::make_address("10.0.0.2"), 47400),
        seat(n), check, kr_core::Platform::Linux};
  }
};

TEST(PairingArms, OpenJoinConfirmAndTheNameClash) {
  RequestBench b;
  auto opened = std::get<Response::PairOpen>(b.answer(Request::PairOpen{}).value);
  EXPECT_EQ(opened, (Response::PairOpen{"123 456", 600, "lap"}));
  EXPECT_EQ(b.status().pairing, (kr_api::PairingView{"123 456", 600}));
  b.clock->advance(1'001);
  EXPECT_EQ(b.status().pairing->expires_in_s, 598u);

  // A join from here waits; the computer that proves the code answers it.
  auto join = b.ask(Request::PairJoin{"123 456", std::nullopt});
  b.link_event(b.paired(3, "desk", 12'345));
  auto check = std::get<kr_api::PairCheck>(join.try_recv().value().value);
  EXPECT_EQ(check.name, "desk-2");  // "desk" is paired already
  EXPECT_EQ(check.check, "0001 2345");
  EXPECT_EQ(check.expires_in_s, 300u);
  EXPECT_EQ(b.status().pair_check, check);

  EXPECT_EQ(answer_text(b.answer(Request::PairConfirm{"00012345"})),
            "failed: no computer waits with the check code 00012345: it was confirmed, turned "
            "down or forgotten already. Pair again if it is not listed [pair_check_gone]");
  EXPECT_EQ(b.saves_asked(), 0u);
  EXPECT_EQ(answer_text(b.answer(Request::PairConfirm{" 0001 2345\t"})),
            "done: desk-2 is paired: it may type, move the pointer, switch the monitor and share "
            "the clipboard here. The two connect once its check code is confirmed on desk-2 too");
  EXPECT_EQ(b.saves_asked(), 1u);
  EXPECT_EQ(b.pairing->kept_dialing, std::vector<SeatId>{seat(3)});
  auto peers = std::get<Response::Peers>(b.answer(Request::Peers{}).value).peers;
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].name, "desk-2");
  EXPECT_EQ(peers[1].address, "10.0.0.2:47400");
  EXPECT_TRUE(peers[1].keyboard && peers[1].pointer && peers[1].monitor && peers[1].clipboard);
  EXPECT_FALSE(peers[1].online);
  EXPECT_EQ(b.status().pair_check, std::nullopt);
  // Confirmed once, it waits no more.
  EXPECT_EQ(std::get<Response::Failed>(b.answer(Request::PairConfirm{"0001 2345"}).value).said,
            Said::make("pair_check_gone"));
}

TEST(PairingArms, AFailedJoinAnswersTheWaiterAndTimesRunOut) {
  RequestBench b;
  auto join = b.ask(Request::PairJoin{"123456", std::nullopt}, std::chrono::milliseconds(60'000));
  b.link_event(kr_link::event::PairFailed{{"the code was wrong", "pair_wrong_code", {{"a", "b"}}}});
  EXPECT_EQ(answer_text(join.try_recv().value()), "failed: the code was wrong [pair_wrong_code]");

  // Unanswered, the join falls due a quarter second before its deadline.
  auto late = b.ask(Request::PairJoin{"123456", std::nullopt}, std::chrono::milliseconds(1'000));
  b.clock->advance(800);
  b.engine->step(b.clock->now_ms());
  EXPECT_EQ(answer_text(late.try_recv().value()),
            "failed: pairing is still under way: `korvane peers` lists the computer once it is "
            "done [pair_under_way]");

  // The window closes after ten minutes, an unconfirmed check code after five.
  (void)b.answer(Request::PairOpen{});
  b.link_event(b.paired(3, "mini", 5));
  b.clock->advance(300'000);
  b.engine->step(b.clock->now_ms());
  EXPECT_EQ(b.status().pair_check, std::nullopt);
  const std::string expired =
      "nobody confirmed the check code of mini within 5 minutes, so it was not paired: pair "
      "again, and confirm the code once both screens show the same";
  EXPECT_EQ(b.status().problems.front(), expired);
  EXPECT_EQ(b.status().said.at(expired), Said::make("pair_check_expired").with("seat", "mini"));

  (void)b.answer(Request::PairOpen{});
  EXPECT_EQ(b.engine->next_deadline(b.clock->now_ms()), b.clock->now_ms() + kMaxWaitMs);
  b.clock->advance(600'000);
  b.engine->step(b.clock->now_ms());
  EXPECT_EQ(std::get<kr_api::PairingOutcome::Closed>(b.status().last_pairing->outcome.value).why,
            "its code expired after 10 minutes");
}

TEST(PeerArms, ForgetAndAddress) {
  // A settings file with a portal that leads to desk.
  RequestBench b({}, {}, [](EngineParts& parts, const std::filesystem::path& dir) {
    std::ofstream(dir / "korvaned.toml")
        << "# mine\n[layout]\nportals = [{ a = { seat = \"desk\", display = 1, side = "
           "\"left\", span = [0, 100] }, b = { seat = \"lap\", display = 1, side = "
           "\"right\", span = [0, 100] } }]\n";
    parts.settings_path = dir / "korvaned.toml";
    parts.settings = kr_store::settings::read(dir / "korvaned.toml").value().settings;
  });
  struct Case {
    Request request;
    std::string answer;
  };
  const std::vector<Case> refusals = {
      {Request::PeerForget{"home"},
       "failed: home cannot be a seat name: the command line uses that word [peer_unknown]"},
      {Request::PeerForget{"Desk"},
       "failed: Desk cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', "
       "starting with a letter or digit [peer_unknown]"},
      {Request::PeerForget{"mini"},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]"},
      {Request::PeerAddress{"mini", "10.0.0.3:47400"},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]"},
      {Request::PeerAddress{"desk", "10.0.0.3"},
       "failed: 10.0.0.3 is not an address: give it as host:port, as `korvane status` shows on "
       "that computer, for example 192.168.1.20:47400 [peer_bad_address]"},
  };
  for (const Case& c : refusals) EXPECT_EQ(answer_text(b.answer(c.request)), c.answer);
  EXPECT_EQ(b.saves_asked(), 0u);

  EXPECT_EQ(answer_text(b.answer(Request::PeerAddress{"desk", "desk.local:47400"})),
            "done: korvane looks for desk at desk.local:47400 first from now on");
  EXPECT_EQ(b.pairing->dialled, std::vector<SeatId>{b.host});
  EXPECT_EQ(b.status().peers[0].address, "desk.local:47400");
  EXPECT_EQ(b.saves_asked(), 1u);
  // The same address again changes nothing, so nothing is written.
  (void)b.answer(Request::PeerAddress{"desk", "desk.local:47400"});
  EXPECT_EQ(b.saves_asked(), 0u);

  // Forgetting takes the portals that lead to it, from the file too.
  auto path = b.dir / "korvaned.toml";
  ASSERT_EQ(b.settings().layout.portals.size(), 1u);
  EXPECT_EQ(answer_text(b.answer(Request::PeerForget{"desk"})),
            "done: forgot desk: it can no longer connect to this computer; pair again with "
            "`korvane pair` to undo this");
  EXPECT_EQ(b.pairing->forgotten, std::vector<SeatId>{b.host});
  EXPECT_EQ(b.saves_asked(), 1u);
  EXPECT_TRUE(b.status().peers.empty());
  EXPECT_TRUE(b.settings().layout.portals.empty());
  EXPECT_TRUE(kr_store::settings::read(path).value().settings.layout.portals.empty());
  EXPECT_NE(read_file(path).find("# mine"), std::string::npos);
}

TEST(SettingArms, SavedFirstKeepingComments) {
  auto ring = std::make_shared<CountingRing>();
  RequestBench b({}, {}, [&](EngineParts& parts, const std::filesystem::path& dir) {
    std::ofstream(dir / "korvaned.toml") << "# my settings\n[clipboard]\nfollow = true # shared\n";
    parts.settings_path = dir / "korvaned.toml";
    parts.settings = kr_store::settings::read(dir / "korvaned.toml").value().settings;
    parts.ring = ring;
    parts.settings.pointer.locate = false;
  });
  auto path = b.dir / "korvaned.toml";

  struct Case {
    Request request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Request::Clipboard{false}, "done: the clipboard stays on each computer from now on"},
      {Request::Clipboard{true}, "done: the clipboard follows the keyboard from now on"},
      {Request::SeatPause{"desk", true},
       "done: desk is paused: the next-computer key and the screens' edges pass it by"},
      {Request::SeatPause{"desk", true},
       "done: desk is paused: the next-computer key and the screens' edges pass it by"},
      {Request::SeatPause{"Desk", true},
       "failed: no paired computer is called Desk [peer_unknown]"},
      // Saved, but this bench runs no Bluetooth thread to serve it: the answer says so.
      {Request::BluetoothReceiver{true},
       "failed: the phone receiver is on in korvaned.toml, but the Bluetooth thread could not "
       "start (none was started): restart korvaned, and report this with the log"},
      {Request::BluetoothReceiver{false},
       "failed: the phone receiver is off in korvaned.toml, but the Bluetooth thread could not "
       "start (none was started): restart korvaned, and report this with the log"},
      {Request::Locate{true},
       "done: a shake of the mouse, and input arriving by a key, show where the pointer is"},
      {Request::Locate{true},
       "done: a shake of the mouse, and input arriving by a key, show where the pointer is"},
      {Request::FirewallCheck{}, "done: this computer's firewall is not korvaned's to look at"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_text(b.answer(c.request)), c.answer);
  EXPECT_EQ(ring->set_ups, 1);
  auto saved = kr_store::settings::read(path).value().settings;
  EXPECT_TRUE(saved.clipboard.follow);
  ASSERT_EQ(saved.keys.paused.size(), 1u);  // paused twice, listed once
  EXPECT_EQ(saved.keys.paused[0].view(), "desk");
  EXPECT_TRUE(saved.pointer.locate);
  EXPECT_EQ(saved, b.settings());
  std::string text = read_file(path);
  EXPECT_NE(text.find("# my settings"), std::string::npos);
  EXPECT_TRUE(b.status().peers[0].paused);

  EXPECT_EQ(answer_text(b.answer(Request::SeatPause{"desk", false})),
            "done: desk takes part again");
  EXPECT_TRUE(kr_store::settings::read(path).value().settings.keys.paused.empty());
}

TEST(SettingArms, AFirewallCheckAsksTheWatcherWhenOneRuns) {
  bool asked = false;
  RequestBench b({}, [&](EngineParts& parts, kr_store::Grants&) {
    parts.ask_firewall = [&] { return asked = true; };
  });
  EXPECT_EQ(answer_text(b.answer(Request::FirewallCheck{})),
            "done: korvaned looks at the firewall again");
  EXPECT_TRUE(asked);
}

TEST(SettingArms, AFailedSaveChangesNothingAndWithoutAFileMemoryServes) {
  // A settings file under a plain file cannot be written, even by root.
  RequestBench b({}, {}, [](EngineParts& parts, const std::filesystem::path& dir) {
    std::ofstream(dir / "plain") << "x";
    parts.settings_path = dir / "plain" / "korvaned.toml";
  });
  auto failed = std::get<Response::Failed>(b.answer(Request::Clipboard{false}).value);
  EXPECT_TRUE(failed.message.starts_with("the shared clipboard setting could not be saved: "));
  ASSERT_TRUE(failed.said);
  EXPECT_EQ(failed.said->code, "settings_not_saved");
  EXPECT_TRUE(b.status().clipboard.follow);
  auto pause = std::get<Response::Failed>(b.answer(Request::SeatPause{"desk", true}).value);
  EXPECT_TRUE(pause.message.starts_with("the pause of desk could not be saved: "));
  EXPECT_FALSE(b.status().peers[0].paused);

  // Without a file the settings are kept in memory.
  RequestBench memory;
  EXPECT_TRUE(memory.status().clipboard.follow);
  EXPECT_EQ(answer_text(memory.answer(Request::Clipboard{false})),
            "done: the clipboard stays on each computer from now on");
  EXPECT_FALSE(memory.status().clipboard.follow);
}

TEST(StatusReport, AQuietComputer) {
  RequestBench b({"first"}, [](EngineParts& parts, kr_store::Grants&) {
    parts.log_file = "/logs/korvaned.log";
  });
  kr_api::Status s = b.status();
  EXPECT_EQ(s.version, "0.9.0");
  EXPECT_EQ(s.seat, "lap");
  EXPECT_EQ(s.fingerprint, seat(9).fingerprint());
  EXPECT_EQ(s.listen, std::nullopt);
  EXPECT_EQ(s.input, kr_api::InputView{kr_api::InputView::Home{false}});
  EXPECT_EQ(s.log_file, "/logs/korvaned.log");
  ASSERT_EQ(s.peers.size(), 1u);
  EXPECT_EQ(s.peers[0].name, "desk");
  EXPECT_FALSE(s.peers[0].online);
  EXPECT_EQ(s.peers[0].version, std::nullopt);
  EXPECT_EQ(s.peers[0].volume, 100);
  EXPECT_EQ(s.problems, std::vector<std::string>{"first"});
  EXPECT_TRUE(s.said.empty());
  EXPECT_EQ(s.devices.keyboard, "lap");
  EXPECT_EQ(s.devices.mouse, "lap");
  EXPECT_EQ(s.devices.monitor, std::nullopt);  // no shared monitor anywhere
  EXPECT_EQ(s.audio.now, kr_api::AudioNow{kr_api::AudioNow::Idle{}});
  EXPECT_TRUE(s.audio.follow);  // no listening state known: where the keyboard is
  EXPECT_EQ(s.travel, (kr_api::Travel{true, true, true, false, false}));
  EXPECT_EQ(s.next, std::nullopt);  // desk is not connected
  EXPECT_EQ(s.laptop, std::nullopt);

  // Problems newest first; said only for those with a notice.
  b.link_event(kr_link::event::Notice{{"second", "a", {}}});
  s = b.status();
  EXPECT_EQ(s.problems, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(s.said.size(), 1u);
  EXPECT_EQ(s.said.at("second"), Said::make("a"));

  // A connected computer is online with its version, and next goes to it.
  kr_core::msg::Hello hello;
  hello.seat_name = "desk";
  hello.app_version = "0.9.0";
  b.link_event(kr_link::event::Up{hello, asio::ip::udp::endpoint(), b.host});
  s = b.status();
  EXPECT_TRUE(s.peers[0].online);
  EXPECT_EQ(s.peers[0].version, "0.9.0");
  EXPECT_EQ(s.next, "desk");
  EXPECT_EQ(s.latency.game_older, std::vector<std::string>{"desk"});

  // This computer's displays: a read that failed, then one with a built-in display.
  b.engine->on_worker_event(worker::DisplayList{kr_core::Err{std::string("no X")}});
  s = b.status();
  EXPECT_EQ(s.edge.problem, "this computer's displays cannot be read: no X");
  EXPECT_EQ(s.edge.said, Said::make("edges_no_displays").with("why", "no X"));
  EXPECT_EQ(s.laptop, std::nullopt);
  kr_core::layout::Display builtin;
  builtin.builtin = true;
  b.engine->on_worker_event(worker::DisplayList{worker::DisplayList::Displays{{builtin}, false}});
  s = b.status();
  EXPECT_EQ(s.edge.problem, std::nullopt);
  EXPECT_EQ(s.laptop, true);
}

namespace shared_edges {

namespace layout = kr_core::layout;

layout::Display display(std::uint32_t id, std::int32_t x, std::uint16_t product) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  d.model.vendor = "ABC";
  d.model.product = product;
  return d;
}
// Places a computer as the user does, by the layout request.
void place(RequestBench& b, std::string_view name, std::int32_t x) {
  kr_api::LayoutSet set;
  set.seats[std::string(name)] = kr_api::Placement{x, 0};
  const Response placed = b.answer(Request::Layout{set});
  EXPECT_TRUE(std::holds_alternative<kr_api::LayoutView>(placed.value)) << answer_text(placed);
}
void desk_tells(RequestBench& b, std::vector<layout::Display> displays) {
  b.link_event(kr_link::event::Message{
      b.host, kr_core::msg::Displays{layout::Screens{false, std::move(displays)}}});
}
// This computer's display read, then lap and desk side by side.
void side_by_side(RequestBench& b) {
  b.engine->on_worker_event(
      worker::DisplayList{worker::DisplayList::Displays{{display(3, 0, 0x30)}, false}});
  place(b, "lap", 0);
  place(b, "desk", 5080);
}
// A bench whose shared monitor is set up with `config`.
RequestBench::Adjust with_monitor(const kr_ddc::config::MonitorConfig& config) {
  return [config](EngineParts& parts, kr_store::Grants&) {
    parts.monitor = SharedMonitor{config, {}, false, {}};
  };
}

}  // namespace shared_edges

TEST(StatusReport, ScreenEdgesAndTheComputersTheMonitorKnows) {
  RequestBench b;
  using shared_edges::display;
  auto place = [&](std::string_view name, std::int32_t x) { shared_edges::place(b, name, x); };
  auto desk_tells = [&](std::vector<kr_core::layout::Display> displays) {
    shared_edges::desk_tells(b, std::move(displays));
  };
  b.engine->on_worker_event(
      worker::DisplayList{worker::DisplayList::Displays{{display(3, 0, 0x30)}, false}});
  kr_api::Status s = b.status();
  EXPECT_EQ(s.edge, kr_api::EdgeView{});
  EXPECT_TRUE(s.monitor_seats.empty());

  // Side by side: placed, and watched once a step sent the watch.
  place("lap", 0);
  place("desk", 5080);
  desk_tells({display(1, 0, 0x10)});
  EXPECT_TRUE(b.status().edge.placed);
  EXPECT_FALSE(b.status().edge.watching);
  b.engine->step(b.clock->now_ms());
  s = b.status();
  EXPECT_TRUE(s.edge.placed);
  EXPECT_TRUE(s.edge.watching);
  EXPECT_EQ(s.edge.problem, std::nullopt);

  // Apart: this computer is named first; paused edges show no such problem.
  place("desk", 900000);
  b.engine->step(b.clock->now_ms());
  s = b.status();
  EXPECT_TRUE(s.edge.placed);
  EXPECT_FALSE(s.edge.watching);
  EXPECT_EQ(s.edge.said, Said::make("edges_apart").with("seat", "lap"));
  EXPECT_EQ(s.edge.problem,
            "lap no longer touches another computer on the desk, so no edge leads to it or from "
            "it: its screens changed (a lid, a dock, a monitor) since the layout was saved; place "
            "it again in Settings, Screens side by side");
  EXPECT_EQ(answer_text(b.answer(Request::EdgePause{true})).rfind("done: ", 0), 0u);
  s = b.status();
  EXPECT_TRUE(s.edge.paused);
  EXPECT_EQ(s.edge.problem, std::nullopt);
}

TEST(StatusReport, ScreenEdgesIntoTheSharedMonitorAndTheComputersItKnows) {
  using shared_edges::display;
  // A shared monitor the desk's two displays do not tell apart: no edge leads into it.
  kr_ddc::config::MonitorConfig config;
  config.key = "ABC:0099:";
  config.own_input = 15;
  config.peers.push_back({"Desk", 17, true});
  RequestBench b({}, shared_edges::with_monitor(config));
  shared_edges::side_by_side(b);
  shared_edges::desk_tells(b, {display(1, 0, 0x10), display(2, 1920, 0x11)});
  kr_api::Status s = b.status();
  EXPECT_TRUE(s.edge.placed);
  EXPECT_EQ(s.edge.said, Said::make("edges_shared_closed").with("seat", "desk"));
  EXPECT_EQ(s.edge.problem,
            "Korvane cannot tell or switch the shared monitor at desk, so no edge leads into it; "
            "the key still moves keyboard and mouse, and the monitor's own button switches the "
            "picture. Mark the shared display by hand (Settings, Screens side by side, or "
            "`korvane layout shared desk <display>`), so no edge crosses into it blind");
  EXPECT_EQ(s.monitor_seats, (std::vector<std::string>{"lap", "desk"}));

  // Its display told by the monitor's key, while nobody knows what the monitor shows.
  shared_edges::desk_tells(b, {display(1, 0, 0x99), display(2, 1920, 0x11)});
  s = b.status();
  EXPECT_EQ(s.edge.said, Said::make("edges_wait_owner"));
  EXPECT_EQ(s.edge.problem,
            "nobody knows yet which computer the shared monitor shows, so its edges stay closed "
            "until a switch takes the monitor or the monitor answers");

  // Without this computer's own input the monitor still knows the desk.
  config.own_input.reset();
  RequestBench without_own({}, shared_edges::with_monitor(config));
  shared_edges::side_by_side(without_own);
  shared_edges::desk_tells(without_own, {display(1, 0, 0x99), display(2, 1920, 0x11)});
  EXPECT_EQ(without_own.status().monitor_seats, std::vector<std::string>{"desk"});
}

TEST(RequestWaiters, PairAndBluetoothWaiters) {
  Waiters w;
  auto pair = kr_rt::make_oneshot<Response>();
  auto bt1 = kr_rt::make_oneshot<Response>();
  auto bt2 = kr_rt::make_oneshot<Response>();
  auto bt3 = kr_rt::make_oneshot<Response>();
  w.park(wait_for::Pair{}, std::move(pair.first), 0, std::chrono::milliseconds(60'000));
  w.park(wait_for::Bluetooth{1}, std::move(bt1.first), 0, std::chrono::milliseconds(60'000));
  w.park(wait_for::Bluetooth{2}, std::move(bt2.first), 0, std::chrono::milliseconds(60'000));
  w.park(wait_for::Bluetooth{3}, std::move(bt3.first), 0, std::chrono::milliseconds(1'000));
  w.settle(wait_for::Bluetooth{2}, Response::Done{"two"});
  EXPECT_EQ(answer_text(bt2.second.try_recv().value()), "done: two");
  EXPECT_FALSE(bt1.second.try_recv().ok());
  w.expire(750, [](const std::optional<SeatId>&) { return std::string(); });
  EXPECT_EQ(answer_text(bt3.second.try_recv().value()),
            "failed: Bluetooth is still at it: a device that does not answer can take half a "
            "minute; `korvane bluetooth` shows where things stand [sound_bt_under_way]");
  w.settle(wait_for::Bluetooth{1}, Response::Done{"one"});
  EXPECT_EQ(answer_text(bt1.second.try_recv().value()), "done: one");
  EXPECT_TRUE(w.has(wait_for::Pair{}));
  w.stop_all();
  EXPECT_EQ(answer_text(pair.second.try_recv().value()),
            "failed: korvaned stopped before it finished [service_stopped]");
}

TEST(StatusReport, NextFollowsTheOrderAndPassesPausedComputersBy) {
  // `order`: the order of the next-computer key the settings start with.
  auto bench = [](std::vector<kr_core::id::SeatName> order) {
    auto b = std::make_unique<RequestBench>(
        std::vector<std::string>{},
        [order](EngineParts& parts, kr_store::Grants&) { parts.settings.keys.order = order; });
    {
      std::unique_lock lock(b->roster->lock);
      for (auto [n, name] : {std::pair{2, "alpha"}, std::pair{3, "zed"}}) {
        b->roster->roster.peers.push_back(kr_store::PeerRecord{
            seat(static_cast<std::uint8_t>(n)), *kr_core::id::SeatName::parse(name),
            kr_core::Platform::Linux, kr_store::Grants{}, std::nullopt, std::nullopt, 0});
      }
    }
    for (std::uint8_t n : {1, 2, 3}) {
      kr_core::msg::Hello hello;
      hello.app_version = "0.9.0";
      b->link_event(kr_link::event::Up{hello, asio::ip::udp::endpoint(), seat(n)});
    }
    return b;
  };
  EXPECT_EQ(bench({})->status().next, "alpha");  // by name
  auto b = bench({*kr_core::id::SeatName::parse("zed")});
  EXPECT_EQ(b->status().next, "zed");  // the order first
  EXPECT_EQ(answer_text(b->answer(Request::SeatPause{"zed", true})),
            "done: zed is paused: the next-computer key and the screens' edges pass it by");
  EXPECT_EQ(b->status().next, "alpha");
}

}  // namespace
}  // namespace korvaned::engine::testing
