#pragma once

#include <asio/awaitable.hpp>

#include <cassert>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kr_core/result.hpp"
#include "kr_rt/channel_error.hpp"
#include "kr_rt/recv_wait.hpp"
#include "kr_rt/signal.hpp"

namespace kr_rt {

// A one-shot channel carries one answer back to a sender that must wait for an outcome (a
// request's reply, a sleep acknowledgement). A sending end dropped without sending closes it,
// so the waiting side always returns.

namespace detail {

template <class T>
struct OnceState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  Signal ready;
};

}  // namespace detail

template <class T>
class OnceReceiver;

template <class T>
class OnceSender {
 public:
  OnceSender(OnceSender&&) noexcept = default;
  OnceSender& operator=(OnceSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  OnceSender(const OnceSender&) = delete;
  OnceSender& operator=(const OnceSender&) = delete;
  ~OnceSender() { drop(); }

  // Hands over the value; `closed` (with the value back) when the receiver is gone. The sender
  // is spent afterwards either way.
  kr_core::Status<SendError<T>> send(T value) {
    assert(s_ && "a one-shot sender used twice");
    auto s = std::move(s_);
    {
      std::lock_guard lk(s->mu);
      s->sender_alive = false;
      if (!s->receiver_alive) {
        return kr_core::Err{SendError<T>{SendFailure::closed, std::move(value)}};
      }
      s->value.emplace(std::move(value));
    }
    s->ready.notify();
    return kr_core::kOk;
  }

  // True when the receiver is gone (nobody waits for the answer any more).
  bool is_closed() const {
    assert(s_);
    std::lock_guard lk(s_->mu);
    return !s_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OnceSender<U>, OnceReceiver<U>> make_oneshot();

  explicit OnceSender(std::shared_ptr<detail::OnceState<T>> s) : s_(std::move(s)) {}

  void drop() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->sender_alive = false;
    }
    s_->ready.notify();
    s_.reset();
  }

  std::shared_ptr<detail::OnceState<T>> s_;
};

template <class T>
class OnceReceiver {
 public:
  using RecvResult = kr_core::Result<T, RecvError>;

  OnceReceiver(OnceReceiver&&) noexcept = default;
  OnceReceiver& operator=(OnceReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  OnceReceiver(const OnceReceiver&) = delete;
  OnceReceiver& operator=(const OnceReceiver&) = delete;
  ~OnceReceiver() { drop(); }

  // The value if it has come: `empty` while the sender may still send, `closed` once it
  // cannot (dropped without sending, or the value was already taken).
  RecvResult try_recv() {
    std::lock_guard lk(state().mu);
    if (s_->value) {
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    return kr_core::Err{s_->sender_alive ? RecvError::empty : RecvError::closed};
  }

  // Thread: waits for the value or the sender's end.
  RecvResult recv() { return recv_until(Signal::TimePoint::max()); }

  // Thread: waits until the deadline: `timed_out` or `closed` when no value came.
  RecvResult recv_until(Signal::TimePoint deadline) {
    return detail::recv_until(state().ready, deadline, [this] { return try_recv(); });
  }
  template <class Rep, class Period>
  RecvResult recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // Task: waits for the value or the sender's end (`closed`).
  asio::awaitable<RecvResult> async_recv() {
    co_return co_await async_recv_until(Signal::TimePoint::max());
  }
  // Task: as recv_until.
  asio::awaitable<RecvResult> async_recv_until(Signal::TimePoint deadline) {
    for (;;) {
      auto r = try_recv();
      if (r.ok() || r.error() == RecvError::closed) co_return r;
      if (!co_await s_->ready.async_wait_until(deadline)) {
        r = try_recv();
        if (!r.ok() && r.error() == RecvError::empty) co_return kr_core::Err{RecvError::timed_out};
        co_return r;
      }
    }
  }

  // Sending and the sender's end also notify `wake` (the shared wake-up of an ordered wait).
  void watch(std::shared_ptr<Signal> wake) { state().ready.forward_to(std::move(wake)); }

 private:
  template <class U>
  friend std::pair<OnceSender<U>, OnceReceiver<U>> make_oneshot();

  explicit OnceReceiver(std::shared_ptr<detail::OnceState<T>> s) : s_(std::move(s)) {}

  detail::OnceState<T>& state() const {
    assert(s_ && "use of a moved-from one-shot receiver");
    return *s_;
  }
  // An unread value is destroyed outside the lock: it may hold other channels' ends.
  void drop() {
    if (!s_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->value);
    }
    s_.reset();
  }

  std::shared_ptr<detail::OnceState<T>> s_;
};

template <class T>
std::pair<OnceSender<T>, OnceReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OnceState<T>>();
  return {OnceSender<T>(s), OnceReceiver<T>(s)};
}

}  // namespace kr_rt
