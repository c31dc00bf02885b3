#pragma once
// Dialing a files connection to a computer the link is connected to.

#include <asio/awaitable.hpp>

#include <memory>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_error.hpp"
#include "kr_link/quic/endpoint.hpp"

namespace kr_link::net {

class LinkContext;

// The files handshake's limit.
inline constexpr std::chrono::seconds kFilesHandshakeLimit{6};

// How a files connection is dialed once the address is known; `name` is the seat's name in
// the texts.
struct FilesDial {
  std::shared_ptr<quic::Endpoint> endpoint;
  quic::TlsContext tls;
  quic::TransportSettings transport;
  std::string name;
};

// Dials `address`, expecting `seat`'s key, and waits at most 6 s for the handshake.
asio::awaitable<kr_core::Result<quic::Connection, LinkError>> dial_files_at(
    FilesDial how, kr_core::id::SeatId seat, asio::ip::udp::endpoint address);

// ShuttingDown; NotConnected or NotPaired when the link has no connection to the seat; else a
// Message with the sentence of the failure (TLS set-up, dialing, no answer in time, a failed
// handshake). The connection returned closes with 0 once its last handle and stream are gone.
asio::awaitable<kr_core::Result<quic::Connection, LinkError>> dial_files(
    std::shared_ptr<LinkContext> link, kr_core::id::SeatId seat);

}  // namespace kr_link::net
