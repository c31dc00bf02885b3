#include "net/session/stream_accept.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "kr_link/quic/accept.hpp"

namespace kr_link::net::session {

namespace {

// The stream's first byte, if it comes in time.
asio::awaitable<std::optional<std::uint8_t>> class_byte(RecvStream& s,
                                                        std::chrono::steady_clock::time_point by) {
  using namespace asio::experimental::awaitable_operators;
  std::array<std::uint8_t, 1> b{};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(by);
  auto got =
      co_await (s.read(b) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (got.index() != 0) co_return std::nullopt;
  const auto& n = std::get<0>(got);
  if (!n.ok() || *n != 1) co_return std::nullopt;
  co_return b[0];
}

}  // namespace

asio::awaitable<void> accept_streams(Connection conn, StreamSlots slots) {
  for (;;) {
    auto s = co_await conn.accept_uni();
    if (!s) co_return;
    const auto deadline = std::chrono::steady_clock::now() + kClassByteLimit;
    const auto byte = co_await class_byte(*s, deadline);
    const auto cls = byte ? stream_class_of(*byte) : std::nullopt;
    if (!cls || !slots[index_of(*cls)]) {
      s->stop(0);
      conn.close(kCloseProtocolBroken);
      co_return;
    }
    auto slot = std::move(*slots[index_of(*cls)]);
    slots[index_of(*cls)].reset();
    auto sent = slot.send(std::move(*s));
    // Its task has already ended: the stream is not read, so tell the sender to stop.
    if (!sent.ok()) sent.error().value.stop(0);
  }
}

}  // namespace kr_link::net::session
