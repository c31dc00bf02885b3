// bench-deps: kr-input kr-core PkgConfig::KR_XCB_BENCH kr-test-support
// A key typed on a private Xvfb: from the injector's call to the KeyPress or KeyRelease in a
// window, beside a bare XTest request reaching the same window. Compare the two figures: their
// ratio is what the injector adds.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <memory>

#include "kr_input/injector.hpp"
#include "kr_test/event_window.hpp"
#include "kr_test/xvfb.hpp"

namespace {

using namespace kr_input;
using namespace kr_input::testing;

constexpr std::uint16_t kPageKeyboard = 0x07;
constexpr std::uint16_t kUsageA = 0x04;
constexpr std::uint8_t kKeycodeA = 38;

void BM_InjectToKeyEvent(benchmark::State& state) {
  Xvfb x;
  EventWindow window(x.display());
  auto injector = open_injector(x.display(), std::make_shared<SessionLockCell>(0));
  if (!window.ready() || !injector || !injector.value()->start(0, 0, 0)) {
    state.SkipWithError("no injector on the private X server");
    return;
  }
  bool down = true;
  for (auto _ : state) {
    if (!injector.value()->inject(InjectEvent::key(down, kPageKeyboard, kUsageA))) {
      state.SkipWithError("the key was not typed");
      break;
    }
    auto got = window.take(1);
    benchmark::DoNotOptimize(got);
    down = !down;
  }
  injector.value()->release_all();
}
BENCHMARK(BM_InjectToKeyEvent)->UseRealTime();

void BM_RawXTestToKeyEvent(benchmark::State& state) {
  Xvfb x;
  EventWindow window(x.display());
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  if (!window.ready() || xcb_connection_has_error(c)) {
    state.SkipWithError("no private X server");
    xcb_disconnect(c);
    return;
  }
  bool down = true;
  for (auto _ : state) {
    xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kKeycodeA, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    auto got = window.take(1);
    benchmark::DoNotOptimize(got);
    down = !down;
  }
  if (!down) {
    xcb_test_fake_input(c, XCB_KEY_RELEASE, kKeycodeA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
  }
  xcb_disconnect(c);
}
BENCHMARK(BM_RawXTestToKeyEvent)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
