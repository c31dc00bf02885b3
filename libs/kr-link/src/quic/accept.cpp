#include "kr_link/quic/accept.hpp"

#include <spdlog/spdlog.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace kr_link::quic {

AdmissionGuard& AdmissionGuard::operator=(AdmissionGuard&& o) noexcept {
  if (this != &o) {
    release();
    gate_ = std::move(o.gate_);
    key_ = std::move(o.key_);
    kind_ = o.kind_;
    o.gate_.reset();
  }
  return *this;
}

void AdmissionGuard::release() {
  if (!gate_) return;
  auto gate = std::move(gate_);
  gate_.reset();
  if (kind_ == Kind::Handshake) {
    gate->release_handshake(key_);
  } else {
    gate->release_pairing(key_);
  }
}

void take_incoming(Incoming attempt, const std::shared_ptr<AcceptGate>& gate,
                   const ServerConfig& base, const OnConnecting& on_connecting) {
  auto key = AdmissionKey::of(attempt.remote().address());
  if (gate->shutting_down()) {
    attempt.refuse();
    return;
  }
  if (!attempt.validated()) {
    // Only an attempt that never had a Retry may get one; a bad token is refused.
    if (attempt.may_retry()) {
      attempt.retry();
    } else {
      attempt.refuse();
    }
    return;
  }
  if (!gate->admit_handshake(key)) {
    attempt.refuse();
    return;
  }
  AdmissionGuard guard(gate, key, AdmissionGuard::Kind::Handshake);
  // A configuration of its own per attempt keeps the handshake's state private to it.
  auto cfg = server_config(base.tls, base.transport);
  if (!cfg) {
    spdlog::error("the link could not take a connection: {}", cfg.error());
    attempt.refuse();
    return;
  }
  cfg->files = base.files;
  auto conn = attempt.accept(*cfg);
  if (!conn) {
    spdlog::debug("an incoming connection failed at once: {}",
                  describe_connection_error(conn.error()));
    return;
  }
  on_connecting(*conn, std::move(guard));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Endpoint> endpoint,
                                  std::shared_ptr<AcceptGate> gate, ServerConfig base,
                                  OnConnecting on_connecting) {
  for (;;) {
    auto attempt = co_await endpoint->accept();
    if (!attempt) co_return;
    take_incoming(std::move(*attempt), gate, base, on_connecting);
  }
}

namespace {

// The handshake's outcome, or none when `limit` passed first.
asio::awaitable<std::optional<kr_core::Status<CloseReason>>> handshake_within(
    Connection conn, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  auto r = co_await (conn.handshake() ||
                     timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(r));
}

}  // namespace

asio::awaitable<void> handle_incoming(Connection conn, AdmissionGuard guard,
                                      std::shared_ptr<AcceptGate> gate, IncomingRoutes routes) {
  auto done = co_await handshake_within(conn, kIncomingHandshakeLimit);
  if (!done) {
    spdlog::debug("an incoming handshake took too long");
    guard.release();
    conn.close(0);
    co_return;
  }
  if (!done->ok()) {
    spdlog::debug("an incoming handshake failed: {}", describe_connection_error(done->error()));
    guard.release();
    co_return;
  }
  // Only handshakes in progress count against the limits.
  guard.release();

  auto kind = conn.alpn();
  if (!kind) {
    conn.close(kCloseProtocolBroken);
    co_return;
  }
  switch (*kind) {
    case AlpnKind::Link:
      if (routes.link) co_await routes.link(conn);
      co_return;
    case AlpnKind::Files: {
      auto key = conn.peer_key();
      if (!key) {
        conn.close(kCloseProtocolBroken);
        co_return;
      }
      conn.raise_receive_window(kFilesReceiveWindow);
      // Whoever takes it closes it with its own code; one dropped untaken still closes.
      auto files = conn.closing_when_dropped(0);
      if (!routes.files || !routes.files(files, *key)) {
        spdlog::info("a files connection from {} was closed: too many wait already",
                     routes.peer_name ? routes.peer_name(*key) : std::string("a computer"));
        conn.close(kCloseFilesBusy);
      }
      co_return;
    }
    case AlpnKind::Pair: {
      auto akey = AdmissionKey::of(conn.remote().address());
      if (!gate->admit_pairing(akey)) {
        conn.close(kClosePairingDone);
        co_return;
      }
      AdmissionGuard pairing(gate, akey, AdmissionGuard::Kind::Pairing);
      auto key = conn.peer_key();
      if (!key || *key == routes.own_key) {
        conn.close(kCloseProtocolBroken);
        co_return;
      }
      if (routes.pair) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(kPairingLimit);
        // Past the deadline the exchange is dropped wherever it stands.
        co_await (routes.pair(conn, *key) ||
                  timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
      }
      conn.close(kClosePairingDone);
      co_return;
    }
  }
}

}  // namespace kr_link::quic
