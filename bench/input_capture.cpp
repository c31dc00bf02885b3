// bench-deps: kr-input kr-core kr-rt PkgConfig::KR_XCB_BENCH kr-test-support
// A key of the X server's own keyboard on a private Xvfb: from the XTest request to the
// captured key on the capture queue, beside the same key reaching a bare XCB client as a raw
// event. Compare the two figures: their ratio is what capture adds.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kr_input/start.hpp"
#include "kr_rt/queue.hpp"
#include "kr_test/xvfb.hpp"
#include "own_devices.hpp"

namespace {

using namespace kr_input;
using namespace kr_input::testing;

constexpr std::uint8_t kKeyA = 38;

void BM_KeyToCaptureQueue(benchmark::State& state) {
  Xvfb x;
  auto [tx, rx] = kr_rt::make_queue<CaptureEvent>(kCaptureQueueCapacity);
  InputShared shared = InputShared::make(std::move(tx));
  StartedInput in = start_input(InputStart{{}, shared, x.display()});
  auto g = *shared.gate->begin(shared.clock->now_ms());
  (void)shared.gate->forward(g, shared.clock->now_ms());
  std::atomic<bool> renewing{true};
  std::thread renewer([&] {
    while (renewing) {
      shared.gate->renew(g, shared.clock->now_ms());
      shared.gate->renew_answers(g, shared.clock->now_ms());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  if (!in.backend->begin(false, true, true).ok()) state.SkipWithError("capture did not begin");
  kr_bench::OwnDevices typist(x.display());
  bool down = true;
  for (auto _ : state) {
    typist.key(kKeyA, down);
    auto e = rx.recv();
    benchmark::DoNotOptimize(e);
    down = !down;
  }
  if (!down) typist.key(kKeyA, false);
  renewing = false;
  renewer.join();
}
BENCHMARK(BM_KeyToCaptureQueue)->UseRealTime();

void BM_KeyToBareClient(benchmark::State& state) {
  Xvfb x;
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::uint8_t xi = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
  std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
            XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  xcb_input_xi_select_events(c, root, 1, &mask.head);
  xcb_flush(c);
  kr_bench::OwnDevices typist(x.display());
  bool down = true;
  for (auto _ : state) {
    typist.key(kKeyA, down);
    for (;;) {
      xcb_generic_event_t* e = xcb_wait_for_event(c);
      if (!e) break;
      const bool raw = (e->response_type & 0x7f) == XCB_GE_GENERIC &&
                       reinterpret_cast<xcb_ge_generic_event_t*>(e)->extension == xi;
      std::free(e);
      if (raw) break;
    }
    down = !down;
  }
  if (!down) typist.key(kKeyA, false);
  xcb_disconnect(c);
}
BENCHMARK(BM_KeyToBareClient)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
