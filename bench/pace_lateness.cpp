// bench-deps: korvaned-lib
// How late the pace thread wakes the engine, beside a bare absolute sleep on the same clock:
// the thread's queue and wake-up signal should add little to the timer's own lateness.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"
#include "kr_sys/precise_sleep.hpp"
#include "workers/pace.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using korvaned::workers::elapsed_us;
constexpr auto kAhead = std::chrono::microseconds(1000);

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Alternates one paced wake-up and one bare sleep per round, 1 ms ahead each; reports the mean
// lateness of each and their ratio (paced / bare).
void BM_PaceLateness(benchmark::State& state) {
  const auto start = Clock::now();
  auto wake = std::make_shared<kr_rt::Signal>();
  auto [tx, rx] = kr_rt::make_unbounded_queue<std::uint64_t>();
  std::thread pace([rx = std::move(rx), start, wake]() mutable {
    korvaned::workers::run_pace(std::move(rx), start, wake);
  });
  double paced = 0;
  double bare = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto at = Clock::now() + kAhead;
    (void)tx.try_send(elapsed_us(start, at));
    wake->wait();
    paced += micros(Clock::now() - at);
    const auto bare_at = Clock::now() + kAhead;
    kr_sys::sleep_until_monotonic(bare_at);
    bare += micros(Clock::now() - bare_at);
    ++rounds;
  }
  {
    auto gone = std::move(tx);  // the thread ends once its sender is gone
  }
  pace.join();
  if (rounds > 0) {
    state.counters["paced_late_us"] = paced / static_cast<double>(rounds);
    state.counters["bare_late_us"] = bare / static_cast<double>(rounds);
    state.counters["ratio"] = bare > 0 ? paced / bare : 0;
  }
}
BENCHMARK(BM_PaceLateness)->Iterations(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
