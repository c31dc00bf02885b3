#pragma once
// The link's QUIC endpoint: one UDP socket for every connection, dialed and accepted alike.
// Datagrams are routed by connection id; unknown versions get a Version Negotiation; every
// new attempt from the other side is reported as an `Incoming` that its taker refuses, asks
// for a Retry, or accepts with a TLS configuration of its own.
//
// Threading: the endpoint runs its receive loop and one timer task per connection on the
// executor it was opened with (one thread or many), in its task scope; all protocol state
// sits behind one mutex.
// Every method may be called from any thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kr_core/result.hpp"
#include "kr_link/quic/connection.hpp"
#include "kr_link/quic/task_scope.hpp"
#include "kr_link/quic/tls_config.hpp"

namespace kr_link::quic {

namespace detail {
struct EndpointCore;
struct IncomingCore;
struct EndpointAccess;
}  // namespace detail

struct EndpointOptions {
  std::optional<asio::ip::address> bind;  // none: every IPv6 and IPv4 address
  std::uint16_t port = 0;
  std::size_t max_waiting = 256;              // incoming attempts not yet taken
  std::size_t max_waiting_bytes = 4'194'304;  // their first packets together
  // The endpoint's tasks run in a child of this scope, on its strand (none: a scope of the
  // endpoint's own, on a strand of its own over the executor).
  std::shared_ptr<TaskScope> tasks;
  // Where connections whose settings ask to be served apart (files) are read, written and
  // timed: best a thread of its own, beside the loop that carries keys. None: on the callers'
  // threads, as every other connection. Its context must outlive the endpoint's executor's:
  // the connections' tasks there post to it until they end.
  std::optional<asio::any_io_executor> apart;
};

struct BindError {
  enum class Kind { PortInUse, Other };
  Kind kind = Kind::Other;
  std::uint16_t port = 0;
  std::string text;  // the system's words
};

// One connection attempt from another computer, not yet answered. Dropping it unanswered
// drops the attempt silently.
class Incoming {
 public:
  Incoming() = default;
  explicit Incoming(std::shared_ptr<detail::IncomingCore> c) : core_(std::move(c)) {}
  ~Incoming();
  Incoming(Incoming&&) noexcept = default;
  Incoming& operator=(Incoming&&) noexcept = default;

  asio::ip::udp::endpoint remote() const;
  // The sender proved its address with a Retry token.
  bool validated() const;
  // Not validated and no Retry was tried yet: a Retry may be asked for.
  bool may_retry() const;

  // Answers with CONNECTION_REFUSED (0x2) and keeps nothing.
  void refuse();
  // Asks the sender to prove its address; its repeated attempt arrives as a new Incoming.
  void retry();
  // Starts the handshake; the error is the QUIC implementation's reason.
  kr_core::Result<Connection, CloseReason> accept(const ServerConfig& cfg);

 private:
  std::shared_ptr<detail::IncomingCore> core_;
};

class Endpoint {
 public:
  // Binds the socket: without a bind address a dual-stack [::] socket, falling back to
  // 0.0.0.0 when IPv6 is not available (`ipv4_only_reason` then says why).
  static kr_core::Result<std::shared_ptr<Endpoint>, BindError> open(asio::any_io_executor ex,
                                                                    EndpointOptions opts);
  ~Endpoint();

  asio::ip::udp::endpoint local_endpoint() const;
  const std::optional<std::string>& ipv4_only_reason() const { return ipv4_only_; }

  // Starts a connection to `remote`; the handshake goes on in the background (await
  // `Connection::handshake`). The error is the reason it could not start.
  kr_core::Result<Connection, std::string> connect(const asio::ip::udp::endpoint& remote,
                                                   const ClientConfig& cfg);

  // The next incoming attempt; none once the endpoint is closed.
  asio::awaitable<std::optional<Incoming>> accept();

  // Stops accepting, closes every connection with `app_code` and the socket after that.
  void close(std::uint64_t app_code);

  // Connections alive now (handshaking, up, or closing).
  std::size_t connection_count() const;
  // Datagrams the kernel dropped for want of buffer space, as it last said.
  std::uint32_t kernel_drops() const;

  // The scope of the endpoint's tasks (its receive loop, each connection's timer, dials);
  // closing the endpoint closes it.
  const std::shared_ptr<TaskScope>& tasks() const;

 private:
  friend struct detail::EndpointAccess;
  Endpoint() = default;
  std::shared_ptr<detail::EndpointCore> core_;
  std::optional<std::string> ipv4_only_;
};

}  // namespace kr_link::quic
