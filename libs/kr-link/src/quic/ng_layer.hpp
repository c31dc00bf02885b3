#pragma once
// The one layer over ngtcp2. Nothing else in the program includes ngtcp2's headers: a later
// ngtcp2 renames and reshapes much of its API, and only ng_layer.cpp has to follow it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr_link/quic/transport_settings.hpp"
#include "kr_sys/udp_socket.hpp"

typedef struct gnutls_session_int* gnutls_session_t;

namespace kr_link::quic::ng {

// Length of the connection ids this endpoint issues; short-header packets are routed by it.
inline constexpr std::size_t kCidLen = 16;
inline constexpr std::size_t kMaxCidLen = 20;
inline constexpr std::size_t kMaxPacket = 1452;
inline constexpr std::size_t kResetSecretLen = 32;
inline constexpr std::uint64_t kConnectionRefused = 0x2;

// Nanoseconds of the steady clock, the time base of every call below.
using Timestamp = std::uint64_t;
Timestamp now();

struct Cid {
  std::array<std::uint8_t, kMaxCidLen> bytes{};
  std::size_t len = 0;
  std::string key() const { return std::string(view()); }
  // The key's bytes without a copy, for looking a key up.
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), len);
  }
  static Cid random(std::size_t len);
  static Cid from(const std::uint8_t* data, std::size_t len);
};

// A socket address in the system's layout, as ngtcp2 takes it.
using SockAddr = kr_sys::SocketAddress;

struct Path {
  SockAddr local;
  SockAddr remote;
};

// What the first bytes of a datagram say about where it goes.
struct PacketIds {
  enum class Form { Short, Long, UnsupportedVersion, Invalid };
  Form form = Form::Invalid;
  std::uint32_t version = 0;
  Cid dcid;
  Cid scid;
};
PacketIds decode_ids(std::span<const std::uint8_t> pkt);

// A Version Negotiation packet answering `ids`; 0 when it cannot be written.
std::size_t write_version_negotiation(std::span<std::uint8_t> out, const PacketIds& ids);

// The header of a client's first Initial packet, when it may start a connection.
struct InitialHeader {
  Cid dcid;
  Cid scid;
  std::uint32_t version = 0;
  std::vector<std::uint8_t> token;
};
std::optional<InitialHeader> accept_initial(std::span<const std::uint8_t> pkt);

// Retry: the token proves the address; a genuine client repeats its Initial with it.
std::size_t write_retry(std::span<std::uint8_t> out, const InitialHeader& hd,
                        const SockAddr& remote, std::span<const std::uint8_t> secret);
struct TokenCheck {
  enum class Kind { None, Valid, Invalid };
  Kind kind = Kind::None;
  Cid original_dcid;  // when valid
};
TokenCheck verify_retry_token(const InitialHeader& hd, const SockAddr& remote,
                              std::span<const std::uint8_t> secret);

// A CONNECTION_CLOSE for an Initial without keeping any state (the "busy" refusal).
std::size_t write_stateless_close(std::span<std::uint8_t> out, const InitialHeader& hd,
                                  std::uint64_t transport_code);

// How a connection ended, as ngtcp2 keeps it.
struct CloseError {
  enum class Type { Transport, Application, VersionNegotiation, IdleClose };
  Type type = Type::Transport;
  std::uint64_t code = 0;
  std::string reason;
};

struct Stats {
  std::uint64_t smoothed_rtt_ns = 0;
  std::uint64_t min_rtt_ns = 0;
  std::uint64_t cwnd = 0;
  std::uint64_t bytes_in_flight = 0;
  std::size_t max_udp_payload = 0;
  std::uint64_t congestion_events = 0;
};

// What a connection reports while ngtcp2 reads or writes. Every call happens inside a Conn
// method, on the caller's thread.
class ConnEvents {
 public:
  virtual ~ConnEvents() = default;
  virtual void on_handshake_completed() = 0;
  virtual void on_handshake_confirmed() = 0;
  virtual void on_stream_open(std::int64_t id) = 0;
  virtual void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) = 0;
  virtual void on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) = 0;
  // With the stream's first application code, sent or received, when it did not end cleanly.
  // The other side's STOP_SENDING has no event of its own: ngtcp2 answers it with a reset of
  // the same code, and the stream closes with that code.
  virtual void on_stream_close(std::int64_t id, std::optional<std::uint64_t> app_code) = 0;
  virtual void on_stream_reset(std::int64_t id, std::uint64_t app_code) = 0;
  // Server: the handshake chose its protocol (before this side's transport parameters go
  // out); the settings to announce in place of the first ones, or none to keep them.
  virtual const TransportSettings* on_protocol_chosen() = 0;
  virtual void on_stream_credit(std::int64_t id) = 0;
  virtual void on_streams_credit() = 0;
  virtual void on_datagram(std::span<const std::uint8_t> data) = 0;
  virtual void on_new_cid(const Cid& cid) = 0;
  virtual void on_retire_cid(const Cid& cid) = 0;
  virtual void on_stateless_reset() = 0;
};

