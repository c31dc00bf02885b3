#include "kr_link/quic/task_scope.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>

#include <system_error>

#include "kr_rt/log.hpp"

namespace kr_link::quic {

namespace {

constexpr std::string_view kTarget = "kr_link::quic";

}  // namespace

struct TaskScope::Task {
  asio::cancellation_signal signal;
};

std::shared_ptr<TaskScope> TaskScope::make(asio::any_io_executor ex, OnFailure on_failure) {
  return std::shared_ptr<TaskScope>(new TaskScope(std::move(ex), std::move(on_failure), nullptr));
}

TaskScope::TaskScope(asio::any_io_executor ex, OnFailure on_failure,
                     std::shared_ptr<TaskScope> parent)
    : ex_(std::move(ex)), on_failure_(std::move(on_failure)), parent_(std::move(parent)) {}

TaskScope::~TaskScope() = default;

std::shared_ptr<TaskScope> TaskScope::child() {
  std::shared_ptr<TaskScope> c(new TaskScope(ex_, {}, shared_from_this()));
  std::lock_guard l(mu_);
  if (closed_) {
    c->closed_ = true;
  } else {
    std::erase_if(children_, [](const auto& w) { return w.expired(); });
    children_.push_back(c);
  }
  return c;
}

bool TaskScope::spawn(std::string_view name, asio::awaitable<void> task) {
  auto t = std::make_shared<Task>();
  std::uint64_t id = 0;
  {
    std::lock_guard l(mu_);
    if (closed_) return false;
    id = next_id_++;
    tasks_.emplace(id, t);
  }
  started();
  auto self = shared_from_this();
  // The body looks at the scope once it runs: a close that came before it started (and whose
  // cancellation found nothing to cancel yet) still ends it.
  auto body = [](std::shared_ptr<TaskScope> scope,
                 asio::awaitable<void> task) -> asio::awaitable<void> {
    if (scope->closed()) co_return;
    co_await std::move(task);
  };
  asio::co_spawn(
      ex_, body(self, std::move(task)),
      asio::bind_cancellation_slot(
          t->signal.slot(), [self, t, id, name = std::string(name)](std::exception_ptr e) {
            bool was_closed = false;
            {
              std::lock_guard l(self->mu_);
              self->tasks_.erase(id);
              was_closed = self->closed_;
            }
            if (e) {
              std::string what;
              bool aborted = false;
              try {
                std::rethrow_exception(e);
              } catch (const std::system_error& se) {
                aborted = se.code() == asio::error::operation_aborted;
                what = se.what();
              } catch (const std::exception& x) {
                what = x.what();
              } catch (...) {
                what = "an unknown exception";
              }
              // A wait cancelled by the scope's close is how a task is told to end.
              if (!(aborted && was_closed)) {
                kr_rt::log::error(kTarget, "the link's task " + name + " failed: " + what);
                if (!was_closed) self->failed(name, what);
              }
            }
            self->ended();
          }));
  return true;
}

void TaskScope::close() {
  std::vector<std::shared_ptr<TaskScope>> children;
  bool any = false;
  {
    std::lock_guard l(mu_);
    if (closed_) return;
    closed_ = true;
    any = !tasks_.empty();
    for (auto& w : children_) {
      if (auto c = w.lock()) children.push_back(std::move(c));
    }
    children_.clear();
  }
  for (auto& c : children) c->close();
  changed_.notify_all();
  if (!any) return;
  // A cancellation signal is not thread-safe: it is emitted where the tasks run. Only tasks
  // still registered then are cancelled; a task's end is handled on the same executor, so one
  // still registered has not finished.
  asio::dispatch(ex_, [self = shared_from_this()] {
    std::vector<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard l(self->mu_);
      for (auto& [id, t] : self->tasks_) tasks.push_back(t);
    }
    for (auto& t : tasks) t->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskScope::closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

std::size_t TaskScope::size() const {
  std::lock_guard l(mu_);
  return running_;
}

void TaskScope::started() {
  {
    std::lock_guard l(mu_);
    ++running_;
  }
  if (parent_) parent_->started();
}

void TaskScope::ended() {
  // The parents count down first: whoever saw this scope empty finds its parents so too.
  if (parent_) parent_->ended();
  {
    std::lock_guard l(mu_);
    --running_;
  }
  changed_.notify_all();
}

void TaskScope::failed(std::string_view task, std::string_view what) {
  if (on_failure_) {
    on_failure_(task, what);
  } else if (parent_) {
    parent_->failed(task, what);
  }
}

asio::awaitable<void> TaskScope::join() {
  for (;;) {
    const auto seen = changed_.count();
    if (size() == 0) co_return;
    (void)co_await changed_.async_wait_past(seen, kr_rt::Signal::TimePoint::max());
  }
}

bool TaskScope::join_for(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto seen = changed_.count();
    if (size() == 0) return true;
    if (!changed_.wait_past(seen, until)) return size() == 0;
  }
}

}  // namespace kr_link::quic
