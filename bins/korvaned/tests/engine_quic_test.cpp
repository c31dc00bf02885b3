// The guest side of a route over real links on loopback: one computer drives a route by hand
// through its own QuicLink, the other runs an engine on its QuicLink with a sim injector.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <thread>

#include "kr_test/engine_fixture.hpp"
#include "kr_test/loopback_computer.hpp"

namespace korvaned::engine::testing {
namespace {

using namespace std::chrono_literals;
using kr_core::keys::Usage;
namespace quic = kr_link::quic;
namespace net = kr_link::net;

TEST(EngineQuic, AHostsKeysReachTheInjectorInOrderAndAllAreUpAfterwards) {
  ASSERT_GE(sodium_init(), 0);
  asio::thread_pool pool(2);
  LoopbackComputer host("desk");
  LoopbackComputer guest("laptop");
  guest.pair_with(host, std::nullopt);
  ASSERT_TRUE(guest.start(pool.get_executor())) << guest.start_error;
  host.pair_with(guest, guest.link->listen_addr()->port());
  ASSERT_TRUE(host.start(pool.get_executor())) << host.start_error;
  ASSERT_TRUE(host.next<kr_link::event::Up>());

  // The guest's engine, on its own thread, on a clock that moves only when the test says.
  auto clock = std::make_shared<kr_rt::ManualClock>(1000);
  auto injector = std::make_shared<sim::SimInjector>();
  auto workers = kr_rt::make_unbounded_queue<WorkerEvent>();
  auto captured = kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
  auto requests = kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
  auto daemon = kr_rt::make_unbounded_queue<power::DaemonEvent>();
  EngineParts parts;
  parts.clock = clock;
  parts.own_id = guest.key;
  parts.link = guest.link;
  parts.injector = injector;
  parts.capture = std::make_shared<sim::SimCapture>(workers.first);
  parts.chords = std::make_shared<sim::SimChords>();
  parts.roster = guest.roster;
  parts.worker_tx = workers.first;
  Engine engine(std::move(parts));
  asio::io_context io;
  asio::co_spawn(io,
                 engine.run(EngineInputs{std::move(captured.second), std::move(*guest.events),
                                         std::move(requests.second), std::move(daemon.second),
                                         std::move(workers.second)}),
                 asio::detached);
  std::thread runner([&] { io.run(); });

  const std::uint64_t epoch = 41;
  kr_core::msg::Prepare prepare;
  prepare.epoch = epoch;
  ASSERT_TRUE(host.link->send(guest.key, prepare).ok());
  auto ready = host.next_message<kr_core::msg::Ready>();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->epoch, epoch);
  ASSERT_TRUE(host.link->send(guest.key, kr_core::msg::Activate{epoch, false, true}).ok());
  auto active = host.next_message<kr_core::msg::Active>();
  ASSERT_TRUE(active);

  // Keys in order, each with the pointer totals it was pressed at; a ping is answered as guest.
  const std::vector<std::pair<Usage, bool>> keys = {{{0x07, 0xE1}, true},
                                                    {{0x07, 0x04}, true},
                                                    {{0x07, 0x04}, false},
                                                    {{0x07, 0x05}, true},
                                                    {{0x07, 0x68}, true}};
  std::uint32_t seq = 0;
  for (const auto& [usage, down] : keys) {
    ++seq;
    ASSERT_TRUE(
        host.link
            ->send_key(guest.key, key_record(static_cast<std::uint32_t>(epoch), seq, usage, down,
                                             KeyPointer{seq, static_cast<std::int32_t>(seq), 0}))
            .ok());
  }
  kr_link::OtherDatagram ping;
  ping.wide = 9;
  ping.word_a = static_cast<std::uint32_t>(epoch);
  ASSERT_TRUE(host.link->send_datagram(guest.key, ping).ok());
  std::optional<kr_link::OtherDatagram> reply;
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!reply && std::chrono::steady_clock::now() < until) {
    auto d = host.next<kr_link::event::Datagram>();
    ASSERT_TRUE(d);
    if (const auto* o = std::get_if<kr_link::OtherDatagram>(&d->datagram); o && o->flag) reply = *o;
    // A datagram can be lost: ask again.
    if (!reply) (void)host.link->send_datagram(guest.key, ping);
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->first, 2);
  EXPECT_EQ(reply->word_a, epoch);

  // The host ends the route; the guest answers once every key is up.
  ASSERT_TRUE(host.link->send(guest.key, kr_core::msg::Release{epoch}).ok());
  ASSERT_TRUE(host.next_message<kr_core::msg::Released>());
  ASSERT_TRUE(daemon.first.try_send(power::Stop{"the test ends", std::nullopt}).ok());
  runner.join();

  std::vector<InputEvent> keys_injected;
  for (const InputEvent& e : injector->injected()) {
    if (e.kind == InputEvent::Kind::Key) keys_injected.push_back(e);
  }
  std::vector<InputEvent> want;
  for (const auto& [usage, down] : keys) want.push_back(InputEvent::key(down, usage));
  // Let go at the route's end: ordinary keys in press order, then the modifier.
  want.push_back(InputEvent::key(false, {0x07, 0x05}));
  want.push_back(InputEvent::key(false, {0x07, 0x68}));
  want.push_back(InputEvent::key(false, {0x07, 0xE1}));
  EXPECT_EQ(keys_injected, want);
  EXPECT_TRUE(injector->down().empty());
  host.link->shutdown();
  pool.join();
}

}  // namespace
}  // namespace korvaned::engine::testing
