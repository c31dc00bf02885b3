#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/headset.hpp"

namespace korvaned::engine::testing {

// Headset follow steps that do what the test scripted: each call of a kind takes the next
// script of that kind (none left: no change, no output) and records what the engine passed.
// Calls come from the engine's thread; the test reads and waits under the lock.
class ScriptedHeadset final : public HeadsetFollowSteps {
 public:
  using Script = std::function<HeadsetOutputs(HeadsetFollow&, const HeadsetContext&)>;
  struct Call {
    std::string what;  // "event", "message", "step" or "reset"
    std::uint8_t kind = 0;
    std::optional<kr_core::Result<std::string, std::string>> result;
    HeadsetContext context;
    HeadsetFollow after;  // the record once the script ran
  };

  void on_events(Script s) { add(events_, std::move(s)); }
  void on_messages(Script s) { add(messages_, std::move(s)); }
  void on_steps(Script s) { add(steps_, std::move(s)); }
  // Every step runs `s`, after the scripted ones are used up.
  void every_step(Script s) {
    std::lock_guard lock(mu_);
    every_step_ = std::move(s);
  }
  void describe_as(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    description_ = std::move(text);
  }

  HeadsetOutputs on_event(HeadsetFollow& f, std::uint8_t kind,
                          const kr_core::Result<std::string, std::string>& result,
                          const HeadsetContext& c) override {
    return run("event", events_, f, c, kind, result);
  }
  HeadsetOutputs on_peer_message(HeadsetFollow& f, const HeadsetContext& c) override {
    return run("message", messages_, f, c, 0, std::nullopt);
  }
  HeadsetOutputs step(HeadsetFollow& f, const HeadsetContext& c) override {
    return run("step", steps_, f, c, 0, std::nullopt);
  }
  HeadsetOutputs reset(HeadsetFollow& f, const HeadsetContext& c) override {
    f.holder = c.holder;
    f.enter(headset_state::Idle{}, c.now, c.now + kHeadsetIdleMs);
    record("reset", f, c, 0, std::nullopt);
    return {};
  }
  std::optional<std::string> describe(
      const HeadsetFollow&,
      const std::function<std::string(const kr_core::id::SeatId&)>&) const override {
    std::lock_guard lock(mu_);
    return description_;
  }

  // The calls so far whose `what` is `what` (all when empty).
  std::vector<Call> calls(std::string_view what = {}) const {
    std::lock_guard lock(mu_);
    std::vector<Call> out;
    for (const Call& c : calls_) {
      if (what.empty() || c.what == what) out.push_back(c);
    }
    return out;
  }
  // Waits until a call's record satisfies `done`; false when none did within `limit`.
  template <class P>
  bool wait_for(P done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] {
      for (const Call& c : calls_) {
        if (done(c)) return true;
      }
      return false;
    });
  }

 private:
  void add(std::deque<Script>& to, Script s) {
    std::lock_guard lock(mu_);
    to.push_back(std::move(s));
  }
  HeadsetOutputs run(std::string what, std::deque<Script>& from, HeadsetFollow& f,
                     const HeadsetContext& c, std::uint8_t kind,
                     std::optional<kr_core::Result<std::string, std::string>> result) {
    Script script;
    {
      std::lock_guard lock(mu_);
      if (!from.empty()) {
        script = std::move(from.front());
        from.pop_front();
      } else if (&from == &steps_) {
        script = every_step_;
      }
    }
    HeadsetOutputs out = script ? script(f, c) : HeadsetOutputs{};
    record(std::move(what), f, c, kind, std::move(result));
    return out;
  }
  void record(std::string what, const HeadsetFollow& f, const HeadsetContext& c, std::uint8_t kind,
              std::optional<kr_core::Result<std::string, std::string>> result) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(Call{std::move(what), kind, std::move(result), c, f});
    }
    changed_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Script> events_, messages_, steps_;
  Script every_step_;
  std::optional<std::string> description_;
  std::vector<Call> calls_;
};

}  // namespace korvaned::engine::testing
