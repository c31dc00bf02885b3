// The engine and the input thread race on one gate word. Every generation the word ever
// holds is made by exactly one successful step (no step lost, none counted twice), and no step
// of a route is accepted once that route's generation is over.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kr_core/gate/word.hpp"

#if defined(__SANITIZE_THREAD__)
#define KR_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KR_UNDER_TSAN 1
#endif
#endif

namespace {

using namespace kr_core::gate;

// Engine steps: millions normally, far fewer under ThreadSanitizer, which runs it many times
// slower. KR_GATE_STRESS_STEPS overrides both.
std::uint64_t step_count() {
  if (const char* env = std::getenv("KR_GATE_STRESS_STEPS")) {
    return std::strtoull(env, nullptr, 10);
  }
#ifdef KR_UNDER_TSAN
  return 1'000'000;
#else
  return 4'000'000;
#endif
}

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

struct Shared {
  explicit Shared(std::uint64_t max_generations)
      : closed(new std::atomic<std::uint8_t>[max_generations]()), size(max_generations) {}
  GateWord word;
  std::atomic<std::uint64_t> clock{0};  // the engine's milliseconds, read by the input thread
  std::atomic<bool> done{false};
  // closed[g]: the input thread brought route g home; set only after its swap succeeded.
  std::unique_ptr<std::atomic<std::uint8_t>[]> closed;
  std::uint64_t size;
};

struct Tally {
  std::vector<std::uint64_t> made;  // generations this thread's steps made
  std::uint64_t stale_accepted = 0;
  std::uint64_t lost = 0;
  std::uint64_t refused = 0;
  std::uint64_t steps = 0;
};

void engine(Shared& sh, std::uint64_t steps, Tally& t) {
  Rng rng{0x9e3779b97f4a7c15};
  auto now = [&] { return sh.clock.fetch_add(1, std::memory_order_relaxed) + 1; };
  auto closed = [&](Generation g) {
    return g.value < sh.size && sh.closed[g.value].load(std::memory_order_acquire) != 0;
  };
  Generation previous;
  while (t.steps < steps) {
    auto begun = sh.word.begin(now());
    ++t.steps;
    if (!begun.ok()) {
      // Only this thread leaves Local, so begin cannot be refused here.
      ++t.lost;
      continue;
    }
    Generation g = *begun;
    t.made.push_back(g.value);
    if (rng.next() % 4 == 0) {
      // A late step of the route before: refused whatever the word holds now.
      bool accepted = rng.next() % 2 ? sh.word.forward(previous, now()).ok()
                                     : sh.word.hold(previous, now()).ok();
      ++t.steps;
      if (accepted) ++t.stale_accepted;
    }
    previous = g;
    bool alive = true;
    int moves = static_cast<int>(rng.next() % 8);
    for (int i = 0; i < moves && alive; ++i) {
      bool was_closed = closed(g);
      std::uint64_t kind = rng.next() % 4;
      bool ok = false;
      GatePosition expect = GatePosition::Remote;
      if (kind == 0) {
        ok = sh.word.forward(g, now()).ok();
      } else if (kind == 1) {
        ok = sh.word.hold(g, now()).ok();
        expect = GatePosition::Hold;
      } else if (kind == 2) {
        ok = sh.word.renew(g, now());
      } else {
        ok = sh.word.renew_answers(g, now());
      }
      ++t.steps;
      if (ok && was_closed) ++t.stale_accepted;
      if (!ok) {
        ++t.refused;
        alive = false;
        // A refusal is only right once the input thread has taken the route home.
        if (sh.word.load().generation == g && sh.word.load().kind != GatePosition::Local) ++t.lost;
        continue;
      }
      if (kind <= 1) {
        // Right after a successful move the word shows it, or the input thread moved on.
        GateState s = sh.word.load();
        bool shows_it = s.generation == g && s.kind == expect;
        bool moved_on = s.generation != g && s.kind == GatePosition::Local;
        if (!shows_it && !moved_on) ++t.lost;
      }
    }
    bool guard = rng.next() % 2 == 0;
    HomeResult home = sh.word.end(guard, now());
    ++t.steps;
    if (home.moved) t.made.push_back(home.generation.value);
    GateState after = sh.word.load();
    if (after.kind != GatePosition::Local || after.generation.value < home.generation.value) {
      ++t.lost;
    }
    if (guard && rng.next() % 2 == 0) {
      // Nothing but this thread changes a word that is Local with the guard.
      if (!sh.word.clear_guard(home.generation)) ++t.lost;
      ++t.steps;
    }
  }
  sh.done.store(true, std::memory_order_release);
}

void input(Shared& sh, Tally& t) {
  Rng rng{0xd1b54a32d192ed03};
  while (!sh.done.load(std::memory_order_acquire)) {
    std::uint64_t roll = rng.next();
    std::uint64_t now = sh.clock.load(std::memory_order_relaxed) + roll % 3000;
    std::optional<Generation> made;
    if (roll % 61 == 0) {
      made = sh.word.come_home(now);
    } else if (roll % 5 == 0) {
      if (auto lapsed = sh.word.lapse(now)) made = lapsed->generation;
    } else {
      // The input thread reads the word for every captured event.
      GateState s = sh.word.load();
      if (static_cast<int>(s.kind) > 2) ++t.lost;
      continue;
    }
    ++t.steps;
    if (!made) continue;
    t.made.push_back(made->value);
    std::uint64_t route = made->value - 1;
    if (route < sh.size) sh.closed[route].store(1, std::memory_order_release);
  }
}

TEST(GateWordStress, EngineAndInputThreadNeverLoseOrAcceptAStaleStep) {
  const std::uint64_t steps = step_count();
  Shared sh(steps * 3 + 16);
  Tally eng, inp;
  std::thread input_thread([&] { input(sh, inp); });
  std::thread engine_thread([&] { engine(sh, steps, eng); });
  engine_thread.join();
  input_thread.join();

  EXPECT_EQ(eng.lost, 0u);
  EXPECT_EQ(inp.lost, 0u);
  EXPECT_EQ(eng.stale_accepted, 0u);

  // Every generation from 1 to the last was made by exactly one step of one thread.
  std::vector<std::uint64_t> made = eng.made;
  made.insert(made.end(), inp.made.begin(), inp.made.end());
  std::sort(made.begin(), made.end());
  const std::uint64_t last = sh.word.load().generation.value;
  ASSERT_EQ(made.size(), last);
  for (std::uint64_t i = 0; i < made.size(); ++i) {
    ASSERT_EQ(made[i], i + 1) << "generation " << i + 1 << " made " << (made[i] == i ? 2 : 0)
                              << " times";
  }
  // The race really happened: both threads moved the word, and routes were cut short.
  EXPECT_GT(inp.made.size(), 0u);
  EXPECT_GT(eng.refused, 0u);
  EXPECT_GE(eng.steps, steps);
  RecordProperty("engine_steps", static_cast<int>(eng.steps));
  RecordProperty("input_steps", static_cast<int>(inp.steps));
}

}  // namespace
