#include "net/redial.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <deque>

#include "interface_list.hpp"
#include "kr_test/log_capture.hpp"
#include "net/redial_task.hpp"

namespace kr_link::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::udp;
using kr_link::testing::itf;
using Instant = RedialCore::Instant;
using us = std::chrono::microseconds;

kr_core::id::SeatId seat() {
  kr_core::id::SeatId::Bytes b;
  b.fill(0xab);
  return kr_core::id::SeatId(b);
}

const Instant t0 = Instant{} + 1h;

udp::endpoint at(const char* ip, std::uint16_t port = 47400) {
  return {make_address(ip), port};
}

us pause_of(const redial::Step& s) {
  auto* p = std::get_if<redial::Pause>(&s.command);
  if (!p) {
    ADD_FAILURE() << "no pause";
    return us{-1};
  }
  return p->length;
}

// A pause that ran out, and one that a wake-up ended.
redial::Step slept(RedialCore& core) {
  return core.paused(core.wakes_seen());
}
redial::Step woke(RedialCore& core) {
  return core.paused(core.wakes_seen() + 1);
}

const kr_core::Status<DialError> kUp = kr_core::kOk;
kr_core::Status<DialError> failed(DialError::Kind k) {
  return kr_core::Err{DialError::of(k)};
}

TEST(RedialPause, JitteredGrowingPauses) {
  // Five failures in a row: about 1, 2, 4, 8, 16 s, then 16 s on; at most 25 % above.
  std::uint32_t f = 0;
  const std::int64_t bases[] = {1, 2, 4, 8, 16, 16, 16};
  for (auto base : bases) {
    auto low = plan_pause(PauseMode::backoff, f, 0);
    auto high = plan_pause(PauseMode::backoff, f, 999);
    EXPECT_EQ(low.length, us(base * 1'000'000));
    EXPECT_EQ(high.length, us(base * 1'000'000 + base * 999 * 250));
    EXPECT_EQ(low.failures, f + 1);
    f = low.failures;
  }
  EXPECT_EQ(plan_pause(PauseMode::backoff, UINT32_MAX, 7).failures, UINT32_MAX);
  EXPECT_EQ(plan_pause(PauseMode::lasted, 4, 1999), (PausePlan{us(1'999'000), 0}));
  EXPECT_EQ(plan_pause(PauseMode::asleep, 0, 999), (PausePlan{us(19'996'000), 5}));
  EXPECT_EQ(plan_pause(PauseMode::asleep, 0, 1000), (PausePlan{us(16'000'000), 5}));
}

TEST(RedialAddresses, RosterThenMdnsDedupedSortedAndCut) {
  const auto net = route::net_state_from({itf("eth0", {"192.168.1.5/24"})});
  auto list = redial_addresses({at("100.101.1.1"), at("203.0.113.5"), at("::ffff:192.168.1.20")},
                               at("192.168.1.20"), net);
  EXPECT_EQ(list, (std::vector<udp::endpoint>{at("::ffff:192.168.1.20"), at("203.0.113.5"),
                                              at("100.101.1.1")}));
  std::vector<udp::endpoint> twelve;
  for (int i = 0; i < 12; ++i) {
    twelve.push_back(at(i % 2 ? "100.64.0.1" : "198.51.100.1", static_cast<std::uint16_t>(i + 1)));
  }
  list = redial_addresses(twelve, std::nullopt, net);
  ASSERT_EQ(list.size(), 8u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[i].address(), make_address("198.51.100.1"));
  EXPECT_EQ(list[6], at("100.64.0.1", 2));
  EXPECT_EQ(address_list_text({at("192.168.1.20"), at("fd00::20")}),
            "[192.168.1.20:47400, [fd00::20]:47400]");
}

// Drives the core through one connection and its end.
struct Driven {
  RedialCore core{seat(), 0s};
  redial::Step up(Instant at_time) {
    EXPECT_TRUE(std::holds_alternative<redial::Look>(core.start().command));
    auto s = core.looked({false, true, TakenEnd::none}, at_time, 0);
    EXPECT_TRUE(std::holds_alternative<redial::WaitForChange>(s.command));
    return core.changed();
  }
};

