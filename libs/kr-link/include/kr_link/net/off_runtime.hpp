#pragma once

// Work that may block in the system (name resolution, interface listing) runs on a thread of
// its own, never on a task thread; the task awaits its answer up to a deadline.

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "kr_link/net/transport_names.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::net {

// The answer of `work`, or none when it came after `deadline` (the work then finishes on its
// own and its answer is dropped).
template <class T>
asio::awaitable<std::optional<T>> off_runtime(std::function<T()> work,
                                              kr_rt::Signal::TimePoint deadline) {
  auto channel = kr_rt::make_oneshot<T>();
  kr_rt::OnceReceiver<T> rx = std::move(channel.second);
  std::thread([work = std::move(work), tx = std::move(channel.first)]() mutable {
    (void)tx.send(work());
  }).detach();
  auto answer = co_await rx.async_recv_until(deadline);
  if (!answer.ok()) co_return std::nullopt;
  co_return std::optional<T>(std::move(answer).value());
}

}  // namespace kr_link::net
