#include "net/health.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "kr_link/net/link_context.hpp"
#include "kr_link/net/pairing/join_task.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_rt/log.hpp"
#include "net/pairing/pair_stream.hpp"

namespace kr_link::net::health {

Watch::Change Watch::tick(std::chrono::steady_clock::duration silence) {
  if (!silent && silence >= threshold) {
    silent = true;
    return Change::WentSilent;
  }
  if (silent && silence < kHeardAgain) {
    silent = false;
    return Change::HeardAgain;
  }
  return Change::None;
}

asio::awaitable<void> run(std::string name, std::shared_ptr<LinkContext> shared, Connection conn,
                          std::shared_ptr<session::LastHeard> heard) {
  using namespace asio::experimental::awaitable_operators;
  Watch watch{shared->idle / 2};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kTick);
    auto r = co_await (conn.closed() ||
                       timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (r.index() == 0 || conn.close_reason()) co_return;
    auto stats = conn.stats();
    auto silence = heard->update(stats.packets_received);
    switch (watch.tick(silence)) {
      case Watch::Change::WentSilent: {
        const auto remote = unmapped(conn.remote());
        const auto route = session::route_of(*shared, conn);
        kr_rt::log::warn(
            kTarget,
            fmt::format("nothing has come from {} for {} s; this computer sends to it at {} {}; {}",
                        name, std::chrono::duration_cast<std::chrono::seconds>(silence).count(),
                        endpoint_text(remote), route::describe(route), session::stats_text(stats)));
        session::diagnose(*shared, name, conn, route, false);
        break;
      }
      case Watch::Change::HeardAgain:
        kr_rt::log::info(kTarget, name + " is heard again; " + session::stats_text(stats));
        break;
      case Watch::Change::None:
        break;
    }
  }
}

}  // namespace kr_link::net::health
