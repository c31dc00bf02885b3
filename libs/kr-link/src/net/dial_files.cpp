#include "kr_link/net/dial_files.hpp"

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "kr_link/net/link_context.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::net {

asio::awaitable<kr_core::Result<quic::Connection, LinkError>> dial_files(
    std::shared_ptr<LinkContext> link, kr_core::id::SeatId seat) {
  auto at = link->table.current_address(seat);
  if (!at) co_return kr_core::Err{at.error()};
  if (!*at) {
    // Asked after the link's lock is let go: the roster has a lock of its own.
    if (link->roster->find(seat)) co_return kr_core::Err{LinkError::not_connected(seat)};
    co_return kr_core::Err{LinkError::not_paired(seat)};
  }
  FilesDial how{link->endpoint, link->tls, link->files_transport, link->name_of(seat)};
  co_return co_await dial_files_at(std::move(how), seat, **at);
}

asio::awaitable<kr_core::Result<quic::Connection, LinkError>> dial_files_at(
    FilesDial how, kr_core::id::SeatId seat, asio::ip::udp::endpoint address) {
  using namespace asio::experimental::awaitable_operators;
  auto cfg = quic::client_config(how.tls, quic::DialTarget::files(seat.bytes()), how.transport);
  if (!cfg) {
    co_return kr_core::Err{
        LinkError::message(fmt::format("the dialer's TLS could not be set up: {}", cfg.error()))};
  }
  auto started = how.endpoint->connect(address, *cfg);
  if (!started) {
    co_return kr_core::Err{LinkError::message(
        fmt::format("{} cannot be dialed: {}", quic::endpoint_text(address), started.error()))};
  }
  // From here on every way out either hands the connection over or leaves it closed.
  auto conn = started->closing_when_dropped(0);
  asio::steady_timer limit(co_await asio::this_coro::executor);
  limit.expires_after(kFilesHandshakeLimit);
  auto r = co_await (conn.handshake() ||
                     limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) {
    co_return kr_core::Err{
        LinkError::message(fmt::format("{} did not answer a files connection in time", how.name))};
  }
  auto& up = std::get<0>(r);
  if (!up.ok()) {
    co_return kr_core::Err{
        LinkError::message(fmt::format("the files connection to {} failed: {}", how.name,
                                       quic::describe_connection_error(up.error())))};
  }
  co_return conn;
}

}  // namespace kr_link::net
