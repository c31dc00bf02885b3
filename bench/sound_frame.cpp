// bench-deps: kr-audio
// The sound work done for every 10 ms frame, each beside a memcpy of one stereo frame (1,920
// bytes) timed in the same benchmark: the jitter buffer's push and take, the capture chain from
// device floats to frames, the playback chain from frames to device floats, and the resampler
// alone. Each reports its time per frame, the memcpy's, their ratio and the heap allocations
// per frame, counted by the global operator new below.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "kr_audio/convert.hpp"
#include "kr_audio/jitter.hpp"
#include "kr_audio/resampler.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// None of the three is inlined: the compiler would pair malloc with operator delete, or its own
// operator new with free, and warn.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using kr_audio::kStereoFrame;

constexpr std::uint32_t kDeviceRates[] = {48'000, 44'100};

// Nanoseconds of one memcpy of a stereo frame, over many copies.
double memcpy_ns() {
  std::vector<std::int16_t> from(kStereoFrame, 1), to(kStereoFrame);
  constexpr int kCopies = 200'000;
  const auto start = Clock::now();
  for (int i = 0; i < kCopies; ++i) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), kStereoFrame * sizeof(std::int16_t));
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCopies;
}

// Times the benchmark's loop itself and counts its allocations: `frame` does the work of one
// frame. The counters: ns per frame, the memcpy's ns, their ratio and allocations per frame.
template <class Frame>
void per_frame(benchmark::State& state, Frame&& frame) {
  const double yardstick = memcpy_ns();
  std::uint64_t frames = 0;
  const std::uint64_t allocations = g_allocations.load();
  const auto start = Clock::now();
  for (auto _ : state) {
    frame();
    ++frames;
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const double allocated = static_cast<double>(g_allocations.load() - allocations);
  if (frames == 0) return;
  const double each = ns / static_cast<double>(frames);
  state.counters["ns_per_frame"] = each;
  state.counters["memcpy_ns"] = yardstick;
  state.counters["ratio"] = yardstick > 0 ? each / yardstick : 0;
  state.counters["allocs_per_frame"] = allocated / static_cast<double>(frames);
}

// A 997 Hz tone at half scale, interleaved over `channels`, `count` sample frames long.
std::vector<float> tone(std::size_t channels, std::size_t count, std::uint32_t rate) {
  std::vector<float> out(channels * count);
  for (std::size_t i = 0; i < count; ++i) {
    const float v =
        0.5f *
        static_cast<float>(std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(i) / rate));
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

std::vector<std::int16_t> tone_frame() {
  std::vector<std::int16_t> frame(kStereoFrame);
  const auto floats = tone(2, kStereoFrame / 2, kr_audio::kWireRate);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = kr_audio::to_frame_sample(floats[i]);
  return frame;
}

// One frame pushed as it arrives and one taken as the playback plays it, 10 ms apart.
void BM_JitterPushTake(benchmark::State& state) {
  kr_audio::JitterBuffer buffer(static_cast<std::uint8_t>(state.range(0)));
  const auto frame = tone_frame();
  std::uint32_t seq = 0;
  std::uint64_t now = 0;
  // Primed at its depth, so each take below gives a frame.
  for (std::uint64_t i = 0; i < buffer.depth(); ++i) {
    (void)buffer.push(++seq, now, now, frame);
    now += kr_audio::kFrameUs;
  }
  per_frame(state, [&] {
    benchmark::DoNotOptimize(buffer.push(++seq, now, now, frame));
    auto taken = buffer.take(now, 0);
    benchmark::DoNotOptimize(taken);
    now += kr_audio::kFrameUs;
  });
}
BENCHMARK(BM_JitterPushTake)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2);

// 10 ms of a stereo device's floats at its rate through the capture chain into frames.
void BM_CaptureChain(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  kr_audio::CaptureConverter converter(2, rate, false);
  const auto buffer = tone(2, rate / 100, rate);
  std::uint64_t made = 0;
  const kr_audio::FrameSink sink = [&](std::vector<std::int16_t> f) {
    benchmark::DoNotOptimize(f.data());
    ++made;
  };
  std::uint64_t at = 0;
  per_frame(state, [&] {
    converter.buffer(buffer, at, sink);
    at += kr_audio::kFrameUs;
  });
  benchmark::DoNotOptimize(made);
}
BENCHMARK(BM_CaptureChain)->ArgName("rate")->Arg(kDeviceRates[0])->Arg(kDeviceRates[1]);

// 10 ms of a stereo device's floats at its rate filled from frames.
void BM_PlaybackChain(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  kr_audio::PlaybackConverter converter(2, 2, rate);
  converter.set_ratio(1.0003);  // a little faster, as when a queue drains
  const auto frame = tone_frame();
  const kr_audio::PullFrame pull = [&](std::uint64_t, std::uint64_t) {
    return std::optional<std::vector<std::int16_t>>(frame);
  };
  std::vector<float> out(2 * (rate / 100));
  std::uint64_t now = 0;
  per_frame(state, [&] {
    converter.fill(out, now, pull);
    benchmark::DoNotOptimize(out.data());
    now += kr_audio::kFrameUs;
  });
}
BENCHMARK(BM_PlaybackChain)->ArgName("rate")->Arg(kDeviceRates[0])->Arg(kDeviceRates[1]);

// The resampler alone on 10 ms of stereo: up from 44.1 kHz, and down to it (with its filter).
void BM_Resampler(benchmark::State& state) {
  const bool down = state.range(0) != 0;
  const std::uint32_t from = down ? 48'000 : 44'100;
  const std::uint32_t to = down ? 44'100 : 48'000;
  kr_audio::Resampler resampler(2, from, to);
  const auto in = tone(2, from / 100, from);
  std::vector<float> out;
  out.reserve(4 * (to / 100));
  per_frame(state, [&] {
    out.clear();
    resampler.process(in, out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Resampler)->ArgName("down")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
