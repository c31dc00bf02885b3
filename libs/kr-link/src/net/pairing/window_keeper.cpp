#include "net/pairing/window_keeper.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

// See pairing_run.cpp: g++ 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kr_link::net::pairing {

kr_core::Result<PairingWindow, LinkShuttingDown> open_pairing_window(
    const std::shared_ptr<WindowKeeper>& keeper, TaskScope& tasks,
    std::chrono::milliseconds open_for) {
  if (keeper->shutting_down()) return kr_core::Err{LinkShuttingDown{}};
  const pair::PairCode code = pair::PairCode::draw();
  const auto opening = keeper->pair_window().open(code);
  keeper->announce();
  tasks.spawn("pairing window timer", window_timer(keeper, opening.token, open_for));
  keeper->log_info("a pairing window is open for 10 minutes");
  return PairingWindow{keeper->seat_name().str(), kWindowOpenFor, code};
}

void close_pairing_window(WindowKeeper& keeper) {
  if (close_window(keeper, false, 0)) keeper.log_info("the pairing window was closed");
}

bool close_window(WindowKeeper& keeper, bool only_this, std::uint64_t token) {
  // The window's lock is released before announcing and reporting.
  if (!keeper.pair_window().close(only_this, token)) return false;
  keeper.announce();
  keeper.emit_window_closed();
  return true;
}

asio::awaitable<void> window_timer(std::weak_ptr<WindowKeeper> keeper, std::uint64_t token,
                                   std::chrono::milliseconds after) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(after);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;  // cancelled: the link is shutting down
  const auto link = keeper.lock();
  if (!link) co_return;
  if (close_window(*link, true, token))
    link->log_info("the pairing window expired after 10 minutes");
}

}  // namespace kr_link::net::pairing
