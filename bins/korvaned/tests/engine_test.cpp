#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include <algorithm>

#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;
using Request = kr_api::Request;

TEST(Engine, StartNotesBecomeStandingProblems) {
  EngineBench b({"first note", "second note"});
  EXPECT_EQ(problem_list(*b.engine), (std::vector<std::string>{"second note", "first note"}));
  EXPECT_FALSE(b.engine->problems().passing("first note"));
}

// The last op that was not built, peer-volume, is answered by its own arm now; without a
// settings file the change is kept in memory only.
TEST(Engine, EveryOpIsAnsweredByItsArm) {
  EngineBench b;
  struct Case {
    Request request;
    std::string answer;
  };
  std::vector<Case> cases = {
      {Request::PeerVolume{"desk", 50, false}, "done: desk's sound plays at 50 in this headset"},
  };
  for (Case& c : cases) {
    auto answer = b.ask(std::move(c.request));
    auto got = answer.try_recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(answer_text(got.value()), c.answer);
  }
}

TEST(Engine, HomeAndPanicWithNothingCrossedAnswerAtOnce) {
  EngineBench b;
  auto home = b.ask(Request::Home{});
  EXPECT_EQ(answer_text(home.try_recv().value()), "done: keyboard and mouse are already here");
  auto panic = b.ask(Request::Panic{});
  EXPECT_EQ(answer_text(panic.try_recv().value()),
            "done: nothing to end: this computer's keyboard and mouse are here, and no other "
            "computer's are on it; any sound that crossed has stopped");
}

TEST(Engine, AComputerUpIsLoggedAtItsAddressAsTheLinkWritesIt) {
  // An IPv4 address that reached a dual-stack socket is said as IPv4, an IPv6 one in brackets.
  const std::pair<std::string, std::string> cases[] = {
      {"::ffff:10.0.0.7", "10.0.0.7:4711"},
      {"fe80::1", "[fe80::1]:4711"},
  };
  for (const auto& [address, text] : cases) {
    LogLines logs;
    EngineBench b;
    msg::Hello hello;
    hello.seat_name = "desk";
    hello.platform = kr_core::Platform::Linux;
    hello.app_version = "0.9.0";
    b.link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address(address), 4711), b.host});
    EXPECT_TRUE(logs.has(Level::info, "link up: desk at " + text + " (linux, korvane 0.9.0)"))
        << address;
  }
}

TEST(Engine, AGuestRouteArrivesOverLinkEventsAndPanicEndsIt) {
  LogLines logs;
  EngineBench b;
  asio::ip::udp::endpoint at(asio::ip::make_address("127.0.0.1"), 4711);
  msg::Hello hello;
  hello.seat_name = "desk";
  hello.platform = kr_core::Platform::Linux;
  hello.app_version = "0.9.0";
  b.link_event(kr_link::event::Up{hello, at, b.host});
  EXPECT_TRUE(logs.has(Level::info, "link up: desk at 127.0.0.1:4711 (linux, korvane 0.9.0)"));

  b.guest_route(5);
  ASSERT_EQ(b.engine->guest_route().state, guest::RouteState::Active);
  EXPECT_EQ(b.link->sent_of<msg::Ready>().size(), 1u);
  EXPECT_EQ(b.link->sent_of<msg::Active>().size(), 1u);

  b.key(5, 1, kr_core::keys::Usage{0x07, 0x04}, true, KeyPointer{1, 3, -4});
  std::vector<InputEvent> want = {InputEvent::move(3, -4),
                                  InputEvent::key(true, kr_core::keys::Usage{0x07, 0x04})};
  EXPECT_EQ(b.injector->injected(), want);

  // A ping from the host is answered as its guest; it also renews the route.
  kr_link::OtherDatagram ping;
  ping.wide = 77;
  ping.word_a = 5;
  b.link_event(kr_link::event::Datagram{b.host, ping, std::chrono::steady_clock::now()});
  ASSERT_EQ(b.link->datagrams.size(), 1u);
  const auto& reply = std::get<kr_link::OtherDatagram>(b.link->datagrams[0].second);
  EXPECT_TRUE(reply.flag);
  EXPECT_EQ(reply.wide, 77u);
  EXPECT_EQ(reply.word_a, 5u);
  EXPECT_EQ(reply.first, 2);

  auto panic = b.ask(Request::Panic{});
  EXPECT_EQ(answer_text(panic.try_recv().value()),
            "done: ended desk's keyboard and mouse on this computer; desk is blocked here for 1 "
            "minute");
  EXPECT_EQ(b.engine->guest_route().state, guest::RouteState::Vacant);
  EXPECT_TRUE(b.injector->down().empty());
  EXPECT_EQ(b.link->sent_of<msg::Abort>().size(), 1u);
}

