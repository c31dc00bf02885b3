#pragma once

#include <asio/awaitable.hpp>

#include <cassert>
#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kr_core/result.hpp"
#include "kr_rt/channel_error.hpp"
#include "kr_rt/recv_wait.hpp"
#include "kr_rt/signal.hpp"

namespace kr_rt {

// Queues carry everything between tasks and threads. Many senders, one receiver. The queue is
// closed for the receiver once every sender is gone and it has been drained; it is closed for
// the senders once the receiver is gone (whatever was still queued is dropped with it, so
// one-shot channels inside close and whoever waits on them returns).

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Signal ready;  // the receiver's wake-up: an item arrived or the last sender left
  Signal room;   // counts the takes and the receiver's end, for senders waiting for room

  bool bounded() const { return capacity != std::numeric_limits<std::size_t>::max(); }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  using SendResult = kr_core::Status<SendError<T>>;

  Sender(const Sender& o) : s_(o.s_) { retain(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      release();
      s_ = o.s_;
      retain();
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value without waiting; a full queue or a gone receiver gives it back.
  SendResult try_send(T value) {
    {
      std::lock_guard lk(state().mu);
      if (!s_->receiver_alive)
        return kr_core::Err{SendError<T>{SendFailure::closed, std::move(value)}};
      if (s_->items.size() >= s_->capacity) {
        return kr_core::Err{SendError<T>{SendFailure::full, std::move(value)}};
      }
      s_->items.push_back(std::move(value));
    }
    s_->ready.notify();
    return kr_core::kOk;
  }

  // Thread: waits while the queue is full; fails only when the receiver is gone.
  SendResult send(T value) { return send_until(std::move(value), Signal::TimePoint::max()); }

  // Thread: waits for room until the deadline; `full` when none came in time.
  SendResult send_until(T value, Signal::TimePoint deadline) {
    for (;;) {
      auto seen = state().room.count();
      auto r = try_send(std::move(value));
      if (r.ok() || r.error().kind == SendFailure::closed) return r;
      value = std::move(r.error().value);
      if (!s_->room.wait_past(seen, deadline)) return try_send(std::move(value));
    }
  }

  // Task: waits while the queue is full; fails only when the receiver is gone.
  asio::awaitable<SendResult> async_send(T value) {
    co_return co_await async_send_until(std::move(value), Signal::TimePoint::max());
  }

  // Task: waits for room until the deadline; `full` when none came in time.
  asio::awaitable<SendResult> async_send_until(T value, Signal::TimePoint deadline) {
    for (;;) {
      auto seen = state().room.count();
      auto r = try_send(std::move(value));
      if (r.ok() || r.error().kind == SendFailure::closed) co_return r;
      value = std::move(r.error().value);
      if (!co_await s_->room.async_wait_past(seen, deadline)) {
        co_return try_send(std::move(value));
      }
    }
  }

  // True once the receiver is gone: every send would fail.
  bool is_closed() const {
    std::lock_guard lk(state().mu);
    return !s_->receiver_alive;
  }

  // How many values wait for the receiver.
  std::size_t size() const {
    std::lock_guard lk(state().mu);
    return s_->items.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t);

  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}

  detail::QueueState<T>& state() const {
    assert(s_ && "use of a moved-from sender");
    return *s_;
  }
  void retain() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lk(s_->mu);
      last = --s_->senders == 0;
    }
    if (last) s_->ready.notify();
    s_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class Receiver {
 public:
  using RecvResult = kr_core::Result<T, RecvError>;

  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Takes the oldest value without waiting: `empty`, or `closed` once drained and abandoned.
  RecvResult try_recv() {
    std::optional<T> got;
    {
      std::lock_guard lk(state().mu);
      if (s_->items.empty()) {
        return kr_core::Err{s_->senders == 0 ? RecvError::closed : RecvError::empty};
      }
      got.emplace(std::move(s_->items.front()));
      s_->items.pop_front();
    }
    if (s_->bounded()) s_->room.notify_all();
    return std::move(*got);
  }

  // Thread: waits for the next value; nothing once the queue is closed and drained.
  std::optional<T> recv() {
    auto r = recv_until(Signal::TimePoint::max());
    if (!r) return std::nullopt;
    return std::move(r).value();
  }

  // Thread: waits until the deadline: `timed_out` or `closed` when nothing came.
  RecvResult recv_until(Signal::TimePoint deadline) {
    return detail::recv_until(state().ready, deadline, [this] { return try_recv(); });
  }
  template <class Rep, class Period>
  RecvResult recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // Task: waits for the next value; nothing once the queue is closed and drained.
  asio::awaitable<std::optional<T>> async_recv() {
    for (;;) {
      auto r = try_recv();
      if (r.ok()) co_return std::optional<T>(std::move(r).value());
      if (r.error() == RecvError::closed) co_return std::nullopt;
      co_await s_->ready.async_wait();
    }
  }

  // Every send and the last sender leaving also notify `wake` (the shared wake-up of an
  // ordered wait over several queues).
  void watch(std::shared_ptr<Signal> wake) { state().ready.forward_to(std::move(wake)); }

  std::size_t size() const {
    std::lock_guard lk(state().mu);
    return s_->items.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t);

  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}

  detail::QueueState<T>& state() const {
    assert(s_ && "use of a moved-from receiver");
    return *s_;
  }
  // Values still queued are destroyed outside the lock: they may hold senders of this queue.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
    }
    s_->room.notify_all();
    s_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> s_;
};

// A queue holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("a bounded queue needs room for one value");
  auto s = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A queue without a bound: try_send fails only when the receiver is gone.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_queue() {
  return make_queue<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace kr_rt
