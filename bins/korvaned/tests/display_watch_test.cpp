#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "workers/display_watch.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;
using engine::WorkerEvent;
using engine::worker::DisplayList;
using kr_core::layout::Display;
using Displays = DisplayList::Displays;

Display display(std::uint32_t id, std::uint16_t scale = 100) {
  Display d;
  d.id = id;
  d.name = "screen " + std::to_string(id);
  d.scale = scale;
  return d;
}

TEST(DisplayWatch, WhatCountsAsNew) {
  const DisplayReading two = Displays{{display(1), display(2)}, false};
  struct Case {
    std::string_view name;
    DisplayReading next;
    bool differs;
  };
  const Case cases[] = {
      {"same list", Displays{{display(1), display(2)}, false}, false},
      {"one unplugged", Displays{{display(1)}, false}, true},
      {"a scale changed", Displays{{display(1), display(2, 150)}, false}, true},
      {"reordered", Displays{{display(2), display(1)}, false}, true},
      {"physical flag", Displays{{display(1), display(2)}, true}, true},
      {"an error", kr_core::Err{std::string("the X server listed no display")}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(reading_differs(two, c.next), c.differs) << c.name;
  const DisplayReading error = kr_core::Err{std::string("no display")};
  EXPECT_FALSE(reading_differs(error, DisplayReading{kr_core::Err{std::string("no display")}}));
  EXPECT_TRUE(reading_differs(error, DisplayReading{kr_core::Err{std::string("no screen")}}));
  EXPECT_TRUE(reading_differs(error, two));
}

// Answers from a script; the last answer repeats.
class ScriptedDisplays final : public DisplaySource {
 public:
  void push(DisplayReading r) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(r));
  }
  DisplayReading list() override {
    std::lock_guard lock(mu_);
    if (script_.size() > 1) {
      DisplayReading r = std::move(script_.front());
      script_.pop_front();
      return r;
    }
    return script_.front();
  }

 private:
  std::mutex mu_;
  std::deque<DisplayReading> script_;
};

struct WatchRig {
  ScriptedDisplays source;
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> events =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::optional<kr_rt::Sender<kr_core::Unit>> requests;
  std::thread thread;

  void start(std::chrono::milliseconds period) {
    auto [tx, rx] = kr_rt::make_unbounded_queue<kr_core::Unit>();
    requests = std::move(tx);
    thread = std::thread([this, rx = std::move(rx), period]() mutable {
      run_display_watch(std::move(rx), source, events.first, period);
    });
  }
  ~WatchRig() {
    requests.reset();
    if (thread.joinable()) thread.join();
  }
  // The next report, or none within `limit`.
  std::optional<DisplayReading> next(std::chrono::milliseconds limit = 20s) {
    auto got = events.second.recv_for(limit);
    if (!got) return std::nullopt;
    return std::get<DisplayList>(*got).outcome;
  }
};

TEST(DisplayWatch, ReportsOnlyChanges) {
  WatchRig rig;
  const Displays two{{display(1), display(2)}, false};
  rig.source.push(two);
  rig.source.push(two);
  rig.source.push(kr_core::Err{std::string("no display")});
  rig.source.push(kr_core::Err{std::string("no display")});
  rig.source.push(two);
  rig.start(10ms);
  auto first = rig.next();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value().displays.size(), 2u);
  auto error = rig.next();
  ASSERT_TRUE(error && !error->ok());
  EXPECT_EQ(error->error(), "no display");
  // The old list after an error is new again; then nothing more while it stays.
  auto back = rig.next();
  ASSERT_TRUE(back && back->ok());
  EXPECT_EQ(back->value().displays.size(), 2u);
  EXPECT_FALSE(rig.next(300ms).has_value());
}

TEST(DisplayWatch, ARequestReadsAtOnceAndADroppedSenderEndsTheThread) {
  WatchRig rig;
  rig.source.push(Displays{{display(1), display(2)}, false});
  rig.source.push(Displays{{display(1)}, false});
  rig.start(std::chrono::hours(1));
  ASSERT_TRUE(rig.next().has_value());
  ASSERT_TRUE(rig.requests->try_send(kr_core::Unit{}).ok());
  auto shorter = rig.next();
  ASSERT_TRUE(shorter && shorter->ok());
  EXPECT_EQ(shorter->value().displays.size(), 1u);
  rig.requests.reset();
  rig.thread.join();  // ends without waiting out its hour
}

TEST(DisplayWatch, AClosedEngineQueueEndsTheThread) {
  ScriptedDisplays source;
  source.push(Displays{});
  auto [tx, rx] = kr_rt::make_unbounded_queue<kr_core::Unit>();
  auto events = kr_rt::make_unbounded_queue<WorkerEvent>();
  { auto gone = std::move(events.second); }
  std::thread watch([&, rx = std::move(rx)]() mutable {
    run_display_watch(std::move(rx), source, events.first, std::chrono::hours(1));
  });
  watch.join();  // its first report finds the queue closed
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace korvaned::workers