TEST(Engine, ALinkDownHoldsTheGuestRoute) {
  LogLines logs;
  EngineBench b;
  b.guest_route(5);
  b.link_event(kr_link::event::Down{b.host, "timed out", true});
  EXPECT_TRUE(logs.has(Level::warn, "link down: desk: timed out"));
  EXPECT_EQ(b.engine->guest_route().state, guest::RouteState::Held);
}

TEST(Engine, FirewallProblemsReplaceEachOtherAndClear) {
  EngineBench b({"standing note"});
  b.engine->on_daemon_event(power::Firewall{power::FirewallState::NotCovered});
  b.engine->on_daemon_event(power::Firewall{power::FirewallState::Blocked});
  auto list = problem_list(*b.engine);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0],
            "firewalld blocks Korvane, so other computers may not reach this one: press Allow in "
            "Korvane's window, or run `korvane firewall allow`");
  EXPECT_EQ(b.engine->problems().said(list[0])->code, "link_firewall_rule");
  b.engine->on_daemon_event(power::Firewall{power::FirewallState::LetsIn});
  EXPECT_EQ(problem_list(*b.engine), (std::vector<std::string>{"standing note"}));
}

TEST(Engine, SleepIsAcknowledgedAfterTheShortWaitWhenInputIsHome) {
  LogLines logs;
  EngineBench b;
  auto first = kr_rt::make_oneshot<kr_core::Unit>();
  auto second = kr_rt::make_oneshot<kr_core::Unit>();
  b.guest_route(5);
  b.engine->on_daemon_event(power::Sleep{std::move(first.first)});
  EXPECT_TRUE(logs.has(Level::info, "this computer is going to sleep: input comes home first"));
  EXPECT_EQ(b.engine->guest_route().state, guest::RouteState::Vacant);
  b.clock->advance(100);
  b.engine->on_daemon_event(power::Sleep{std::move(second.first)});
  b.clock->advance(49);
  b.engine->step(b.clock->now_ms());
  EXPECT_FALSE(first.second.try_recv().ok());
  EXPECT_EQ(b.link->sleeps, 0);
  b.clock->advance(1);  // 150 ms after the first notice, not after the second
  b.engine->step(b.clock->now_ms());
  EXPECT_EQ(b.link->sleeps, 1);
  EXPECT_TRUE(first.second.try_recv().ok());
  EXPECT_TRUE(second.second.try_recv().ok());

  b.engine->on_daemon_event(power::Woke{});
  EXPECT_EQ(b.link->wakes, 1);
  EXPECT_TRUE(
      logs.has(Level::info, "this computer woke from sleep; a route it slept through is over"));
}

TEST(Engine, SleepIsAcknowledgedAtTheLatestAfterASecond) {
  EngineBench b;
  auto ack = kr_rt::make_oneshot<kr_core::Unit>();
  auto panel = std::make_shared<std::atomic<int>>(0);
  b.guest_route(5);
  // A guest that comes back before the sleep holds the early answer off; the late one comes.
  b.engine->on_daemon_event(power::Sleep{std::move(ack.first)});
  b.guest_route(6);
  b.clock->advance(999);
  b.engine->step(b.clock->now_ms());
  EXPECT_FALSE(ack.second.try_recv().ok());
  b.clock->advance(1);
  b.engine->step(b.clock->now_ms());
  EXPECT_TRUE(ack.second.try_recv().ok());
}

TEST(Engine, TheLoopStopsAtOnceWhenNothingIsRoutedAndAnswersEveryone) {
  LogLines logs;
  EngineBench b;
  auto ack = kr_rt::make_oneshot<kr_core::Unit>();
  auto later = kr_rt::make_oneshot<kr_api::Response>();
  ASSERT_TRUE(b.daemon.first.try_send(power::Stop{"a test", std::move(ack.first)}).ok());
  // Queued behind the stop: never taken, dropped with its queue.
  ASSERT_TRUE(b.requests.first
                  .try_send(kr_api::RequestItem{
                      Request::Home{}, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                      std::move(later.first)})
                  .ok());
  b.run();
  EXPECT_TRUE(ack.second.try_recv().ok());
  EXPECT_EQ(b.link->shutdowns, 1);
  // The first step clears the (empty) home set of chords; the stop clears them again.
  EXPECT_EQ(b.chords->clears, 2);
  EXPECT_EQ(b.injector->calls().back().op, sim::SimInjector::Call::Op::Flush);
  EXPECT_EQ(b.capture->requests_of<capture::Readiness>().size(), 1u);
  EXPECT_TRUE(logs.has(Level::info, "stopping (a test): keyboard and mouse come home first"));
  EXPECT_TRUE(logs.has(Level::info, "stopped"));
  EXPECT_FALSE(logs.has(Level::warn, "stopping before the return finished"));
}

