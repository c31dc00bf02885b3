#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_rt {

// The environment variable that sets the number of worker threads when the caller leaves it to
// the runtime.
inline constexpr char kWorkerThreadsVariable[] = "KORVANE_WORKER_THREADS";
inline constexpr std::size_t kMaxWorkerThreads = 1024;

struct RuntimeOptions {
  // Worker threads that run tasks; 0 means as many as kWorkerThreadsVariable says, else one per
  // processor.
  std::size_t workers = 0;
  // Full thread name of the workers.
  std::string role = "korvaned";
  // Threads that run blocking work (file reads, system calls that may stall) off the workers.
  std::size_t blocking_threads = 4;
  std::string blocking_role = "korvaned-blocking";
  // The one thread of the bulk loop.
  std::string bulk_role = "korvaned-bulk";
};

struct RuntimeError {
  std::string detail;  // the system's text
  std::string_view message() const { return "the asynchronous runtime could not start"; }
};

// The worker count for `asked` (0: left to the runtime), given the worker-threads variable's
// value if it is set and the number of processors. A value that is not a whole number from 1 to
// kMaxWorkerThreads is an error that names it.
kr_core::Result<std::size_t, RuntimeError> worker_count(std::size_t asked,
                                                        std::optional<std::string_view> variable,
                                                        unsigned processors);

// The multi-thread runtime: tasks (coroutines) on named worker threads, and a separate pool
// for blocking work so that a stalled call never holds up the tasks. Stopping abandons the
// tasks still pending; their frames are destroyed with the runtime.
class Runtime {
 public:
  static kr_core::Result<std::unique_ptr<Runtime>, RuntimeError> start(RuntimeOptions options);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context::executor_type executor() { return tasks_.get_executor(); }
  // The blocking pool, for work a task hands off and awaits (see run_blocking).
  asio::io_context::executor_type blocking_executor() { return blocking_.get_executor(); }
  // One thread of its own for long runs of bulk work (file transfers), so that their turns
  // never hold up the workers' short ones.
  asio::io_context::executor_type bulk_executor() { return bulk_.get_executor(); }
  std::size_t workers() const { return worker_count_; }

  // Starts a task and lets it run on its own. An exception escaping a task is a broken
  // invariant: it ends the process through std::terminate (and so the crash hook).
  template <class T>
  void spawn(asio::awaitable<T> task) {
    asio::co_spawn(tasks_, box(std::move(task)), [](std::exception_ptr e, auto&&...) {
      if (e) std::rethrow_exception(e);
    });
  }

  // Runs a task to its end and returns its result, blocking the calling thread, which must
  // not be one of the workers. An exception of the task is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<std::optional<Boxed<T>>>>();
    auto result = done->get_future();
    asio::co_spawn(tasks_, box(std::move(task)),
                   [done](std::exception_ptr e, std::optional<Boxed<T>> v) {
                     if (e) {
                       done->set_exception(e);
                     } else {
                       done->set_value(std::move(v));
                     }
                   });
    return unbox<T>(std::move(*result.get()));
  }

  // Runs `work` on the blocking pool and resumes the calling task with its result.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    using R = std::invoke_result_t<F&>;
    auto out = co_await asio::co_spawn(
        blocking_,
        [w = std::move(work)]() mutable -> asio::awaitable<std::optional<Boxed<R>>> {
          if constexpr (std::is_void_v<R>) {
            w();
            co_return Boxed<R>{};
          } else {
            co_return Boxed<R>{w()};
          }
        },
        asio::use_awaitable);
    co_return unbox<R>(std::move(*out));
  }

  // Stops the workers and the blocking pool; safe from any thread, a task included.
  void stop();
  // Waits for every thread to end. Never from one of the runtime's own threads: destroying
  // the runtime from a task is a broken invariant.
  void join();

 private:
  Runtime() = default;

  // Results travel inside an optional because asio needs a default value for the failure
  // path, and results here (Result, move-only types) have none.
  template <class T>
  struct Boxed {
    T value;
  };
  template <class T>
  requires std::is_void_v<T>
  struct Boxed<T> {
  };

  template <class T>
  static asio::awaitable<std::optional<Boxed<T>>> box(asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Boxed<T>{};
    } else {
      // Kept in a named local first: g++ 12 mishandles a co_await inside a braced initialiser.
      T value = co_await std::move(task);
      co_return Boxed<T>{std::move(value)};
    }
  }
  template <class T>
  static T unbox(Boxed<T> b) {
    if constexpr (!std::is_void_v<T>) return std::move(b.value);
  }

  // What a worker posts (a woken task, a completion its poll found) stays on that worker's
  // queue and is run by it next, instead of waking an idle worker for each: the link's packets
  // pass through several tasks, and a wake-up on another thread costs more than the handler
  // it runs. Work posted from other threads still wakes an idle worker, and the queue keeps
  // its lock. So a task that blocks holds up what it handed on until it returns: tasks block
  // on nothing but other threads.
  //
  // What one context drops may hold another's timers and sockets (bulk work holds the workers'
  // sockets, blocking work holds tasks of both): so every context drops its pending work while
  // all of them still stand, and only then are they destroyed.
  struct Context : asio::io_context {
    using asio::execution_context::shutdown;
    using asio::io_context::io_context;
  };
  Context tasks_{1};
  Context bulk_{1};
  Context blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> tasks_guard_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> bulk_guard_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard_;
  std::vector<std::thread> threads_;
  std::size_t worker_count_ = 0;
};

}  // namespace kr_rt
