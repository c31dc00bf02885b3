#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/ports/idle.hpp"

namespace korvaned::engine::sound {

// The engine's handle on the idle watcher: how long the watcher keeps sampling the time of the
// last input, and how it is woken once it stopped.
class ActivityWatch {
 public:
  struct Record {
    std::mutex lock;
    std::uint64_t until = 0;
  };

  explicit ActivityWatch(std::function<void()> wake = {})
      : record_(std::make_shared<Record>()), wake_(std::move(wake)) {}

  // Raises the kept-until time to `until` when that is later; wakes a watcher that had stopped
  // sampling (its kept-until time not later than `now`).
  void keep_until(std::uint64_t until, std::uint64_t now) {
    std::uint64_t found = 0;
    {
      std::lock_guard g(record_->lock);
      found = record_->until;
      if (until > record_->until) record_->until = until;
    }
    if (found <= now && wake_) wake_();
    if (watcher_) watcher_->keep_until(now, until);
  }

  // The idle watcher that samples while this watch keeps it.
  void attach(std::shared_ptr<IdleWatch> watcher) { watcher_ = std::move(watcher); }

  // The record the idle watcher reads.
  const std::shared_ptr<Record>& record() const { return record_; }

 private:
  std::shared_ptr<Record> record_;
  std::function<void()> wake_;
  std::shared_ptr<IdleWatch> watcher_;
};

}  // namespace korvaned::engine::sound
