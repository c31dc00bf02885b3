// bench-deps: korvaned-lib kr-test-support
// A route between two engines, each beside the bare mechanism under it, in the same run:
// - a key from the source's capture queue to the target's injector, over real links on
//   loopback, beside a one-way raw UDP send between two threads (compare the two means: the
//   ratio is the engines' and the link's cost over the network's);
// - a pointer cell write to the engine's `send_datagram`, beside a raw atomic hand-off between
//   two threads (the ratio is the engine loop's cost per pointer report).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "arrivals.hpp"
#include "engine/engine.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "engine/route/pointer_route.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/running_engine.hpp"
#include "udp_pair.hpp"

namespace {

using namespace korvaned::engine;
using korvaned::engine::testing::LoopbackComputer;
using korvaned::engine::testing::RunningEngine;
using kr_bench::Arrivals;
namespace power = korvaned::power;
namespace gate = kr_core::gate;
using kr_core::id::SeatId;

// An injector that counts injected keys.
class CountingInjector final : public Injector {
 public:
  Arrivals keys;
  kr_core::Result<BeginFlags, std::string> begin(bool, bool, bool) override {
    return BeginFlags{true, false, true};
  }
  kr_core::Status<std::string> set_locks(bool, bool) override { return kr_core::kOk; }
  kr_core::Status<InjectError> inject(const InputEvent& e) override {
    if (e.kind == InputEvent::Kind::Key) keys.arrive();
    return kr_core::kOk;
  }
  kr_core::Status<InjectError> repeat(kr_core::keys::Usage) override { return kr_core::kOk; }
  void flush() override {}
  void keep_alive() override {}
  kr_core::Status<std::string> place_pointer(std::int32_t, std::int32_t,
                                             std::span<const kr_core::layout::Rect>) override {
    return kr_core::kOk;
  }
  std::optional<PointerAt> cursor() override { return std::nullopt; }
};

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void BM_KeyFromCaptureToInjector(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium did not start");
  asio::thread_pool pool(2);
  LoopbackComputer a("desk");
  LoopbackComputer b("laptop");
  b.pair_with(a, std::nullopt);
  if (!b.start(pool.get_executor())) return state.SkipWithError(b.start_error.c_str());
  a.pair_with(b, b.link->listen_addr()->port());
  if (!a.start(pool.get_executor())) return state.SkipWithError(a.start_error.c_str());
  auto injector = std::make_shared<CountingInjector>();
  RunningEngine source(a, std::make_shared<CountingInjector>());
  RunningEngine target(b, injector);
  if (!wait_until([&] { return a.connected_to(b.key) && b.connected_to(a.key); })) {
    return state.SkipWithError("the links did not connect");
  }
  if (!source.ask(kr_api::Request::Home{}) || !target.ask(kr_api::Request::Home{})) {
    return state.SkipWithError("an engine did not answer");
  }
  kr_input::ChordEvent chord;
  chord.target = gate::Target::seat(*kr_core::id::SeatName::parse("laptop"));
  (void)source.capture(chord);
  if (!source.word_reaches(gate::GatePosition::Remote)) {
    return state.SkipWithError("the route did not start");
  }
  const std::uint64_t generation = source.word->load().generation.value;
  bool down = true;
  for (auto _ : state) {
    kr_input::KeyEvent k;
    k.down = down;
    k.usage_page = 7;
    k.usage_id = 0x04;
    k.generation = generation;
    down = !down;
    const std::uint64_t want = injector->keys.count() + 1;
    (void)source.capture(k);
    injector->keys.wait_for(want);
  }
  source.stop();
  target.stop();
  a.link->shutdown();
  b.link->shutdown();
  pool.join();
}
// The key stream's receive bucket allows 2,000 a second after its burst of 20,000.
BENCHMARK(BM_KeyFromCaptureToInjector)->UseRealTime()->Iterations(10'000);

// Raw UDP one way: a receiving thread counts each datagram as it arrives.
void BM_RawUdpOneWay(benchmark::State& state) {
  kr_bench::UdpPair udp;
  const int a = udp.a, b = udp.b;
  Arrivals arrivals;
  std::thread receiver([b, &arrivals] {
    std::array<std::uint8_t, 64> buf;
    for (;;) {
      auto n = recv(b, buf.data(), buf.size(), 0);
      if (n <= 0 || buf[0] == 0xFF) return;
      arrivals.arrive();
    }
  });
  std::array<std::uint8_t, 24> msg{1};
  for (auto _ : state) {
    const std::uint64_t want = arrivals.count() + 1;
    send(a, msg.data(), msg.size(), 0);
    arrivals.wait_for(want);
  }
  msg[0] = 0xFF;
  send(a, msg.data(), msg.size(), 0);
  receiver.join();
}
BENCHMARK(BM_RawUdpOneWay)->UseRealTime();

// A link that answers route pings at once and notes each pointer datagram's count.
class PointerLink final : public korvaned::engine::testing::RecordingLink {
 public:
  SeatId peer;
  std::optional<kr_link::LinkEventSender> events;
  std::atomic<std::uint32_t> last_count{0};

  std::vector<SeatId> connected() const override { return {peer}; }
  kr_link::LinkStatus send_datagram(const SeatId&, const kr_link::InputDatagram& d) override {
    if (const auto* p = std::get_if<kr_link::PointerDatagram>(&d)) {
      last_count.store(p->count, std::memory_order_release);
    } else if (events) {
      kr_link::OtherDatagram reply = std::get<kr_link::OtherDatagram>(d);
      reply.flag = true;
      reply.first = 2;
      (void)events->try_send(
          kr_link::event::Datagram{peer, reply, std::chrono::steady_clock::now()});
    }
    return kr_core::kOk;
  }
};

void BM_PointerCellToSendDatagram(benchmark::State& state) {
  SeatId::Bytes seven{};
  seven[0] = 7;
  SeatId peer(seven);
  auto link = std::make_shared<PointerLink>();
  link->peer = peer;
  auto link_events = kr_rt::make_unbounded_queue<kr_link::LinkEvent>();
  link->events = link_events.first;
  auto workers = kr_rt::make_unbounded_queue<WorkerEvent>();
  auto captured = kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
  auto requests = kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
  auto daemon = kr_rt::make_unbounded_queue<power::DaemonEvent>();
  auto roster = std::make_shared<kr_store::SharedRoster>();
  roster->roster.peers.push_back(kr_store::PeerRecord{peer, *kr_core::id::SeatName::parse("desk"),
                                                      kr_core::Platform::Linux, kr_store::Grants{},
                                                      std::nullopt, std::nullopt, 0});
  auto clock = std::make_shared<kr_rt::SteadyClock>();
  EngineParts parts;
  parts.clock = clock;
  parts.link = link;
  parts.injector = std::make_shared<CountingInjector>();
  parts.capture = std::make_shared<sim::SimCapture>(workers.first);
  parts.roster = roster;
  parts.worker_tx = workers.first;
  auto cell = parts.pointer;
  auto word = parts.gate_word;
  Engine engine(std::move(parts));

  // The route, driven by hand before the loop starts: connected, moved, ready, active.
  kr_core::msg::Hello hello;
  hello.seat_name = "desk";
  engine.on_link_event(kr_link::event::Up{
      hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), peer});
  auto deliver = [&] {
    auto& rx = workers.second;
    for (auto e = rx.try_recv(); e.ok(); e = rx.try_recv()) {
      engine.on_worker_event(std::move(e).value());
    }
  };
  kr_input::ChordEvent chord;
  chord.target = gate::Target::seat(*kr_core::id::SeatName::parse("desk"));
  engine.on_capture(chord);
  deliver();
  const std::uint64_t epoch = link->sent.back().message.as<kr_core::msg::Prepare>()->epoch;
  engine.on_link_event(kr_link::event::Message{peer, kr_core::msg::Ready{epoch}});
  deliver();
  engine.on_link_event(kr_link::event::Message{peer, kr_core::msg::Active{epoch}});
  if (word->load().kind != gate::GatePosition::Remote) {
    return state.SkipWithError("the route did not start");
  }
  const std::uint64_t generation = word->load().generation.value;
  std::thread runner([&] {
    asio::io_context io;
    asio::co_spawn(
        io,
        engine.run(EngineInputs{std::move(captured.second), std::move(link_events.second),
                                std::move(requests.second), std::move(daemon.second),
                                std::move(workers.second)}),
        asio::detached);
    io.run();
  });

  kr_input::PointerSums sums(cell);
  std::uint32_t count = 0;
  for (auto _ : state) {
    // Past the previous report's slot, so this one is due at once.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(kPointerSlowPaceUs));
    state.ResumeTiming();
    sums.publish(generation, 1, 0, 0, 0, clock->now_us());
    ++count;
    while (link->last_count.load(std::memory_order_acquire) < count) {
    }
  }
  (void)daemon.first.try_send(power::Stop{"the benchmark ends", std::nullopt});
  runner.join();
}
// Each report waits out a slot untimed (4 ms at the slow pace): a few hundred are enough.
BENCHMARK(BM_PointerCellToSendDatagram)->UseRealTime()->Iterations(300);

// A raw atomic hand-off: one thread publishes a number, the other sees it and answers.
void BM_RawAtomicHandOff(benchmark::State& state) {
  std::atomic<std::uint64_t> there{0}, back{0};
  std::atomic<bool> done{false};
  std::thread other([&] {
    std::uint64_t seen = 0;
    while (!done.load(std::memory_order_acquire)) {
      std::uint64_t v = there.load(std::memory_order_acquire);
      if (v != seen) {
        seen = v;
        back.store(v, std::memory_order_release);
      }
    }
  });
  std::uint64_t n = 0;
  for (auto _ : state) {
    there.store(++n, std::memory_order_release);
    while (back.load(std::memory_order_acquire) != n) {
    }
  }
  done.store(true, std::memory_order_release);
  other.join();
}
BENCHMARK(BM_RawAtomicHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
