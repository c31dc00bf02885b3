#pragma once

// A one-value hand-over from a worker thread to one waiting thread, which waits in slices so
// that it can look at other things (a Ctrl+C flag) between them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvane::onekey {

template <class T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_gone = false;
  };

 public:
  // The worker's end; dropping it without a value tells the receiver the value is lost.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->sender_gone = true;
      shared_->changed.notify_all();
    }
    void send(T value) {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->value) shared_->value = std::move(value);
      shared_->changed.notify_all();
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  enum class Wait { Value, Empty, Gone };

  OneShot() : shared_(std::make_shared<Shared>()) {}
  Sender sender() { return Sender(shared_); }

  // Waits at most `slice`: Value when the value came (taken into `out`), Gone when the sender
  // was dropped without one, Empty otherwise.
  Wait wait_for(std::chrono::milliseconds slice, std::optional<T>& out) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, slice,
                              [&] { return shared_->value.has_value() || shared_->sender_gone; });
    if (shared_->value) {
      out = std::move(shared_->value);
      return Wait::Value;
    }
    return shared_->sender_gone ? Wait::Gone : Wait::Empty;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::onekey
