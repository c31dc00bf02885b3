#pragma once
// What a test needs to speak QUIC between two endpoints of its own: a TLS identity whose gate
// takes every key as paired, and one io_context on a thread of its own.

#include <sodium.h>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "kr_link/quic/tls_config.hpp"

namespace kr_test {

// Every key counts as paired: such tests are about the streams, not about who may connect.
class OpenHandshakeGate : public kr_link::quic::HandshakeGate {
 public:
  bool is_paired(const kr_link::quic::PublicKey&) const override { return true; }
  bool pairing_window_open() const override { return false; }
};

// A fresh random identity behind the open gate.
inline kr_link::quic::TlsContext open_tls() {
  kr_link::quic::Seed seed;
  randombytes_buf(seed.data(), seed.size());
  auto id = kr_link::quic::TlsIdentity::load(seed);
  EXPECT_TRUE(id.ok());
  return {id.ok() ? *id : nullptr, std::make_shared<OpenHandshakeGate>()};
}

// The result `fut` brings; a step that hangs (`what`, past `limit`) ends the test program.
template <class T>
T wait_bounded(std::future<T>& fut, std::chrono::seconds limit, const char* what) {
  if (fut.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " took longer than " << limit.count() << " s";
    std::abort();
  }
  return fut.get();
}

// Runs `f` on `ex` and waits for it, bounded like run_awaitable; its result (a copy) or its
// exception comes back. A connection's methods are called on the loop that serves it.
template <class Executor, class F>
std::decay_t<std::invoke_result_t<F&>> call_on(
    const Executor& ex, F&& f, std::chrono::seconds limit = std::chrono::seconds(20)) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  // Shared with the loop's turn, which may still be in set_value when this returns.
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  asio::post(ex, [&f, done] {
    try {
      if constexpr (std::is_void_v<T>) {
        f();
        done->set_value();
      } else {
        done->set_value(f());
      }
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return wait_bounded(fut, limit, "a call on the loop");
}

// One io_context on its own thread, stopped and joined last at the latest; `concurrency_hint` 1
// tells the context that one thread runs it.
struct IoThread {
  explicit IoThread(int concurrency_hint = ASIO_CONCURRENCY_HINT_DEFAULT) : io(concurrency_hint) {}
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  ~IoThread() { stop(); }
  // Stops the loop and waits for its thread; what is left in it is dropped with the loop.
  void stop() {
    if (!thread.joinable()) return;
    guard.reset();
    io.stop();
    thread.join();
  }
  // Runs `f` on this loop and waits for its result.
  template <class F>
  auto call(F&& f) {
    return call_on(io.get_executor(), std::forward<F>(f));
  }
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
      io.get_executor()};
  std::thread thread{[this] { io.run(); }};
};

// Runs a coroutine on `ex` and waits for its result; a step that hangs ends the test program.
template <class T, class Executor>
T run_awaitable(const Executor& ex, asio::awaitable<T> a, std::chrono::seconds limit) {
  // Shared with the coroutine, which may still be in set_value when this returns.
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  asio::co_spawn(
      ex,
      [](asio::awaitable<T> a, std::shared_ptr<std::promise<T>> done) -> asio::awaitable<void> {
        done->set_value(co_await std::move(a));
      }(std::move(a), done),
      asio::detached);
  return wait_bounded(fut, limit, "a step");
}

}  // namespace kr_test
