#include "kr_rt/signal.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cassert>
#include <optional>
#include <system_error>
#include <vector>

namespace kr_rt {

// A task's wait: the handler that resumes the task, taken once by whichever comes first of a
// notification, the deadline timer and a cancellation. The task is resumed by deferring the
// handler to its own executor: a notification sent from one of the runtime's threads resumes
// the task on that same thread once its current work returns, instead of waking another thread
// to do it (a timer cancelled from elsewhere would). The pending timer owns the wait while the
// task is suspended, so destroying the runtime destroys the task's frame too; a held wait has
// no timer and is owned by its node in the signal's list until something resumes it.
struct Signal::TaskWait : std::enable_shared_from_this<TaskWait> {
  using Done = std::shared_ptr<TaskWait>;

  struct Resumer {
    virtual ~Resumer() = default;
    virtual void run(Done self) = 0;
  };
  template <class Handler>
  struct ResumerOf final : Resumer {
    explicit ResumerOf(Handler h) : handler(std::move(h)) {}
    void run(Done self) override {
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(self));
    }
    Handler handler;
  };

  TaskWait(const asio::any_io_executor& ex, bool held) : executor(ex) {
    if (held) {
      work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    } else {
      timer.emplace(ex);
    }
  }
  ~TaskWait() {
    // Without the runtime to run it, the handler goes here. The runtime tears the task's frame
    // down later, and its node stays on the signal's list until then: the node holds this wait
    // weakly, so a notification meanwhile passes it by.
    std::unique_ptr<Resumer> r;
    {
      std::lock_guard l(m);
      r = std::move(resume);
    }
  }

  // Resumes the task unless something resumed it already. While the handler is here, the
  // pending timer holds the wait, so the reference is taken under the same lock.
  void resume_once() {
    std::unique_ptr<Resumer> r;
    Done self;
    asio::any_io_executor counted;
    {
      std::lock_guard l(m);
      if (!resume) return;
      r = std::move(resume);
      self = shared_from_this();
      counted = std::move(work);
    }
    // The deferred resumption counts as work from here on: a held wait's own count ends after.
    asio::defer(executor,
                [r = std::move(r), self = std::move(self)]() mutable { r->run(std::move(self)); });
  }

  std::mutex m;
  std::unique_ptr<Resumer> resume;  // under m
  asio::any_io_executor executor;
  asio::any_io_executor work;               // a held wait: `executor`, counting work; under m
  std::optional<asio::steady_timer> timer;  // a wait with a deadline
};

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

// The tasks a notification wakes, resumed once the signal's mutex is released: resuming a task
// whose runtime is shut down tears its frame down at once, and the frame takes the mutex again
// to leave the list.
class Signal::Wakes {
 public:
  void add(std::shared_ptr<TaskWait> task) {
    if (few_count_ < few_.size()) {
      few_[few_count_++] = std::move(task);
    } else {
      more_.push_back(std::move(task));
    }
  }
  // Oldest waiter first, as they were woken.
  void resume() {
    for (std::size_t i = 0; i < few_count_; ++i) few_[i]->resume_once();
    for (const auto& task : more_) task->resume_once();
  }

 private:
  std::array<std::shared_ptr<TaskWait>, 4> few_;
  std::size_t few_count_ = 0;
  std::vector<std::shared_ptr<TaskWait>> more_;
};

// Called with mu_ held: the waiter's node and cv stay alive until it unlinks itself under the
// same mutex; a task waiter is resumed through `wakes` after the mutex is released. False for a
// task whose wait is already gone (its runtime is being destroyed): it is taken off the list
// and wakes nobody.
bool Signal::wake_locked(Node& n, Wakes& wakes) {
  unlink(n);
  n.woke = true;
  if (n.cv != nullptr) {
    n.cv->notify_one();
    return true;
  }
  std::shared_ptr<TaskWait> task = n.task.lock();
  if (task == nullptr) return false;
  wakes.add(std::move(task));
  return true;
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
  Wakes wakes;
  {
    std::lock_guard lk(mu_);
    ++count_;
    bool woke_permit_waiter = false;
    for (Node* n = head_; n != nullptr;) {
      Node* next = n->next;
      if (n->past) {
        wake_locked(*n, wakes);
      } else if (!woke_permit_waiter) {
        woke_permit_waiter = wake_locked(*n, wakes);
      }
      n = next;
    }
    if (!woke_permit_waiter) permit_ = true;
  }
  wakes.resume();
  if (auto next = forward_target()) next->notify();
}

void Signal::notify_all() {
  Wakes wakes;
  {
    std::lock_guard lk(mu_);
    ++count_;
    bool woke_permit_waiter = false;
    while (head_ != nullptr) {
      const bool permit_waiter = !head_->past;
      if (wake_locked(*head_, wakes) && permit_waiter) woke_permit_waiter = true;
    }
    if (!woke_permit_waiter) permit_ = true;
  }
  wakes.resume();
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

asio::awaitable<bool> Signal::suspend(Node& node, TimePoint deadline, bool held) {
  auto wait = std::make_shared<TaskWait>(co_await asio::this_coro::executor, held);
  Unlinker unlinker(*this, node);
  // The readiness check and the linking happen under the mutex, so a notify either comes
  // before the check (and is seen by it) or finds this node linked (and resumes the task).
  TaskWait::Done resumed =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(TaskWait::Done)>(
          [this, &node, deadline, held](auto handler, TaskWait::Done wait) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lk(mu_);
            wait->resume =
                std::make_unique<TaskWait::ResumerOf<decltype(handler)>>(std::move(handler));
            if (ready_locked(node)) {
              node.woke = true;
              lk.unlock();
              wait->resume_once();
              return;
            }
            node.task = wait;
            link(node);
            // A cancelled wait ends as one whose deadline passed.
            if (slot.is_connected()) {
              slot.assign([weak = std::weak_ptr<TaskWait>(wait)](asio::cancellation_type) {
                if (auto w = weak.lock()) w->resume_once();
              });
            }
            if (held) {
              node.hold = wait;
              return;
            }
            wait->timer->expires_at(deadline);
            wait->timer->async_wait([wait](std::error_code) { wait->resume_once(); });
          },
          asio::use_awaitable, std::move(wait));
  bool woke = false;
  {
    std::lock_guard lk(mu_);
    if (node.linked) unlink(node);
    woke = node.woke;
    node.hold.reset();
  }
  // A wait ended by a notification leaves no timer behind.
  if (resumed->timer) resumed->timer->cancel();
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

asio::awaitable<void> Signal::async_wait_held() {
  Node node;
  co_await suspend(node, TimePoint::max(), true);
}

asio::awaitable<bool> Signal::async_wait_past(std::uint64_t seen, TimePoint deadline) {
  Node node;
  node.past = true;
  node.seen = seen;
  co_return co_await suspend(node, deadline);
}

}  // namespace kr_rt
