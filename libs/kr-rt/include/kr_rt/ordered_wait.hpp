#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kr_rt/clock.hpp"
#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"

namespace kr_rt {

// The wait of a loop that takes the first ready input in a fixed order (the engine's loop).
// Inputs are queue receivers, one-shot receivers and signals (such as the pace wake-up). Every
// input notifies one shared wake-up signal; the wait polls the inputs in order, and only when
// none is ready does it wait on that signal or the deadline. Because the signal stores a
// permit, a send that lands between the poll and the wait still ends the wait: nothing is lost.
//
// The result holds the value of the first ready input at its own index, or Deadline at the
// last index. A queue whose senders are all gone (and which is drained) drops out of the wait.

// A signal input was notified.
struct Woken {};
// The deadline passed with no input ready; also returned at once when there is no deadline
// and every input is gone, since nothing could end the wait then.
struct Deadline {};

template <class In>
struct InputTraits;
template <class T>
struct InputTraits<Receiver<T>> {
  using Value = T;
};
template <class T>
struct InputTraits<OnceReceiver<T>> {
  using Value = T;
};
template <>
struct InputTraits<Signal> {
  using Value = Woken;
};

template <class... In>
using Picked = std::variant<typename InputTraits<In>::Value..., Deadline>;

namespace detail {

template <class In>
void watch_input(In& in, const std::shared_ptr<Signal>& wake) {
  if constexpr (std::is_same_v<In, Signal>) {
    in.forward_to(wake);
  } else {
    in.watch(wake);
  }
}

// Polls one input; `live` turns true when the input could still become ready.
template <class R, std::size_t I, class In>
bool poll_input(In& in, std::optional<R>& out, bool& live) {
  if constexpr (std::is_same_v<In, Signal>) {
    live = true;
    if (!in.try_take()) return false;
    out.emplace(std::in_place_index<I>, Woken{});
    return true;
  } else {
    auto r = in.try_recv();
    if (r.ok()) {
      out.emplace(std::in_place_index<I>, std::move(r).value());
      return true;
    }
    if (r.error() != RecvError::closed) live = true;
    return false;
  }
}

template <class R, class... In, std::size_t... Is>
std::optional<R> poll_in_order(std::index_sequence<Is...>, bool& live, In&... in) {
  std::optional<R> out;
  (poll_input<R, Is>(in, out, live) || ...);
  return out;
}

template <class... In>
void watch_all(const std::shared_ptr<Signal>& wake, const Clock& clock, In&... inputs) {
  (watch_input(inputs, wake), ...);
  clock.watch(wake);
}

template <class... In>
std::optional<Picked<In...>> poll_or_deadline(const Clock& clock, std::uint64_t deadline_ms,
                                              In&... inputs) {
  bool live = false;
  auto picked = poll_in_order<Picked<In...>>(std::index_sequence_for<In...>{}, live, inputs...);
  if (picked) return picked;
  if (clock.now_ms() >= deadline_ms || (!live && deadline_ms == kNever)) {
    return Picked<In...>(std::in_place_index<sizeof...(In)>, Deadline{});
  }
  return std::nullopt;
}

}  // namespace detail

// Task: the first ready input in the order given, else waits on `wake` until `deadline_ms` of
// `clock` (kNever for none). The inputs, the clock and the signal must outlive the wait.
template <class... In>
asio::awaitable<Picked<In...>> wait_first(const std::shared_ptr<Signal>& wake, const Clock& clock,
                                          std::uint64_t deadline_ms, In&... inputs) {
  detail::watch_all(wake, clock, inputs...);
  for (;;) {
    if (auto p = detail::poll_or_deadline(clock, deadline_ms, inputs...)) co_return std::move(*p);
    co_await wake->async_wait_until(clock.instant_of(deadline_ms));
  }
}

// Thread: the same wait, blocking the calling thread.
template <class... In>
Picked<In...> wait_first_blocking(const std::shared_ptr<Signal>& wake, const Clock& clock,
                                  std::uint64_t deadline_ms, In&... inputs) {
  detail::watch_all(wake, clock, inputs...);
  for (;;) {
    if (auto p = detail::poll_or_deadline(clock, deadline_ms, inputs...)) return std::move(*p);
    wake->wait_until(clock.instant_of(deadline_ms));
  }
}

}  // namespace kr_rt
