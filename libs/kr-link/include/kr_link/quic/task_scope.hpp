#pragma once
// A cancellation scope: the owner of a group of tasks. Every task of the link and of each
// connection is started in one, so that none runs on unowned: closing the scope refuses new
// tasks and cancels the waits of the running ones (timers included), `join` waits until every
// task has ended, and a task that fails is logged and reported to the scope's owner instead of
// vanishing. A scope may have child scopes (a connection's, under the link's): closing the
// parent closes them, and the parent's count includes their tasks.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kr_rt/signal.hpp"

namespace kr_link::quic {

class TaskScope : public std::enable_shared_from_this<TaskScope> {
 public:
  // Called once, with the task's name and what it threw, when a task of this scope (or of a
  // child) fails while the scope is open.
  using OnFailure = std::function<void(std::string_view task, std::string_view what)>;

  // The scope's tasks run on `ex`, a strand or a single thread: their ends are handled and
  // their cancellation is delivered there.
  static std::shared_ptr<TaskScope> make(asio::any_io_executor ex, OnFailure on_failure = {});
  // A scope whose tasks count in this one too and which closes with it; closed already when
  // this one is.
  std::shared_ptr<TaskScope> child();

  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope();

  const asio::any_io_executor& executor() const { return ex_; }

  // Starts `task` in the scope; false (and the task dropped unstarted) once it is closed.
  bool spawn(std::string_view name, asio::awaitable<void> task);
  // Refuses new tasks and cancels every running one's waits, children's tasks included; once.
  void close();
  bool closed() const;
  // Until no task of the scope or its children is left.
  asio::awaitable<void> join();
  // Blocking form of `join`, for a thread outside the scope's executor; false on timeout.
  bool join_for(std::chrono::milliseconds limit);
  // Tasks running now, children's included.
  std::size_t size() const;

 private:
  struct Task;
  TaskScope(asio::any_io_executor ex, OnFailure on_failure, std::shared_ptr<TaskScope> parent);
  void started();
  void ended();
  void failed(std::string_view task, std::string_view what);

  const asio::any_io_executor ex_;
  const OnFailure on_failure_;
  const std::shared_ptr<TaskScope> parent_;

  mutable std::mutex mu_;  // guards the fields below; never held while calling out
  bool closed_ = false;
  std::size_t running_ = 0;  // own tasks and children's
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Task>> tasks_;
  std::vector<std::weak_ptr<TaskScope>> children_;
  kr_rt::Signal changed_;
};

}  // namespace kr_link::quic
