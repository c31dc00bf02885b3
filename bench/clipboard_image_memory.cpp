// bench-deps: kr-input kr-sys kr-core
// Memory of an image bomb from another computer: a small PNG of 8192 × 8192 pixels decoded,
// made into the clipboard's targets, and let go. Figures come from /proc/self/status (VmRSS,
// VmHWM, the latter reset through /proc/self/clear_refs) and are given as ratios against the
// decoder's budget; a figure past its bound fails the run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kr_input/clipboard/image.hpp"
#include "kr_input/clipboard/x11_write.hpp"
#include "kr_sys/process.hpp"

namespace {

namespace cb = kr_input::clipboard;

constexpr double kMiB = 1024.0 * 1024;
// Decoder state, the PNGs and the allocator's own bookkeeping: small beside the budget.
constexpr double kSlackBytes = 24 * kMiB;
// AddressSanitizer's shadow adds one byte for every eight allocated.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kShadow = 1.0 / 8;
#else
constexpr double kShadow = 0;
#endif

// A field of /proc/self/status in bytes.
double status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream values(line.substr(field.size() + 1));
    double kib = 0;
    values >> kib;
    return kib * 1024;
  }
  return -1;
}

// Starts a new peak: VmHWM falls back to the present VmRSS.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

cb::Bytes bomb_png() {
  cb::ClipImage image;
  image.width = image.height = cb::kMaxImageSide;
  image.layout = cb::PixelLayout::Rgba;
  image.pixels.assign(std::size_t{image.width} * image.height * 4, 0);
  auto png = cb::encode_png(image);
  return png ? std::move(png).value() : cb::Bytes{};
}

void BM_ImageBombDecodeAndClipboardTargets(benchmark::State& state) {
  const cb::Bytes png = bomb_png();
  if (png.empty()) return state.SkipWithError("the bomb could not be encoded");
  kr_sys::give_back_free_memory();
  const double budget = static_cast<double>(cb::kDecodeBudget);
  for (auto _ : state) {
    const double base = status_bytes("VmRSS");
    if (!reset_peak()) return state.SkipWithError("/proc/self/clear_refs cannot be written");

    auto decoded = cb::decode_png(png);
    if (!decoded) return state.SkipWithError(decoded.error().text.c_str());
    const double decode_peak = status_bytes("VmHWM") - base;

    // What the clipboard worker does next: encode afresh, then hand the image to the targets.
    cb::ClipImage image = std::move(decoded).value();
    auto again = cb::encode_png(image);
    if (!again) return state.SkipWithError(again.error().text.c_str());
    image.png = std::move(again).value();
    cb::TargetMap targets = cb::image_targets(std::move(image), std::nullopt);
    const double write_peak = status_bytes("VmHWM") - base;
    double held = 0;
    for (const auto& [name, bytes] : targets) held += static_cast<double>(bytes.size());
    kr_sys::give_back_free_memory();
    const double while_held = status_bytes("VmRSS") - base;

    targets.clear();
    kr_sys::give_back_free_memory();
    const double after = status_bytes("VmRSS") - base;

    state.counters["decode_peak_per_budget"] = decode_peak / budget;
    state.counters["write_peak_per_budget"] = write_peak / budget;
    state.counters["held_per_budget"] = while_held / budget;
    state.counters["after_per_budget"] = after / budget;
    state.counters["png_kib"] = static_cast<double>(png.size()) / 1024;
    std::fprintf(stderr,
                 "budget %.1f MiB; over a base of %.1f MiB: decode peak %.1f, write peak %.1f, "
                 "held %.1f (targets %.1f), after %.1f MiB\n",
                 budget / kMiB, base / kMiB, decode_peak / kMiB, write_peak / kMiB,
                 while_held / kMiB, held / kMiB, after / kMiB);
    const double bound = budget * (1 + kShadow) + kSlackBytes;
    if (decode_peak > bound) {
      return state.SkipWithError("the decode went past the decoder's budget");
    }
    if (write_peak > bound) {
      return state.SkipWithError("making the clipboard's targets copied the pixels");
    }
    if (while_held > held * (1 + kShadow) + kSlackBytes) {
      return state.SkipWithError("more than the clipboard's targets stayed in memory");
    }
    if (after > kSlackBytes) return state.SkipWithError("the memory did not go back");
  }
}
BENCHMARK(BM_ImageBombDecodeAndClipboardTargets)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
