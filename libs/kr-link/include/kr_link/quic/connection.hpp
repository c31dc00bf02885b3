#pragma once
// One QUIC connection of the endpoint, as the session, pairing and file-transfer code use it.
//
// Threading: the methods that return at once may be called from any thread; they take the
// connection's own lock, which keeps its protocol state, for the call itself only (the
// endpoint's lock, which keeps only its tables, for a moment when they change).
// The awaitable methods may be awaited on any executor that runs one handler at a time (a
// strand, or an io_context run by one thread), the endpoint's or another: a wait parks its
// handler under a lock of its own, and the wake-up, whichever thread raises it, is posted to
// the waiter's executor. A cancelled wait (one raced against a timer with the awaitable
// operators) is taken back under the same lock, so a wake-up and a cancellation arriving at
// once complete it once. Each may have one waiter at a time per stream (`read`, `write`) or per
// connection (`accept_uni`, `accept_bi`, `recv_datagram`); `handshake` and `closed` may have
// any number, and every one wakes. A wait that was cancelled takes nothing: a read or accept
// that loses a race against a timer leaves its bytes, stream or datagram for the next one.
//
// Events, in the order a connection goes through them:
//   up:        `handshake()` completes with success (dialer: HANDSHAKE_DONE received, so the
//              listener has accepted this side's key; listener: the handshake is complete).
//   streams:   `accept_uni()` yields each unidirectional stream the other side opens.
//   data:      `RecvStream::read()` yields its bytes in order; credit is granted only for
//              bytes read, so a stream that is not read holds its sender back.
//   datagram:  `recv_datagram()` yields each DATAGRAM frame.
//   closed:    `closed()` completes with the CloseReason (the other side's application code
//              in PeerApplication); every pending wait above ends at the same time.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_link/quic/alpn.hpp"
#include "kr_link/quic/close_reason.hpp"
#include "kr_link/quic/identity.hpp"

namespace kr_link::quic {

namespace detail {
struct ConnCore;
struct EndpointAccess;
struct DropCloser;
struct SendStop;
}  // namespace detail

// Why a stream operation failed.
struct StreamError {
  enum class Kind {
    ConnectionGone,  // the connection closed
    Reset,           // the other side reset the stream (`code`)
    Stopped,         // the other side asked this side to stop sending (`code`)
    Finished,        // writing after finish()
    NoStream,        // no stream could be opened (the other side allows no more)
    Cancelled,       // the wait was cancelled (it lost a race): nothing was read or queued
  };
  Kind kind = Kind::ConnectionGone;
  std::uint64_t code = 0;
  std::string message() const;
};

struct DatagramError {
  enum class Kind { ConnectionGone, NotUp, NotAllowed, TooLarge };
  Kind kind = Kind::ConnectionGone;
  std::string message() const;
};

// What the other side's transport parameters allow this side at the start: the receive window
// of each stream this side opens and of the connection, and how many streams it may open.
struct PeerLimits {
  std::uint64_t stream_window_uni = 0;
  std::uint64_t stream_window_bidi = 0;
  std::uint64_t connection_window = 0;
  std::uint64_t streams_uni = 0;
  std::uint64_t streams_bidi = 0;
};

// Counters of one connection, for its end-of-life line.
struct ConnectionStats {
  std::uint64_t smoothed_rtt_us = 0;
  std::uint64_t min_rtt_us = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_lost = 0;  // not counted by this QUIC implementation: always 0
  std::uint64_t mtu = 0;
  std::uint64_t congestion_events = 0;
};

class SendStream {
 public:
  SendStream() = default;
  std::int64_t id() const { return id_; }
  // Queues the bytes; waits first while the stream holds its send window of unacknowledged
  // bytes (the other side withholding credit thus holds the writer back).
  // With `last`, the stream ends after these bytes, its end sent with them rather than on its
  // own as finish() would.
  // A stream the other side stopped before this side reset or finished it fails this and
  // finish() with Stopped and the other side's code from the moment the stream closes on the
  // stop (about a round trip after it came; a write waiting for room wakes then), also once
  // the connection has ended.
  asio::awaitable<kr_core::Status<StreamError>> write(std::span<const std::uint8_t> bytes,
                                                      bool last = false);
  // Ends the stream cleanly after what was written.
  kr_core::Status<StreamError> finish();
  // Abandons the stream with an application code.
  void reset(std::uint64_t code);
  // Higher goes first when several streams have data waiting.
  void set_priority(int priority);

