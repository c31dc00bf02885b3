#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include "kr_api/server.hpp"
#include "kr_rt/signal.hpp"
#include "kr_sys/peer_credentials.hpp"
#include "kr_sys/process.hpp"
#include "server/connection.hpp"

namespace kr_api::server {
namespace {

using asio::experimental::as_tuple;
using Clock = std::chrono::steady_clock;

constexpr auto kFailureLogGap = std::chrono::seconds(60);
constexpr auto kFailureSleepStep = std::chrono::milliseconds(100);
constexpr auto kFailureSleepMax = std::chrono::seconds(1);

// Failures of accept that pass: out of descriptors or memory, or a client that gave up
// while it was being accepted.
bool passes(const std::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

// Another user's client is closed before a byte is read or written, and nothing is logged.
bool same_user(asio::local::stream_protocol::socket& socket) {
  auto uid = kr_sys::peer_uid(socket.native_handle());
  return uid.ok() && *uid == kr_sys::this_process().user_id();
}

}  // namespace

asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor acceptor,
                                  RequestSender queue, Log log, Options options) {
  auto executor = co_await asio::this_coro::executor;
  auto slots = std::make_shared<Slots>();
  std::uint32_t failures = 0;
  std::optional<Clock::time_point> last_logged;
  for (;;) {
    // Out of slots, the connections that have sent nothing go first, oldest first: a client
    // that writes its request is answered however many others only hold a connection open.
    while (slots->active.load() >= kMaxConnections) {
      (void)Slots::make_room(slots);
      co_await slots->freed.async_wait();
    }

    asio::local::stream_protocol::socket socket(executor);
    const std::error_code ec =
        std::get<0>(co_await acceptor.async_accept(socket, as_tuple(asio::use_awaitable)));
    if (!ec) {
      failures = 0;
      if (!same_user(socket)) continue;  // the socket closes here
      slots->active.fetch_add(1);
      auto quiet = std::make_shared<Quiet>();
      quiet->strand = asio::make_strand(executor);
      slots->add_quiet(quiet);
      asio::co_spawn(quiet->strand,
                     serve_connection(std::move(socket), queue, log, options, slots, quiet),
                     asio::detached);
      continue;
    }
    if (!passes(ec)) {
      log("the local API stopped (" + ec.message() +
          "): `korvane` commands cannot reach korvaned until it restarts");
      co_return;
    }
    if (failures < UINT32_MAX) ++failures;
    const auto now = Clock::now();
    if (!last_logged || now - *last_logged >= kFailureLogGap) {
      log("the local API could not accept a connection (" + ec.message() +
          "); `korvane` commands may fail until it can");
      last_logged = now;
    }
    asio::steady_timer pause(
        executor, std::min<Clock::duration>(kFailureSleepStep * failures, kFailureSleepMax));
    co_await pause.async_wait(as_tuple(asio::use_awaitable));
  }
}

void spawn(const asio::any_io_executor& executor, Endpoint endpoint, RequestSender queue, Log log,
           Options options) {
  asio::local::stream_protocol::acceptor acceptor(executor, asio::local::stream_protocol(),
                                                  endpoint.release());
  asio::co_spawn(executor,
                 accept_loop(std::move(acceptor), std::move(queue), std::move(log), options),
                 asio::detached);
}

}  // namespace kr_api::server