TEST(RedialCore, PauseAfterAConnectionEnds) {
  {
    Driven d;  // lasted 10 s, ended silent
    d.up(t0);
    auto s = d.core.looked({false, false, TakenEnd::other}, t0 + 10s, 500);
    EXPECT_EQ(pause_of(s), us(1'500'000));
    EXPECT_EQ(d.core.failures(), 0u);
  }
  {
    Driven d;  // lasted 9 s: the backoff
    d.up(t0);
    auto s = d.core.looked({false, false, TakenEnd::other}, t0 + 9s, 999);
    EXPECT_EQ(pause_of(s), us(1'249'750));
    EXPECT_EQ(d.core.failures(), 1u);
  }
  {
    Driven d;  // the other side went to sleep
    d.up(t0);
    auto s = d.core.looked({false, false, TakenEnd::asleep}, t0 + 1h, 0);
    EXPECT_EQ(pause_of(s), us(16'000'000));
    EXPECT_EQ(d.core.failures(), 5u);
    EXPECT_TRUE(d.core.asleep());
    s = slept(d.core);
    s = d.core.looked({false, false, TakenEnd::none}, t0 + 2h, 0);
    s = d.core.roster_answered(true, t0 + 2h);
    s = d.core.gathered({at("192.168.1.20")});
    s = d.core.dialed(failed(DialError::Kind::NothingAnswered), t0 + 2h, 0);
    EXPECT_FALSE(s.diagnose) << "no VPN diagnosis after a sleep";
    EXPECT_EQ(pause_of(s), us(16'000'000));  // the sixth failure
  }
  {
    RedialCore core(seat(), 2s);  // an initial delay first, then straight to the roster
    EXPECT_EQ(pause_of(core.start()), us(2'000'000));
    EXPECT_TRUE(std::holds_alternative<redial::Look>(woke(core).command));
    auto s = core.looked({false, false, TakenEnd::none}, t0, 0);
    EXPECT_TRUE(std::holds_alternative<redial::AskRoster>(s.command));
  }
  {
    RedialCore core(seat(), 0s);  // stopped
    (void)core.start();
    EXPECT_TRUE(std::holds_alternative<redial::End>(
        core.looked({true, false, TakenEnd::none}, t0, 0).command));
  }
}

TEST(RedialCore, FailuresLoggingDiagnosisAndWakeUps) {
  RedialCore core(seat(), 0s);
  (void)core.start();
  const std::vector<udp::endpoint> list = {at("192.168.1.20"), at("fd00::20")};
  const std::string fp = seat().fingerprint();
  auto attempt = [&](kr_core::Status<DialError> result) {
    auto s = core.looked({false, false, TakenEnd::none}, t0, 0);
    EXPECT_TRUE(std::holds_alternative<redial::AskRoster>(s.command));
    s = core.roster_answered(true, t0);
    EXPECT_TRUE(std::holds_alternative<redial::GatherAddresses>(s.command));
    s = core.gathered(list);
    EXPECT_EQ(std::get<redial::Dial>(s.command).addresses, list);
    return core.dialed(result, t0, 0);
  };
  // The same failure three times: one INFO line and one diagnosis, then DEBUG lines.
  auto s = attempt(failed(DialError::Kind::NothingAnswered));
  EXPECT_EQ(s.lines, (std::vector<redial::Line>{
                         {kr_rt::log::Level::info,
                          fp + " does not answer at [192.168.1.20:47400, [fd00::20]:47400]: it may "
                               "be off or asleep; dialing it again with backoff"}}));
  EXPECT_EQ(s.diagnose, at("192.168.1.20"));
  EXPECT_EQ(pause_of(s), us(1'000'000));
  (void)slept(core);
  for (int i = 0; i < 2; ++i) {
    s = attempt(failed(DialError::Kind::NothingAnswered));
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].level, kr_rt::log::Level::debug);
    EXPECT_EQ(s.lines[0].text, "dialing " + fp + " failed again: nothing answered");
    EXPECT_FALSE(s.diagnose);
    (void)slept(core);
  }
  EXPECT_EQ(core.failures(), 3u);
  // A wake-up during the pause (a dial asked for) starts the backoff over.
  s = attempt(failed(DialError::Kind::WrongComputer));
  EXPECT_EQ(s.lines[0].text, "the computer at [192.168.1.20:47400, [fd00::20]:47400] is not " + fp +
                                 ": one of its addresses changed; dialing it again");
  EXPECT_EQ(pause_of(s), us(8'000'000));
  (void)woke(core);
  EXPECT_EQ(core.failures(), 0u);
  EXPECT_FALSE(s.not_known_there);
  s = attempt(failed(DialError::Kind::UnknownKey));
  EXPECT_EQ(s.lines[0].text,
            fp + " does not know this computer's key: its check code is not confirmed there yet, "
                 "or it was unpaired there or lost its roster; if it stays so, pair the two again "
                 "with `korvane pair`");
  // The problem is raised once, not at every dial that finds the key still unknown.
  EXPECT_TRUE(s.not_known_there);
  (void)slept(core);
  s = attempt(failed(DialError::Kind::UnknownKey));
  EXPECT_FALSE(s.not_known_there);
  (void)slept(core);
  s = attempt(kr_core::Err{DialError::failed("the endpoint is closed")});
  EXPECT_EQ(s.lines[0].text, "dialing " + fp +
                                 " at [192.168.1.20:47400, [fd00::20]:47400] failed: the endpoint "
                                 "is closed");
  (void)slept(core);
  s = attempt(failed(DialError::Kind::Notice));
  EXPECT_TRUE(s.lines.empty());
  (void)slept(core);
  // Up again: the next end of a short connection is a first failure again.
  s = attempt(kUp);
  EXPECT_TRUE(std::holds_alternative<redial::Look>(s.command));
}