 private:
  friend struct detail::ConnCore;
  friend class Connection;
  SendStream(std::shared_ptr<detail::ConnCore> c, std::int64_t id,
             std::shared_ptr<detail::SendStop> stop,
             std::shared_ptr<detail::DropCloser> closer = {})
      : core_(std::move(c)), id_(id), stop_(std::move(stop)), closer_(std::move(closer)) {}
  std::shared_ptr<detail::ConnCore> core_;
  std::int64_t id_ = -1;
  std::shared_ptr<detail::SendStop> stop_;
  std::shared_ptr<detail::DropCloser> closer_;
};

class RecvStream {
 public:
  RecvStream() = default;
  std::int64_t id() const { return id_; }
  // Up to out.size() bytes; 0 at the clean end of the stream.
  // With `at_least`, waits until that many bytes are here (or the stream ends, breaks or is
  // stopped), so a bulk reader is woken once for many packets rather than for each few. It is
  // capped at half the stream's receive window, which the sender can always fill.
  asio::awaitable<kr_core::Result<std::size_t, StreamError>> read(std::span<std::uint8_t> out,
                                                                  std::size_t at_least = 1);
  // Tells the other side to stop sending on this stream.
  void stop(std::uint64_t code);

 private:
  friend struct detail::ConnCore;
  friend class Connection;
  RecvStream(std::shared_ptr<detail::ConnCore> c, std::int64_t id,
             std::shared_ptr<detail::DropCloser> closer = {})
      : core_(std::move(c)), id_(id), closer_(std::move(closer)) {}
  std::shared_ptr<detail::ConnCore> core_;
  std::int64_t id_ = -1;
  std::shared_ptr<detail::DropCloser> closer_;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::ConnCore> c) : core_(std::move(c)) {}
  bool valid() const { return core_ != nullptr; }

  bool dialed_here() const;
  asio::ip::udp::endpoint remote() const;
  asio::ip::udp::endpoint local() const;
  // The key the other side presented in TLS (known once the handshake has seen it).
  std::optional<PublicKey> peer_key() const;
  // The protocol the handshake chose.
  std::optional<AlpnKind> alpn() const;
  // RFC 5705 keying material with an empty context; false before the handshake completed.
  bool export_keying_material(std::string_view label, std::span<std::uint8_t> out) const;
  ConnectionStats stats() const;
  // Where the connection is served: the executor the endpoint's own tasks run on, a strand or
  // one thread, or for a connection served apart, the endpoint's loop for those (the
  // connection's awaitables may be awaited there). A task that mostly drives this connection
  // runs best there, taking turns with its serving instead of racing it for the connection.
  const asio::any_io_executor& executor() const;
  // None until the other side's transport parameters arrived.
  std::optional<PeerLimits> peer_limits() const;

  // Completes when the connection is up, or with the reason it ended before.
  asio::awaitable<kr_core::Status<CloseReason>> handshake() const;

  // A new unidirectional stream with its send priority, at once: NoStream while the other
  // side allows no more.
  kr_core::Result<SendStream, StreamError> try_open_uni(int priority = 0);
  // A new unidirectional stream with its send priority; while the other side allows no more
  // it waits for it to grant more (it does as its streams end). ConnectionGone once the
  // connection closed, waiting or not; Cancelled when the wait lost a race (nothing opened).
  asio::awaitable<kr_core::Result<SendStream, StreamError>> open_uni(int priority = 0);
  // The next unidirectional stream the other side opened; none once the connection ended (or
  // when the wait was cancelled).
  asio::awaitable<std::optional<RecvStream>> accept_uni();

  // A bidirectional stream (pairing uses one), opened here or by the other side.
  struct BiStream {
    SendStream send;
    RecvStream recv;
  };
  kr_core::Result<BiStream, StreamError> open_bi(int priority = 0);
  asio::awaitable<std::optional<BiStream>> accept_bi();

  // Sends one unreliable datagram without waiting (the oldest waiting ones are dropped when
  // the send buffer is full).
  kr_core::Status<DatagramError> send_datagram(std::span<const std::uint8_t> bytes);
  // The largest datagram send_datagram takes; 0 when the other side takes none.
  std::size_t max_datagram_size() const;
  // The next datagram; none once the connection ended (or when the wait was cancelled).
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> recv_datagram();

  // Raises the connection's receive window (the credit the other side may use for all its
  // streams together) to `bytes`.
  void raise_receive_window(std::uint64_t bytes);

  // Closes with an application code; does nothing when already closed.
  void close(std::uint64_t app_code);
  // A handle on the same connection that closes it with `app_code` once it, every copy of
  // it and every stream taken through them are gone (a connection nobody closes would live
  // on its keep-alives). Does nothing to a connection closed before.
  Connection closing_when_dropped(std::uint64_t app_code) const;
  // The reason, once the connection ended.
  std::optional<CloseReason> close_reason() const;
  asio::awaitable<CloseReason> closed() const;

  bool operator==(const Connection& o) const { return core_ == o.core_; }

 private:
  friend struct detail::EndpointAccess;
  std::shared_ptr<detail::ConnCore> core_;
  std::shared_ptr<detail::DropCloser> closer_;
};

}  // namespace kr_link::quic
