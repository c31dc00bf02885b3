#include "kr_link/net/session/datagram_task.hpp"

#include <fmt/format.h>

#include "kr_link/net/session/input_datagram.hpp"
#include "kr_rt/log.hpp"
#include "net/session/receive_tasks.hpp"
#include "net/session/token_bucket.hpp"

namespace kr_link::net::session {

using Clock = std::chrono::steady_clock;

asio::awaitable<void> receive_datagrams(std::shared_ptr<EventGate> gate,
                                        std::shared_ptr<StartSignal> start,
                                        kr_core::id::SeatId peer, std::uint64_t serial,
                                        Connection conn) {
  if (!co_await start->wait()) co_return;
  auto bucket = TokenBucket::full(kDatagramBurst, kDatagramRate, Clock::now());
  for (;;) {
    auto d = co_await conn.recv_datagram();
    if (!d) co_return;
    const auto now = Clock::now();
    // Over the rate: dropped at once rather than delayed.
    if (!bucket.try_take(now)) continue;
    auto decoded = decode_datagram(*d);
    if (!decoded.ok()) {
      kr_rt::log::debug(kSessionTarget,
                        fmt::format("a datagram from {} was dropped: {}", peer.fingerprint(),
                                    decoded.error().to_string()));
      continue;
    }
    if (!gate->emit_if_current(peer, serial, event::Datagram{peer, *decoded, now})) co_return;
  }
}

kr_core::Status<std::string> send_input_datagram(Connection& conn, const kr_core::id::SeatId& peer,
                                                 const InputDatagram& datagram) {
  auto bytes = encode_datagram(datagram);
  auto r = conn.send_datagram(bytes);
  if (r.ok()) return kr_core::kOk;
  return kr_core::Err{fmt::format("a datagram to {} could not be sent: {}", peer.fingerprint(),
                                  r.error().message())};
}

}  // namespace kr_link::net::session
