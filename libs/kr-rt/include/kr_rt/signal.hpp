#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kr_rt {

// A wake-up that remembers one pending permit, like an auto-reset event: notifying wakes a
// waiter, or when nobody waits stores one permit that ends the next wait at once. Several
// notifications before anyone looks count as one. Tasks and threads may wait on the same
// signal; any thread may notify it. The stored permit is what keeps a wake-up from being lost
// between a waiter's last check and its wait.
//
// A permit serves one waiter. Where many waiters watch one condition (senders waiting for room
// in a queue), each reads count() before checking the condition and then waits past that
// count: every notification after the reading ends every such wait.
class Signal {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal();

  // Wakes the longest-waiting permit waiter, or stores the permit; ends every wait past an
  // earlier count.
  void notify();
  // Wakes every waiter, or stores the permit when no permit waiter was woken.
  void notify_all();
  // Takes the stored permit, if any, without waiting.
  bool try_take();

  // Each notification is also passed on to `next` (the shared wake-up of an ordered wait).
  // Setting it again replaces the previous one; chains must not loop.
  void forward_to(std::shared_ptr<Signal> next);

  // Blocking waits for threads; true when woken, false when the deadline passed first.
  void wait();
  bool wait_until(TimePoint deadline);

  // Awaitable waits for tasks; true when woken, false when the deadline passed (or the wait
  // was cancelled) first.
  asio::awaitable<void> async_wait();
  asio::awaitable<bool> async_wait_until(TimePoint deadline);
  // A task's wait without a deadline that the signal holds itself, arming no timer: a wake-up
  // costs no timer to cancel, so it suits a wait made for every message. Its owner must wake
  // or cancel it before the runtime goes (the runtime's destruction does not end it), and its
  // work is counted on the task's executor until it resumes.
  asio::awaitable<void> async_wait_held();

  // How many notifications there have been.
  std::uint64_t count();
  // Waits until count() has moved past `seen` (at once if it already has); no permit is used.
  bool wait_past(std::uint64_t seen, TimePoint deadline);
  asio::awaitable<bool> async_wait_past(std::uint64_t seen, TimePoint deadline);

 private:
  struct TaskWait;
  // One waiter, living on the waiting thread's stack or in the waiting task's frame.
  struct Node {
    Node* prev = nullptr;
    Node* next = nullptr;
    bool linked = false;
    bool woke = false;
    bool past = false;                      // waits past a count instead of for a permit
    std::uint64_t seen = 0;                 // the count it waits past
    std::condition_variable* cv = nullptr;  // thread waiter
    // Task waiter: resumed to wake it. Held weakly: a runtime being destroyed frees the wait
    // before it tears the task's frame (and this node) down.
    std::weak_ptr<TaskWait> task;
    std::shared_ptr<TaskWait> hold;  // a held wait, kept here while it is parked
  };
  class Unlinker;
  class Wakes;

  // Called with mu_ held: true (and the permit taken, for a permit waiter) when the wait of
  // `n` is over before it starts.
  bool ready_locked(Node& n);
  bool block(Node& n, TimePoint deadline);
  // A held wait (`held`) ignores the deadline: the node keeps it, with no timer.
  asio::awaitable<bool> suspend(Node& n, TimePoint deadline, bool held = false);
  void link(Node& n);
  void unlink(Node& n);
  bool wake_locked(Node& n, Wakes& wakes);
  std::shared_ptr<Signal> forward_target();

  std::mutex mu_;
  bool permit_ = false;
  std::uint64_t count_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::shared_ptr<Signal> next_;
};

}  // namespace kr_rt
