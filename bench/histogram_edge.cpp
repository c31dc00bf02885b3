// bench-deps: kr-core
// Pointer-rate work: recording a latency sample, and mapping a crossing onto its landing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kr_core/layout/edge_exit.hpp"
#include "kr_core/measure/histogram.hpp"

namespace {

using namespace kr_core::layout;
using kr_core::measure::Histogram;

// One record per pointer update at 1 kHz, with delays spread over the buckets.
void BM_HistogramRecord(benchmark::State& state) {
  Histogram h;
  std::uint64_t now = 0;
  std::uint64_t delay = 1;
  for (auto _ : state) {
    now += 1000;
    delay = (delay * 2862933555777941757ull + 3037000493ull);
    h.record(now, (delay >> 40) & 0xFFFF);
  }
  benchmark::DoNotOptimize(h.current().count);
}
BENCHMARK(BM_HistogramRecord);

// A record that rotates the windows each time: the slow path.
void BM_HistogramRecordRotating(benchmark::State& state) {
  Histogram h;
  std::uint64_t now = 0;
  for (auto _ : state) {
    now += 5'000'000;
    h.record(now, 700);
  }
  benchmark::DoNotOptimize(h.lifetime().count);
}
BENCHMARK(BM_HistogramRecordRotating);

void BM_HistogramSnapshotMedian(benchmark::State& state) {
  Histogram h;
  for (std::uint64_t i = 0; i < 10'000; ++i) h.record(i * 500, i % 5000);
  for (auto _ : state) {
    auto median = h.snapshot(5'000'000).median();
    benchmark::DoNotOptimize(median);
  }
}
BENCHMARK(BM_HistogramSnapshotMedian);

Display screen(std::uint32_t id, Rect rect, std::uint16_t mm_w, std::uint16_t mm_h) {
  Display d;
  d.id = id;
  d.rect = rect;
  d.mm = SizeMm{mm_w, mm_h};
  return d;
}

// Three seats in a row, two displays each, with a portal: a typical desk.
std::vector<PlacedSeat> desk() {
  return {
      PlacedSeat{Screens{true,
                         {screen(1, {0, 0, 2560, 1440}, 597, 336),
                          screen(2, {2560, 0, 1920, 1080}, 527, 296)}},
                 {0, 0}},
      PlacedSeat{Screens{true,
                         {screen(1, {0, 0, 3840, 2160}, 597, 336),
                          screen(2, {0, 2160, 1920, 1200}, 300, 190)}},
                 {10450, 0}},
      PlacedSeat{Screens{false, {screen(4, {0, 0, 1920, 1080}, 344, 194)}}, {16420, 0}},
  };
}

void BM_EdgeExitLand(benchmark::State& state) {
  const auto seats = desk();
  const auto exits = edge_exits(seats, 0, std::nullopt, 32, {});
  if (exits.empty()) {
    state.SkipWithError("the desk has no exits");
    return;
  }
  std::int32_t along = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const EdgeExit& e = exits[i];
    i = (i + 1) % exits.size();
    along = (along + 7) % 1440;
    auto landing = e.land(seats, along);
    benchmark::DoNotOptimize(landing);
    auto point = entry_point(Rect{0, 0, 3840, 2160}, e.target_side, landing ? landing->along : 0);
    benchmark::DoNotOptimize(point);
  }
}
BENCHMARK(BM_EdgeExitLand);

void BM_EdgeExits(benchmark::State& state) {
  const auto seats = desk();
  const std::vector<PlacedPortal> portals = {
      {{0, 1, 0, 50, Side::left}, {2, 4, 0, 100, Side::right}}};
  for (auto _ : state) {
    auto exits = edge_exits(seats, 1, std::nullopt, 32, portals);
    benchmark::DoNotOptimize(exits.data());
  }
}
BENCHMARK(BM_EdgeExits);

}  // namespace

BENCHMARK_MAIN();
