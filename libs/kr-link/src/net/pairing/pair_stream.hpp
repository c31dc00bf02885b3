#pragma once

#include "kr_link/net/pairing/pair_frame.hpp"
#include "kr_link/net/pairing/proof.hpp"
#include "kr_link/quic/connection.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// The pairing stream of a pairing connection, and what the exchange takes from the connection.
namespace kr_link::net::pairing {

// 32 bytes of the connection's TLS keying material under the pairing label: the same on both
// ends of one connection only. None before the handshake completed.
std::optional<Secret> exported_secret(const Connection& conn);

// The outcome of reading one frame.
struct FrameRead {
  enum class Kind : std::uint8_t {
    Frame,   // `frame` holds it
    Failed,  // the stream or connection failed, or the stream ended cleanly between frames
    Bad,     // undecodable, too long, or the stream ended inside it
  };
  Kind kind = Kind::Failed;
  PairFrame frame;
};

// Splits the pairing stream into frames.
class PairFrameReader {
 public:
  explicit PairFrameReader(RecvStream recv) : recv_(std::move(recv)) {}
  asio::awaitable<FrameRead> read();

 private:
  RecvStream recv_;
  std::vector<std::uint8_t> buf_;
};

// Writes one whole frame; false when the stream or connection failed.
asio::awaitable<bool> write_frame(SendStream& send, const PairFrame& frame);

}  // namespace kr_link::net::pairing