TEST(Engine, TheStopRequestIsAnsweredBeforeTheStop) {
  LogLines logs;
  EngineBench b;
  auto answer = kr_rt::make_oneshot<kr_api::Response>();
  ASSERT_TRUE(b.requests.first
                  .try_send(kr_api::RequestItem{
                      Request::Stop{}, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                      std::move(answer.first)})
                  .ok());
  b.run();
  EXPECT_EQ(answer_text(answer.second.try_recv().value()),
            "done: korvaned is stopping: keyboard and mouse come home first");
  EXPECT_TRUE(logs.has(Level::info,
                       "stopping (`korvane` asked it to): keyboard and mouse come home first"));
  EXPECT_EQ(b.link->shutdowns, 1);
}

TEST(Engine, AStopWithAGuestEndsTheGuestRouteFirst) {
  EngineBench b;
  b.guest_route(5);
  b.key(5, 1, kr_core::keys::Usage{0x07, 0xE1}, true);
  ASSERT_EQ(b.injector->down().size(), 1u);
  ASSERT_TRUE(b.daemon.first.try_send(power::Stop{"a test", std::nullopt}).ok());
  b.run();
  EXPECT_TRUE(b.injector->down().empty());
  auto aborts = b.link->sent_of<msg::Abort>();
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].reason, msg::AbortReason::Stopping);
}

TEST(Engine, QueuedCaptureMessagesComeBeforeARequest) {
  EngineBench b;
  b.guest_route(5);
  auto panic_answer = kr_rt::make_oneshot<kr_api::Response>();
  auto stop_answer = kr_rt::make_oneshot<kr_api::Response>();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  ASSERT_TRUE(
      b.requests.first
          .try_send(kr_api::RequestItem{Request::Panic{}, deadline, std::move(panic_answer.first)})
          .ok());
  ASSERT_TRUE(
      b.requests.first
          .try_send(kr_api::RequestItem{Request::Stop{}, deadline, std::move(stop_answer.first)})
          .ok());
  ASSERT_TRUE(
      b.captured.first.try_send(kr_input::ChordEvent{0, kr_core::gate::Target::panic()}).ok());
  b.run();
  // The panic chord ended the guest route first, so the request found nothing to end.
  EXPECT_EQ(answer_text(panic_answer.second.try_recv().value()),
            "done: nothing to end: this computer's keyboard and mouse are here, and no other "
            "computer's are on it; any sound that crossed has stopped");
  EXPECT_EQ(b.link->sent_of<msg::Abort>()[0].reason, msg::AbortReason::TargetPanic);
}

TEST(Waiters, DeadlinesSettlingAndTheStop) {
  Waiters w;
  auto move = kr_rt::make_oneshot<kr_api::Response>();
  auto other_move = kr_rt::make_oneshot<kr_api::Response>();
  auto home = kr_rt::make_oneshot<kr_api::Response>();
  auto late = kr_rt::make_oneshot<kr_api::Response>();
  w.park(wait_for::Move{seat(1)}, std::move(move.first), 1000, std::chrono::milliseconds(37000));
  w.park(wait_for::Move{seat(2)}, std::move(other_move.first), 1000,
         std::chrono::milliseconds(37000));
  w.park(wait_for::Home{}, std::move(home.first), 1000, std::chrono::milliseconds(200));
  w.park(wait_for::Home{}, std::move(late.first), 1000, std::chrono::milliseconds(60000));
  EXPECT_EQ(w.deadline(), 1000u);  // 200 ms left is less than the margin

  w.expire(1000, [](const std::optional<SeatId>&) { return std::string("laptop"); });
  EXPECT_EQ(answer_text(home.second.try_recv().value()),
            "failed: bringing keyboard and mouse home is still under way: `korvane status` shows "
            "where they are [switch_home_under_way]");
  EXPECT_EQ(w.deadline(), 1000u + 37000 - 250);

  w.settle(wait_for::Move{seat(1)}, kr_api::Response::Done{"moved"});
  EXPECT_EQ(answer_text(move.second.try_recv().value()), "done: moved");
  EXPECT_FALSE(other_move.second.try_recv().ok());

  w.expire(1000 + 36750, [](const std::optional<SeatId>&) { return std::string("laptop"); });
  auto overdue = other_move.second.try_recv();
  ASSERT_TRUE(overdue.ok());
  const auto& failed = std::get<kr_api::Response::Failed>(overdue.value().value);
  EXPECT_EQ(failed.message,
            "moving keyboard and mouse to laptop is still under way: `korvane status` shows where "
            "they are");
  EXPECT_EQ(failed.said, kr_api::Said::make("switch_under_way").with("seat", "laptop"));

  w.stop_all();
  EXPECT_EQ(answer_text(late.second.try_recv().value()),
            "failed: korvaned stopped before it finished [service_stopped]");
  EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace korvaned::engine::testing
