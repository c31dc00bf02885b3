#pragma once
// One dial attempt at the transport level: every address at once over the link's endpoint
// (addresses into a tunnel a second late when another kind exists), the first handshake to
// finish wins, and every failure is reduced to one DialError.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_link/quic/endpoint.hpp"

namespace kr_link::quic {

inline constexpr std::chrono::seconds kDialHandshakeLimit{6};
inline constexpr std::chrono::seconds kTunnelHandicap{1};

struct DialNotice {
  std::string sentence;
  std::vector<std::pair<std::string, std::string>> words;
  std::string code;
  bool operator==(const DialNotice&) const = default;
};

struct DialError {
  enum class Kind {
    NothingAnswered,
    NoPairingWindow,
    UnknownKey,
    WrongComputer,
    Busy,
    Notice,
    Failed
  };
  Kind kind = Kind::Failed;
  std::optional<PublicKey> presented;  // WrongComputer: the key the other computer showed
  DialNotice notice;                   // Notice
  std::string sentence;                // Failed

  static DialError of(Kind k) { return DialError{k, std::nullopt, {}, {}}; }
  static DialError failed(std::string s) {
    return DialError{Kind::Failed, std::nullopt, {}, std::move(s)};
  }
  std::string message() const;
  bool operator==(const DialError&) const = default;
};

// How a connection that ended before it was up reads as a dial failure.
DialError dial_error_of(const CloseReason& why);

struct DialRequest {
  std::shared_ptr<Endpoint> endpoint;
  TlsContext tls;
  DialTarget target;
  TransportSettings transport;
  std::vector<asio::ip::udp::endpoint> addresses;  // in the order to try them
  // True for an address that leads into a VPN tunnel (the link's network state decides).
  std::function<bool(const asio::ip::address&)> is_tunnel;
};

// One address: waits `delay`, starts the connection, waits at most 6 s for its handshake.
// `started` (optional) learns the connection as soon as it exists, so a race can abandon it.
asio::awaitable<kr_core::Result<Connection, DialError>> dial_address(
    std::chrono::steady_clock::duration delay, asio::ip::udp::endpoint address,
    std::shared_ptr<Endpoint> endpoint, ClientConfig cfg,
    std::function<bool(Connection)> started = {});

// All addresses at once; the first connection up wins and the others are abandoned.
asio::awaitable<kr_core::Result<Connection, DialError>> dial_once(DialRequest request);

}  // namespace kr_link::quic