TEST(RedialCore, NoAddressAndNotPaired) {
  RedialCore core(seat(), 0s);
  (void)core.start();
  (void)core.looked({false, false, TakenEnd::none}, t0, 0);
  (void)core.roster_answered(true, t0);
  auto s = core.gathered({});
  EXPECT_EQ(pause_of(s), us(30'000'000));
  EXPECT_TRUE(s.offer_found) << "the first time without an address, found computers are offered";
  (void)slept(core);
  (void)core.looked({false, false, TakenEnd::none}, t0, 0);
  (void)core.roster_answered(true, t0);
  EXPECT_FALSE(core.gathered({}).offer_found) << "once per spell of being paired";
  (void)woke(core);
  EXPECT_EQ(core.failures(), 0u);
  // Removed from the roster: looked at every 100 ms, given up after 30 s.
  (void)core.looked({false, false, TakenEnd::none}, t0, 0);
  s = core.roster_answered(false, t0);
  EXPECT_EQ(pause_of(s), us(100'000));
  (void)slept(core);
  s = core.roster_answered(false, t0 + 29'900ms);
  EXPECT_EQ(pause_of(s), us(100'000));
  s = core.roster_answered(false, t0 + 30s);
  EXPECT_TRUE(std::holds_alternative<redial::End>(s.command));
  EXPECT_EQ(
      s.lines,
      (std::vector<redial::Line>{{kr_rt::log::Level::debug,
                                  seat().fingerprint() + " is not paired; no longer dialing it"}}));
  // Known again in between: the 30 s start over.
  RedialCore back(seat(), 0s);
  (void)back.start();
  (void)back.roster_answered(false, t0);
  (void)back.roster_answered(true, t0 + 20s);
  EXPECT_EQ(pause_of(back.roster_answered(false, t0 + 40s)), us(100'000));
  (void)back.roster_answered(true, t0 + 41s);
  EXPECT_TRUE(back.gathered({}).offer_found) << "paired again: the found computers again";
}

// Wake-ups are counted: one that lands before the look, during the pause or while connected
// is served exactly once, whichever wait it raced.
TEST(RedialCore, EveryWakeUpIsServedOnce) {
  struct Case {
    const char* what;
    std::uint64_t wakes_at_look;  // the count the look after the sleep read
    std::uint64_t wakes_at_pause_end;
    bool dials_at_once;
  };
  const Case cases[] = {
      {"no wake-up: the sleep's pause runs out", 0, 0, false},
      {"woken during the pause", 0, 1, true},
      {"woken before the look (between the close and the look)", 1, 1, true},
      {"woken twice", 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Driven d;
    d.up(t0);
    auto s = d.core.looked({false, false, TakenEnd::asleep, c.wakes_at_look}, t0 + 1h, 0);
    ASSERT_EQ(pause_of(s), us(16'000'000));
    EXPECT_EQ(std::get<redial::Pause>(s.command).wakes_seen, 0u);
    s = d.core.paused(c.wakes_at_pause_end);
    EXPECT_TRUE(std::holds_alternative<redial::Look>(s.command));
    EXPECT_EQ(d.core.failures(), c.dials_at_once ? 0u : 5u);
    // Once dialed, the same wake-ups do not end the next pause.
    (void)d.core.looked({false, false, TakenEnd::none, c.wakes_at_pause_end}, t0 + 2h, 0);
    (void)d.core.roster_answered(true, t0 + 2h);
    s = d.core.gathered({at("192.168.1.20")});
    ASSERT_TRUE(std::holds_alternative<redial::Dial>(s.command));
    s = d.core.dialed(failed(DialError::Kind::NothingAnswered), t0 + 2h, 0);
    EXPECT_EQ(std::get<redial::Pause>(s.command).wakes_seen, c.wakes_at_pause_end);
  }
  // A wake-up while connected asks for nothing: the pause after the end is a full one.
  Driven d;
  EXPECT_TRUE(std::holds_alternative<redial::Look>(d.core.start().command));
  (void)d.core.looked({false, true, TakenEnd::none, 3}, t0, 0);
  auto s = d.core.looked({false, false, TakenEnd::asleep, 3}, t0 + 1h, 0);
  EXPECT_EQ(std::get<redial::Pause>(s.command).wakes_seen, 3u);
}

// A host whose waits end at once, scripted with what the link would report.
struct FakeHost : RedialHost {
  Instant clock = t0;
  std::deque<redial::Looked> looks;
  std::deque<kr_core::Status<DialError>> dials;
  std::vector<us> pauses;
  std::vector<std::vector<udp::endpoint>> dialed;
  std::vector<udp::endpoint> diagnosed;
  int changes = 0;
  bool ended = false;

  Instant now() override { return clock; }
  std::uint32_t random() override { return 0; }
  redial::Looked look() override {
    if (looks.empty()) return {true, false, TakenEnd::none};
    auto l = looks.front();
    looks.pop_front();
    return l;
  }
  asio::awaitable<std::uint64_t> sleep_or_wake(us length, std::uint64_t wakes_seen) override {
    pauses.push_back(length);
    clock += length;
    co_return wakes_seen;
  }
  asio::awaitable<void> wait_change_or_wake() override {
    ++changes;
    clock += 20s;
    co_return;
  }
  bool roster_knows() override { return true; }
  asio::awaitable<std::vector<udp::endpoint>> roster_addresses() override {
    co_return std::vector<udp::endpoint>{at("203.0.113.9")};
  }
  std::optional<udp::endpoint> mdns_address() override { return at("192.168.1.20"); }
  route::NetState net() override {
    return route::net_state_from({itf("eth0", {"192.168.1.5/24"})});
  }
  asio::awaitable<kr_core::Status<DialError>> dial(std::vector<udp::endpoint> a) override {
    dialed.push_back(std::move(a));
    auto r = dials.front();
    dials.pop_front();
    co_return r;
  }
  void diagnose(const udp::endpoint& toward) override { diagnosed.push_back(toward); }
  void not_known_there() override {}
  void offer_found() override { ++offers; }
  int offers = 0;
  void finished() override { ended = true; }
};

TEST(RedialTask, CarriesOutTheCoresCommands) {
  kr_link::testing::LogCapture log;
  auto host = std::make_shared<FakeHost>();
  host->looks = {{false, false, TakenEnd::none},   // first look: dial
                 {false, false, TakenEnd::none},   // after the failure's pause: dial again
                 {false, true, TakenEnd::none},    // up
                 {false, false, TakenEnd::other},  // ended after 20 s: lasted
                 {true, false, TakenEnd::none}};   // stopped
  host->dials = {failed(DialError::Kind::NothingAnswered), kUp};
  asio::io_context io;
  asio::co_spawn(io, redial_task(seat(), 0s, host), asio::detached);
  io.run();
  EXPECT_TRUE(host->ended);
  // The mDNS address is local here, so it is dialed first.
  const std::vector<udp::endpoint> order = {at("192.168.1.20"), at("203.0.113.9")};
  EXPECT_EQ(host->dialed, (std::vector<std::vector<udp::endpoint>>{order, order}));
  EXPECT_EQ(host->diagnosed, std::vector<udp::endpoint>{at("192.168.1.20")});
  EXPECT_EQ(host->pauses, (std::vector<us>{us(1'000'000), us(1'000'000)}));
  EXPECT_EQ(host->changes, 1);
  EXPECT_EQ(log.lines_of("kr_link::quic::dial"),
            std::vector<std::string>{"INFO kr_link::quic::dial: " + seat().fingerprint() +
                                     " does not answer at [192.168.1.20:47400, "
                                     "203.0.113.9:47400]: it may be off or asleep; dialing it "
                                     "again with backoff"});
}

}  // namespace
}  // namespace kr_link::net
