// Two engines on real links on 127.0.0.1: one computer's keyboard and mouse go to the other by a
// chord and come back, with keys, pointer totals and pings crossing for real.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/ports/sim/sim_capture.hpp"
#include "engine/ports/sim/sim_chords.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/running_engine.hpp"
#include "watched_ports.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_core::keys::Usage;
namespace gate = kr_core::gate;

std::pair<std::int32_t, std::int32_t> moved(const sim::SimInjector& i) {
  std::pair<std::int32_t, std::int32_t> sum;
  for (const InputEvent& e : i.injected()) {
    if (e.kind == InputEvent::Kind::Move) {
      sum.first += e.x;
      sum.second += e.y;
    }
  }
  return sum;
}

std::vector<InputEvent> keys_of(const sim::SimInjector& i) {
  std::vector<InputEvent> keys;
  for (const InputEvent& e : i.injected()) {
    if (e.kind == InputEvent::Kind::Key) keys.push_back(e);
  }
  return keys;
}

TEST(EnginePair, AChordTakesKeyboardAndMouseOverAndBack) {
  ASSERT_GE(sodium_init(), 0);
  asio::thread_pool pool(2);
  LoopbackComputer a("desk");
  LoopbackComputer b("laptop");
  b.pair_with(a, std::nullopt);
  ASSERT_TRUE(b.start(pool.get_executor())) << b.start_error;
  // To desk, laptop is a Mac: PrintScreen goes there as F13.
  a.pair_with(b, b.link->listen_addr()->port(), kr_core::Platform::Macos);
  ASSERT_TRUE(a.start(pool.get_executor())) << a.start_error;
  RunningEngine source(a, std::make_shared<WatchedInjector>());
  auto injected = std::make_shared<WatchedInjector>();
  RunningEngine target(b, injected);

  // Once both ends are connected and each engine has heard it, the chord for laptop.
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!(a.connected_to(b.key) && b.connected_to(a.key)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  // Each engine has seen the other come up once it answers a request.
  ASSERT_TRUE(source.ask(kr_api::Request::Home{}));
  ASSERT_TRUE(target.ask(kr_api::Request::Home{}));
  kr_input::ChordEvent chord;
  chord.target = gate::Target::seat(*kr_core::id::SeatName::parse("laptop"));
  ASSERT_TRUE(source.capture(chord));
  ASSERT_TRUE(source.word_reaches(gate::GatePosition::Remote));
  const std::uint64_t generation = source.word->load().generation.value;

  // Keys in order, with PrintScreen among them.
  const std::vector<std::pair<std::uint16_t, bool>> typed = {
      {0xE1, true}, {0x04, true}, {0x04, false}, {0x46, true}, {0x46, false}};
  for (const auto& [id, down] : typed) {
    kr_input::KeyEvent k;
    k.down = down;
    k.usage_page = 7;
    k.usage_id = id;
    k.generation = generation;
    k.time = source.clock->now_ms();
    ASSERT_TRUE(source.capture(k));
  }
  const std::vector<InputEvent> want_keys = {
      InputEvent::key(true, {7, 0xE1}), InputEvent::key(true, {7, 0x04}),
      InputEvent::key(false, {7, 0x04}), InputEvent::key(true, {7, 0x68}),
      InputEvent::key(false, {7, 0x68})};
  EXPECT_TRUE(injected->wait_until(
      [&](const sim::SimInjector& i) { return keys_of(i).size() >= want_keys.size(); }));

  // Two pointer changes microseconds apart: the second waits for the next slot, and the totals
  // arrive whole.
  kr_input::PointerSums sums(source.pointer);
  sums.publish(generation, 5, 3, 0, 0, source.clock->now_us());
  sums.publish(generation, 2, 1, 0, 0, source.clock->now_us());
  EXPECT_TRUE(injected->wait_until(
      [](const sim::SimInjector& i) { return moved(i) == std::make_pair(7, 4); }));

  // Pings hold the route well past the 1.5 s leases and the 1.3 s silence.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(source.word->load().kind, gate::GatePosition::Remote);
  EXPECT_EQ(source.word->load().generation.value, generation);

  // The home chord brings them back; laptop lets go of the Shift still down.
  kr_input::ChordEvent home;
  home.target = gate::Target::home();
  ASSERT_TRUE(source.capture(home));
  ASSERT_TRUE(source.word_reaches(gate::GatePosition::Local));
  EXPECT_TRUE(injected->wait_until([](const sim::SimInjector& i) { return i.down().empty(); }));

  source.stop();
  target.stop();
  std::vector<InputEvent> want = want_keys;
  want.push_back(InputEvent::key(false, {7, 0xE1}));
  EXPECT_EQ(injected->locked([&] { return keys_of(injected->sim()); }), want);
  EXPECT_EQ(injected->locked([&] { return moved(injected->sim()); }), std::make_pair(7, 4));
  a.link->shutdown();
  b.link->shutdown();
  pool.join();
}

// A move to a computer that cannot type (its session is locked) is refused in words that name
// that computer, not "this computer", which would read as the one asking.
TEST(EnginePair, ARefusalFromALockedComputerNamesIt) {
  ASSERT_GE(sodium_init(), 0);
  asio::thread_pool pool(2);
  LoopbackComputer a("desk");
  LoopbackComputer b("laptop");
  b.pair_with(a, std::nullopt);
  ASSERT_TRUE(b.start(pool.get_executor())) << b.start_error;
  a.pair_with(b, b.link->listen_addr()->port());
  ASSERT_TRUE(a.start(pool.get_executor())) << a.start_error;
  RunningEngine source(a, std::make_shared<WatchedInjector>());
  auto injected = std::make_shared<WatchedInjector>();
  injected->refuse_begin(
      "this computer's session is locked, where no program can type: unlock it there");
  RunningEngine target(b, injected);
  ASSERT_TRUE(engines_meet(a, source, b, target));

  const auto answer = source.ask(kr_api::Request::Move{"laptop", std::nullopt});
  ASSERT_TRUE(answer);
  const auto* failed = std::get_if<kr_api::Response::Failed>(&answer->value);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->message.find("moving them to laptop was refused, it cannot type into its own "
                                 "system; see its log for the missing permission (laptop's session "
                                 "is locked, where no program can type: unlock it there)"),
            std::string::npos)
      << failed->message;
  EXPECT_EQ(source.word->load().kind, gate::GatePosition::Local);

  source.stop();
  target.stop();
  a.link->shutdown();
  b.link->shutdown();
  pool.join();
}

}  // namespace
}  // namespace korvaned::engine::testing
