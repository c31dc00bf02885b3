#pragma once
// The life of one link connection, from the end of its handshake until it is gone: the Hello
// both ways, the protocol-version rule, the roster check, registration in the connection
// table, the control stream, and at the end the reason, the log line and the Down.

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_link/net/route/net_route.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_link/quic/dial.hpp"
#include "kr_rt/oneshot.hpp"

namespace kr_link::net {
class LinkContext;
struct OwnSeat;
}  // namespace kr_link::net

namespace kr_link::net::session {

inline constexpr std::string_view kTarget = "kr_link::quic::session";
// The protocol this build speaks.
inline constexpr std::uint32_t kProtocol = 1;
// The exporter label of the connection-order value both ends share.
inline constexpr std::string_view kTiebreakLabel = "EXPORTER-korvane-link-order";
static_assert(kTiebreakLabel.size() == 27);
// A control stream's frames: a burst of 200, then 200 a second.
inline constexpr double kControlBurst = 200, kControlRate = 200;

extern const std::array<std::string_view, 19> kFeatures;

// The dial that made the connection waits on this for the session's word.
using DialAnswer = kr_rt::OnceSender<kr_core::Status<DialError>>;

asio::awaitable<void> run(std::shared_ptr<LinkContext> shared, Connection conn, bool dialed_here,
                          std::optional<DialAnswer> answer);

// The key the other computer presented in TLS.
std::optional<kr_core::id::SeatId> peer_key(const Connection& conn);

// This computer's Hello.
kr_core::msg::Hello own_hello(const OwnSeat& own);

// When the other computer was last heard: the received-packet count last seen and when it was
// first seen.
struct LastHeard {
  explicit LastHeard(std::uint64_t received)
      : count(received), at(std::chrono::steady_clock::now()) {}
  // Takes a new count; answers the silence up to now.
  std::chrono::steady_clock::duration update(std::uint64_t received);

  std::mutex mu;
  std::uint64_t count;
  std::chrono::steady_clock::time_point at;
};

// "round trip {} ms (lowest {} ms), {} of {} packets lost, {} received", then
// ", {} congestion events" when there were any. Path MTU black holes are not told: ngtcp2 0.12
// has no way to find one (its path MTU discovery only ever raises the size, never lowers it).
std::string stats_text(const ConnectionStats& s);

// Microseconds from `since` to now: 0 for an instant in the future.
std::uint64_t micros_since(std::chrono::steady_clock::time_point since);

// How this computer sends to the other end of `conn` now: the local address the connection
// uses (or the one the system would pick), its interface and VPN.
route::NetRoute route_of(const LinkContext& shared, const Connection& conn);

// Runs the VPN diagnosis for the peer `name` over `route` and says its notice, if any.
void diagnose(LinkContext& shared, const std::string& name, const Connection& conn,
              const route::NetRoute& route, bool silent_allowed);

}  // namespace kr_link::net::session
