#include "kr_rt/signal.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cassert>
#include <system_error>

namespace kr_rt {

// Takes a waiter off the list when its wait ends in any way, including a task frame destroyed
// while suspended (runtime shut down).
class Signal::Unlinker {
 public:
  Unlinker(Signal& s, Node& n) : s_(s), n_(n) {}
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;
  ~Unlinker() {
    std::lock_guard lk(s_.mu_);
    if (n_.linked) s_.unlink(n_);
  }

 private:
  Signal& s_;
  Node& n_;
};

Signal::~Signal() {
  assert(head_ == nullptr && "a signal destroyed while something waits on it");
}

void Signal::link(Node& n) {
  n.prev = tail_;
  n.next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = &n;
  } else {
    head_ = &n;
  }
  tail_ = &n;
  n.linked = true;
}

void Signal::unlink(Node& n) {
  if (n.prev != nullptr) {
    n.prev->next = n.next;
  } else {
    head_ = n.next;
  }
  if (n.next != nullptr) {
    n.next->prev = n.prev;
  } else {
    tail_ = n.prev;
  }
  n.prev = n.next = nullptr;
  n.linked = false;
}

// Called with mu_ held: the waiter's node, cv and timer stay alive until it unlinks itself
// under the same mutex.
void Signal::wake_locked(Node& n) {
  unlink(n);
  n.woke = true;
  if (n.cv != nullptr) n.cv->notify_one();
  if (n.timer != nullptr) n.timer->cancel();
}

bool Signal::ready_locked(Node& n) {
  if (n.past) return count_ != n.seen;
  if (!permit_) return false;
  permit_ = false;
  return true;
}

std::shared_ptr<Signal> Signal::forward_target() {
  std::lock_guard lk(mu_);
  return next_;
}

void Signal::notify() {
  {
    std::lock_guard lk(mu_);
    ++count_;
    Node* permit_waiter = nullptr;
    for (Node* n = head_; n != nullptr;) {
      Node* next = n->next;
      if (n->past) {
        wake_locked(*n);
      } else if (permit_waiter == nullptr) {
        permit_waiter = n;
      }
      n = next;
    }
    if (permit_waiter != nullptr) {
      wake_locked(*permit_waiter);
    } else {
      permit_ = true;
    }
  }
  if (auto next = forward_target()) next->notify();
}

void Signal::notify_all() {
  {
    std::lock_guard lk(mu_);
    ++count_;
    bool woke_permit_waiter = false;
    while (head_ != nullptr) {
      woke_permit_waiter = woke_permit_waiter || !head_->past;
      wake_locked(*head_);
    }
    if (!woke_permit_waiter) permit_ = true;
  }
  if (auto next = forward_target()) next->notify();
}

bool Signal::try_take() {
  std::lock_guard lk(mu_);
  bool had = permit_;
  permit_ = false;
  return had;
}

std::uint64_t Signal::count() {
  std::lock_guard lk(mu_);
  return count_;
}

void Signal::forward_to(std::shared_ptr<Signal> next) {
  assert(next.get() != this);
  std::lock_guard lk(mu_);
  next_ = std::move(next);
}

bool Signal::block(Node& node, TimePoint deadline) {
  std::unique_lock lk(mu_);
  if (ready_locked(node)) return true;
  std::condition_variable cv;
  node.cv = &cv;
  link(node);
  while (!node.woke) {
    if (deadline == TimePoint::max()) {
      cv.wait(lk);
    } else if (cv.wait_until(lk, deadline) == std::cv_status::timeout) {
      break;
    }
  }
  if (node.linked) unlink(node);
  return node.woke;
}

asio::awaitable<bool> Signal::suspend(Node& node, TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  node.timer = &timer;
  Unlinker unlinker(*this, node);
  std::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // The readiness check and the timer start happen under the mutex, so a notify either comes
  // before the check (and is seen by it) or finds this node linked (and cancels the timer).
  co_await asio::async_initiate<decltype(token), void(std::error_code)>(
      [this, &node, &timer, deadline](auto handler) {
        std::lock_guard lk(mu_);
        if (ready_locked(node)) {
          node.woke = true;
          timer.expires_at(TimePoint{});
        } else {
          timer.expires_at(deadline);
          link(node);
        }
        timer.async_wait(std::move(handler));
      },
      token);
  bool woke = false;
  {
    std::lock_guard lk(mu_);
    if (node.linked) unlink(node);
    woke = node.woke;
  }
  co_return woke;
}

void Signal::wait() {
  wait_until(TimePoint::max());
}

bool Signal::wait_until(TimePoint deadline) {
  Node node;
  return block(node, deadline);
}

bool Signal::wait_past(std::uint64_t seen, TimePoint deadline) {
  Node node;
  node.past = true;
  node.seen = seen;
  return block(node, deadline);
}

asio::awaitable<void> Signal::async_wait() {
  co_await async_wait_until(TimePoint::max());
}

asio::awaitable<bool> Signal::async_wait_until(TimePoint deadline) {
  Node node;
  co_return co_await suspend(node, deadline);
}

asio::awaitable<bool> Signal::async_wait_past(std::uint64_t seen, TimePoint deadline) {
  Node node;
  node.past = true;
  node.seen = seen;
  co_return co_await suspend(node, deadline);
}

}  // namespace kr_rt
