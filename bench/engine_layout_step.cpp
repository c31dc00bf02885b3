// bench-deps: korvaned-lib kr-test-support
// The engine's periodic step at home with a four-computer screen layout that does not change,
// beside the same step with no layout at all (compare the two means: the ratio is what keeping
// the home watch costs a step while nothing it reads moves).

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "kr_test/engine_fixture.hpp"

namespace {

using korvaned::engine::testing::EngineBench;
using korvaned::engine::testing::seat;
namespace layout = kr_core::layout;
namespace msg = kr_core::msg;
namespace worker = korvaned::engine::worker;

layout::Display display(std::uint32_t id) {
  layout::Display d;
  d.id = id;
  d.rect = {0, 0, 1920, 1080};
  return d;
}

// This computer "study" beside three others, each with one 1920 × 1080 display, in a row.
struct FourSeats : EngineBench {
  FourSeats()
      : EngineBench({}, [](korvaned::engine::EngineParts& parts, kr_store::Grants&) {
          parts.own_name = "study";
          const std::vector<std::pair<std::string, std::int32_t>> places = {
              {"study", 0}, {"desk", 5080}, {"attic", 10160}, {"lab", 15240}};
          for (const auto& [name, x] : places) {
            parts.settings.layout.seats[*kr_core::id::SeatName::parse(name)] = {x, 0};
          }
        }) {
    const std::vector<std::pair<std::uint8_t, std::string>> peers = {{2, "attic"}, {3, "lab"}};
    for (const auto& [n, name] : peers) {
      roster->roster.peers.push_back(kr_store::PeerRecord{
          seat(n), *kr_core::id::SeatName::parse(name), kr_core::Platform::Linux,
          kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    }
    engine->on_worker_event(
        worker::DisplayList{worker::DisplayList::Displays{{display(3)}, false}});
    for (std::uint8_t n = 1; n <= 3; ++n) {
      link_event(
          kr_link::event::Message{seat(n), msg::Displays{layout::Screens{false, {display(1)}}}});
    }
  }
};

void run_steps(benchmark::State& state, EngineBench& b) {
  b.engine->step(b.clock->now_ms());
  for (auto _ : state) {
    b.clock->advance(1);
    b.engine->step(b.clock->now_ms());
  }
}

void BM_StepWithUnchangedLayout(benchmark::State& state) {
  FourSeats b;
  b.engine->step(b.clock->now_ms());
  if (b.capture->requests_of<korvaned::engine::capture::WatchEdges>().empty())
    return state.SkipWithError("the layout gave no home watch");
  run_steps(state, b);
}
BENCHMARK(BM_StepWithUnchangedLayout);

void BM_IdleStep(benchmark::State& state) {
  EngineBench b;
  run_steps(state, b);
}
BENCHMARK(BM_IdleStep);

}  // namespace

BENCHMARK_MAIN();
