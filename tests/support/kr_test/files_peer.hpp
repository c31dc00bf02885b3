#pragma once
// The far end of a files connection, played by a test or a benchmark: a dialer that connects
// straight to an endpoint of its own, and the receiving side's accept of a connection and its
// control stream. Whoever includes this links korvaned's library.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/transfers.hpp"
#include "files/wire_stream.hpp"
#include "kr_files/sha256.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_test/file_pattern.hpp"

namespace kr_test {

// The SHA-256 of `bytes`, as a file stream ends with it.
inline kr_files::Sha256::Digest digest_of(const std::vector<std::uint8_t>& bytes) {
  kr_files::Sha256 h;
  h.update(bytes);
  return h.finish();
}

// Dials one endpoint directly, whichever computer is asked for; a set text fails the dial instead.
class DirectFilesDialer : public korvaned::files::FilesDialer {
 public:
  std::shared_ptr<kr_link::quic::Endpoint> from;
  asio::ip::udp::endpoint to;
  kr_link::quic::PublicKey key;
  kr_link::quic::TlsContext tls;
  std::optional<std::string> fail_with;
  kr_link::quic::TransportSettings transport =
      kr_link::quic::link_transport(std::chrono::seconds(30));
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> dials;

  asio::awaitable<kr_core::Result<kr_link::quic::Connection, std::string>> dial(
      const kr_core::id::SeatId&) override {
    {
      std::lock_guard lock(mu);
      dials.push_back(std::chrono::steady_clock::now());
    }
    if (fail_with) co_return kr_core::Err{*fail_with};
    auto cfg = kr_link::quic::client_config(tls, kr_link::quic::DialTarget::files(key), transport);
    if (!cfg.ok()) co_return kr_core::Err{std::string("no client config")};
    auto c = from->connect(to, *cfg);
    if (!c.ok()) co_return kr_core::Err{std::string("cannot connect")};
    const auto up = co_await c->handshake();
    if (!up.ok()) co_return kr_core::Err{std::string("no handshake")};
    co_return *c;
  }
};

// The receiving side of one files connection: the connection, the control stream's sending half
// and its frames as they are read (the offer first).
struct FilesReceiverEnd {
  kr_link::quic::Connection conn;
  kr_link::quic::SendStream send;
  std::optional<kr_rt::Receiver<korvaned::files::wire::FrameRead>> frames;
};

// Takes the next connection on `ep` once its handshake is done. Empty when the endpoint closes
// first.
inline asio::awaitable<std::optional<kr_link::quic::Connection>> accept_connection(
    kr_link::quic::Endpoint& ep, const kr_link::quic::TlsContext& tls,
    const kr_link::quic::TransportSettings& transport,
    std::optional<std::uint64_t> files_streams = std::nullopt) {
  namespace quic = kr_link::quic;
  auto scfg = quic::server_config(tls, transport);
  if (!scfg.ok()) co_return std::nullopt;
  if (files_streams) scfg->files.max_streams_uni = *files_streams;
  for (;;) {
    auto in = co_await ep.accept();
    if (!in.has_value()) co_return std::nullopt;
    auto c = in->accept(*scfg);
    if (!c.ok()) continue;
    (void)co_await c->handshake();
    co_return *c;
  }
}

// Takes the next connection that completes its handshake on `ep`, and its control stream.
// Empty when the endpoint closes first.
inline asio::awaitable<std::optional<FilesReceiverEnd>> accept_files(
    kr_link::quic::Endpoint& ep, const kr_link::quic::TlsContext& tls,
    const kr_link::quic::TransportSettings& transport,
    std::optional<std::uint64_t> files_streams = std::nullopt) {
  namespace wire = korvaned::files::wire;
  FilesReceiverEnd end;
  auto conn = co_await accept_connection(ep, tls, transport, files_streams);
  if (!conn) co_return std::nullopt;
  end.conn = *conn;
  auto bi = co_await end.conn.accept_bi();
  if (!bi.has_value()) co_return std::nullopt;
  end.send = bi->send;
  auto [tx, rx] = kr_rt::make_queue<wire::FrameRead>(wire::kFrameQueue);
  asio::co_spawn(co_await asio::this_coro::executor,
                 wire::read_frames(std::move(bi->recv), std::move(tx), end.conn), asio::detached);
  end.frames.emplace(std::move(rx));
  co_return end;
}

}  // namespace kr_test
