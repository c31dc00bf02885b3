#pragma once
// Calls that may stall in the system (name lookups, interface listings) run on an executor set
// aside for them, never on a task thread; the task awaits the answer up to a deadline.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "kr_link/net/transport_names.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::net {

class BlockingCalls {
 public:
  // `pool`: the runtime's blocking pool. None: one thread of this object's own, joined when
  // it goes (after the call it runs, if any, returns).
  explicit BlockingCalls(std::optional<asio::any_io_executor> pool);
  ~BlockingCalls();
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;

  // The answer of `work`, or none when it came after `deadline` (the call then finishes on
  // its own and its answer is dropped).
  template <class T>
  asio::awaitable<std::optional<T>> call(std::function<T()> work,
                                         kr_rt::Signal::TimePoint deadline) {
    auto channel = kr_rt::make_oneshot<T>();
    kr_rt::OnceReceiver<T> rx = std::move(channel.second);
    asio::post(ex_, [work = std::move(work), tx = std::move(channel.first)]() mutable {
      (void)tx.send(work());
    });
    auto answer = co_await rx.async_recv_until(deadline);
    if (!answer.ok()) co_return std::nullopt;
    co_return std::optional<T>(std::move(answer).value());
  }

 private:
  std::unique_ptr<asio::thread_pool> own_;
  asio::any_io_executor ex_;
};

}  // namespace kr_link::net
