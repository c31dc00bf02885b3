#pragma once

#include "kr_link/net/pairing/join_exchange.hpp"
#include "kr_link/net/pairing/listen_exchange.hpp"
#include "kr_link/net/pairing/pairing_host.hpp"
#include "kr_link/quic/connection.hpp"

#include <asio/awaitable.hpp>

#include <chrono>

// The pairing exchanges run on a pairing connection.
namespace kr_link::net::pairing {

// The application close code that ends every pairing connection.
inline constexpr std::uint64_t kPairingCloseCode = 5;

struct PairingLimits {
  std::chrono::milliseconds read{kReadTimeoutMs};
  std::chrono::milliseconds close_wait{kCloseWaitMs};
  std::chrono::milliseconds exchange{kExchangeDeadlineMs};
};

// The listening side on an accepted, verified pairing connection: waits for the joining side's
// stream and runs the exchange. The caller applies the overall deadline and closes the
// connection with the pairing close code afterwards. A read that runs out of time closes the
// connection with that code at once.
asio::awaitable<ListenOutcome> listen(Connection conn, ListenExchange::Setup setup,
                                      PairingHost& host, PairingLimits limits = {});

// The joining side on a connection that is up: runs the exchange within its overall limit and
// closes the connection with the pairing close code, however it ended. Reporting the outcome
// (join_report) is the joining task's part.
asio::awaitable<JoinOutcome> join(Connection conn, JoinExchange::Setup setup,
                                  PairingLimits limits = {});

// Carries out the commands that are no frame work (events, announcements, redials, log lines).
void carry_out(const std::vector<Command>& commands, PairingHost& host,
               const asio::ip::udp::endpoint& remote);

}  // namespace kr_link::net::pairing