struct ReadOutcome {
  enum class Kind { Ok, Draining, Crypto, Fatal, Dropped };
  Kind kind = Kind::Ok;
  int error = 0;               // ngtcp2's code, for the log and for the close
  std::uint8_t tls_alert = 0;  // with Crypto: the alert the TLS stack picked
};

struct WriteOutcome {
  enum class Kind { Packet, More, Blocked, ShutWrite, Nothing, Fatal };
  Kind kind = Kind::Nothing;
  std::size_t packet_len = 0;  // with Packet
  std::size_t accepted = 0;    // bytes of stream data (or 1 for a datagram) taken into it
  bool taken = false;          // the stream frame (data or a bare FIN) went into the packet
  int error = 0;
};

class Conn {
 public:
  struct ServerSide {
    InitialHeader initial;
    std::optional<Cid> original_dcid;  // from a valid Retry token
  };
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A client connection; its own first connection id is `scid`.
  static std::unique_ptr<Conn> client(const Path& path, const TransportSettings& ts,
                                      std::span<const std::uint8_t> reset_secret, ConnEvents* ev,
                                      gnutls_session_t tls, void* tls_context, std::string* err);
  static std::unique_ptr<Conn> server(const Path& path, const ServerSide& side,
                                      const TransportSettings& ts,
                                      std::span<const std::uint8_t> reset_secret, ConnEvents* ev,
                                      gnutls_session_t tls, void* tls_context, std::string* err);

  ReadOutcome read(const Path& path, std::span<const std::uint8_t> pkt, Timestamp ts);

  // One packet into `out`. `stream` < 0 writes no stream data; `more` lets several streams
  // share one packet (the answer is then More).
  WriteOutcome write_stream(std::span<std::uint8_t> out, std::int64_t stream,
                            std::span<const std::span<const std::uint8_t>> data, bool fin,
                            bool more, Timestamp ts);
  WriteOutcome write_datagram(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                              bool more, Timestamp ts);
  enum class CloseKind { Application, Transport, TlsAlert };
  std::size_t write_close(std::span<std::uint8_t> out, CloseKind kind, std::uint64_t code,
                          Timestamp ts);

  // A CONNECTION_CLOSE for an ngtcp2 error code, with the transport code it implies.
  std::size_t write_close_for_error(std::span<std::uint8_t> out, int error, Timestamp ts,
                                    std::uint64_t* transport_code);

  // The earliest of the connection's timers and the instant pacing lets the next packet go.
  Timestamp expiry() const;
  // After the packets written at `ts` left: pacing spaces the next ones from there.
  void packets_sent(Timestamp ts);
  // How many bytes may leave back to back now, before pacing spaces them.
  std::size_t send_quantum() const;
  // false: the connection is over (idle timeout or a fatal error in `error`).
  bool handle_expiry(Timestamp ts, int* error);
  Timestamp pto() const;

  std::optional<std::int64_t> open_uni();
  std::optional<std::int64_t> open_bidi();
  std::uint64_t uni_streams_left() const;
  void extend_max_streams_uni(std::uint64_t n);
  // What the other side's transport parameters allow this side; none before they arrived.
  struct PeerLimits {
    std::uint64_t stream_window_uni = 0;
    std::uint64_t stream_window_bidi = 0;  // on streams this side opens
    std::uint64_t connection_window = 0;
    std::uint64_t streams_uni = 0;
    std::uint64_t streams_bidi = 0;
  };
  std::optional<PeerLimits> peer_limits() const;
  void extend_stream_window(std::int64_t id, std::uint64_t n);
  void extend_window(std::uint64_t n);
  void shutdown_stream(std::int64_t id, std::uint64_t app_code);
  void shutdown_stream_write(std::int64_t id, std::uint64_t app_code);
  void shutdown_stream_read(std::int64_t id, std::uint64_t app_code);

  bool handshake_completed() const;
  bool in_closing_or_draining() const;
  CloseError close_error() const;
  Stats stats() const;
  std::uint64_t max_datagram_frame_size() const;  // the peer's, 0 when it takes none
  std::vector<Cid> scids() const;
  Path path() const;
  void set_keep_alive(std::uint64_t ns);

  static bool is_idle_close(int error);
  // The idle timeout or the handshake timeout.
  static bool is_timeout(int error);
  static bool is_fatal(int error);
  static std::string error_text(int error);

 private:
  Conn();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The user context handed to `client`/`server` for this TLS session (for the verifiers).
void* tls_context_of(gnutls_session_t tls);

}  // namespace kr_link::quic::ng
