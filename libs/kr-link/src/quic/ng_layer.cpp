#include "ng_layer.hpp"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <chrono>
#include <cstring>

#include "congestion_events.hpp"

namespace kr_link::quic::ng {
namespace {

// How long a Retry token proves an address.
constexpr ngtcp2_duration kRetryTokenLife = 10 * NGTCP2_SECONDS;

ngtcp2_cid to_ng(const Cid& c) {
  ngtcp2_cid out;
  ngtcp2_cid_init(&out, c.bytes.data(), c.len);
  return out;
}

Cid from_ng(const ngtcp2_cid& c) {
  return Cid::from(c.data, c.datalen);
}

ngtcp2_path to_ng(const Path& p) {
  ngtcp2_path out{};
  out.local.addr =
      const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(&p.local.addr));
  out.local.addrlen = p.local.len;
  out.remote.addr =
      const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(&p.remote.addr));
  out.remote.addrlen = p.remote.len;
  return out;
}

// Connection-level state of ngtcp2's crypto glue: it finds the connection through this.
struct ConnRef {
  ngtcp2_crypto_conn_ref ref;
  void* tls_context;
};

}  // namespace

Timestamp now() {
  return static_cast<Timestamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

Cid Cid::random(std::size_t len) {
  Cid c;
  c.len = len;
  randombytes_buf(c.bytes.data(), len);
  return c;
}

Cid Cid::from(const std::uint8_t* data, std::size_t len) {
  Cid c;
  c.len = len > kMaxCidLen ? kMaxCidLen : len;
  if (c.len) std::memcpy(c.bytes.data(), data, c.len);
  return c;
}

PacketIds decode_ids(std::span<const std::uint8_t> pkt) {
  PacketIds ids;
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), kCidLen);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    ids.form = PacketIds::Form::UnsupportedVersion;
  } else if (rv != 0) {
    return ids;
  } else {
    ids.form = (pkt[0] & 0x80) ? PacketIds::Form::Long : PacketIds::Form::Short;
  }
  ids.version = vc.version;
  ids.dcid = Cid::from(vc.dcid, vc.dcidlen);
  ids.scid = Cid::from(vc.scid, vc.scidlen);
  return ids;
}

std::size_t write_version_negotiation(std::span<std::uint8_t> out, const PacketIds& ids) {
  std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  std::uint8_t unused = 0;
  randombytes_buf(&unused, 1);
  auto n = ngtcp2_pkt_write_version_negotiation(out.data(), out.size(), unused,
                                                ids.scid.bytes.data(), ids.scid.len,
                                                ids.dcid.bytes.data(), ids.dcid.len, versions, 1);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<InitialHeader> accept_initial(std::span<const std::uint8_t> pkt) {
  ngtcp2_pkt_hd hd;
  int rv = ngtcp2_accept(&hd, pkt.data(), pkt.size());
  if (rv != 0 && rv != NGTCP2_ERR_RETRY) return std::nullopt;
  if (hd.type != NGTCP2_PKT_INITIAL) return std::nullopt;
  InitialHeader out;
  out.dcid = from_ng(hd.dcid);
  out.scid = from_ng(hd.scid);
  out.version = hd.version;
  out.token.assign(hd.token.base, hd.token.base + hd.token.len);
  return out;
}

std::size_t write_retry(std::span<std::uint8_t> out, const InitialHeader& hd,
                        const SockAddr& remote, std::span<const std::uint8_t> secret) {
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  Cid retry_scid = Cid::random(kCidLen);
  ngtcp2_cid rscid = to_ng(retry_scid), odcid = to_ng(hd.dcid), dcid = to_ng(hd.scid);
  auto tlen = ngtcp2_crypto_generate_retry_token(
      token, secret.data(), secret.size(), hd.version,
      reinterpret_cast<const ngtcp2_sockaddr*>(&remote.addr), remote.len, &rscid, &odcid, now());
  if (tlen < 0) return 0;
  auto n = ngtcp2_crypto_write_retry(out.data(), out.size(), hd.version, &dcid, &rscid, &odcid,
                                     token, static_cast<std::size_t>(tlen));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

TokenCheck verify_retry_token(const InitialHeader& hd, const SockAddr& remote,
                              std::span<const std::uint8_t> secret) {
  TokenCheck out;
  if (hd.token.empty()) return out;
  if (hd.token[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    out.kind = TokenCheck::Kind::Invalid;
    return out;
  }
  ngtcp2_cid odcid, dcid = to_ng(hd.dcid);
  int rv = ngtcp2_crypto_verify_retry_token(&odcid, hd.token.data(), hd.token.size(), secret.data(),
                                            secret.size(), hd.version,
                                            reinterpret_cast<const ngtcp2_sockaddr*>(&remote.addr),
                                            remote.len, &dcid, kRetryTokenLife, now());
  if (rv != 0) {
    out.kind = TokenCheck::Kind::Invalid;
    return out;
  }
  out.kind = TokenCheck::Kind::Valid;
  out.original_dcid = from_ng(odcid);
  return out;
}

std::size_t write_stateless_close(std::span<std::uint8_t> out, const InitialHeader& hd,
                                  std::uint64_t transport_code) {
  ngtcp2_cid dcid = to_ng(hd.scid), scid = to_ng(hd.dcid);
  auto n = ngtcp2_crypto_write_connection_close(out.data(), out.size(), hd.version, &dcid, &scid,
                                                transport_code, nullptr, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

struct Conn::Impl {
  ngtcp2_conn* conn = nullptr;
  ConnEvents* ev = nullptr;
  ConnRef ref{};
  std::vector<std::uint8_t> reset_secret;
  ngtcp2_connection_close_error last_error{};
  std::string last_reason;
  CongestionEvents congestion;

  // After ngtcp2 may have declared packets lost.
  void note_losses() {
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn, &st);
    congestion.observe(st.congestion_recovery_start_ts, st.first_rtt_sample_ts);
  }

  static Impl* of(void* user_data) { return static_cast<Impl*>(user_data); }

  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    randombytes_buf(dest, len);
  }
  static int get_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                         void* ud) {
    auto* self = of(ud);
    Cid c = Cid::random(cidlen);
    *cid = to_ng(c);
    if (ngtcp2_crypto_generate_stateless_reset_token(token, self->reset_secret.data(),
                                                     self->reset_secret.size(), cid) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    self->ev->on_new_cid(c);
    return 0;
  }
  static int remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    of(ud)->ev->on_retire_cid(from_ng(*cid));
    return 0;
  }
  static int hs_completed(ngtcp2_conn*, void* ud) {
    of(ud)->ev->on_handshake_completed();
    return 0;
  }
  static int hs_confirmed(ngtcp2_conn*, void* ud) {
    of(ud)->ev->on_handshake_confirmed();
    return 0;
  }
  static int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) {
    of(ud)->ev->on_stream_open(id);
    return 0;
  }
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                              const std::uint8_t* data, std::size_t len, void* ud, void*) {
    of(ud)->ev->on_stream_data(id, {data, len}, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    return 0;
  }
  static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud,
                   void*) {
    of(ud)->ev->on_stream_acked(id, offset, len);
    return 0;
  }
  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code,
                          void* ud, void*) {
    std::optional<std::uint64_t> c;
    if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) c = code;
    of(ud)->ev->on_stream_close(id, c);
    return 0;
  }
  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                          void* ud, void*) {
    of(ud)->ev->on_stream_reset(id, code);
    return 0;
  }
  static int extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
    of(ud)->ev->on_stream_credit(id);
    return 0;
  }
  static int extend_streams(ngtcp2_conn*, std::uint64_t, void* ud) {
    of(ud)->ev->on_streams_credit();
    return 0;
  }
  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len,
                           void* ud) {
    of(ud)->ev->on_datagram({data, len});
    return 0;
  }
  static int stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* ud) {
    of(ud)->ev->on_stateless_reset();
    return 0;
  }
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<Impl*>(ref->user_data)->conn;
  }
  // After the server has read the ClientHello, so the protocol is chosen, and before its own
  // transport parameters are written: the connection may announce others for that protocol.
  static int client_hello_read(gnutls_session_t s, unsigned, unsigned, unsigned,
                               const gnutls_datum_t*) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s));
    if (!ref) return 0;
    auto* self = static_cast<Impl*>(ref->user_data);
    const TransportSettings* ts = self->ev->on_protocol_chosen();
    if (!ts) return 0;
    ngtcp2_transport_params p = *ngtcp2_conn_get_local_transport_params(self->conn);
    p.initial_max_streams_bidi = ts->max_streams_bidi;
    p.initial_max_streams_uni = ts->max_streams_uni;
    p.initial_max_stream_data_bidi_local = ts->stream_window;
    p.initial_max_stream_data_bidi_remote = ts->stream_window;
    p.initial_max_stream_data_uni = ts->stream_window;
    p.initial_max_data = ts->connection_window;
    p.max_idle_timeout =
        static_cast<ngtcp2_duration>(ts->idle_timeout.count()) * NGTCP2_MILLISECONDS;
    p.max_datagram_frame_size = ts->datagrams ? kMaxDatagramFrameSize : 0;
    if (ngtcp2_conn_set_local_transport_params(self->conn, &p) != 0) return GNUTLS_E_INTERNAL_ERROR;
    return 0;
  }

  static ngtcp2_callbacks callbacks(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = get_new_cid;
    cb.remove_connection_id = remove_cid;
    cb.handshake_completed = hs_completed;
    cb.handshake_confirmed = hs_confirmed;
    cb.stream_open = stream_open;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.extend_max_stream_data = extend_stream_data;
    cb.extend_max_local_streams_uni = extend_streams;
    cb.recv_datagram = recv_datagram;
    cb.recv_stateless_reset = stateless_reset;
    return cb;
  }

  void fill(const TransportSettings& ts, ngtcp2_settings* s, ngtcp2_transport_params* p) {
    ngtcp2_settings_default(s);
    s->initial_ts = now();
    s->handshake_timeout =
        static_cast<ngtcp2_duration>(ts.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
    // The windows stay as first given: on a link connection every byte more of bulk data in
    // flight queues ahead of the keys that share it, and a files connection's are already
    // wider than a 40 ms path needs.
    s->max_window = ts.connection_window;
    s->max_stream_window = ts.stream_window;
    // BBR keeps the throughput of a path that loses datagrams, where the loss-driven ones
    // (Reno, CUBIC) fall to a tenth at 1 % loss; BBRv2, a little faster at 1 %, swings widely
    // at 10 %.
    s->cc_algo = NGTCP2_CC_ALGO_BBR;
    ngtcp2_transport_params_default(p);
    p->initial_max_streams_bidi = ts.max_streams_bidi;
    p->initial_max_streams_uni = ts.max_streams_uni;
    p->initial_max_stream_data_bidi_local = ts.stream_window;
    p->initial_max_stream_data_bidi_remote = ts.stream_window;
    p->initial_max_stream_data_uni = ts.stream_window;
    p->initial_max_data = ts.connection_window;
    p->max_idle_timeout =
        static_cast<ngtcp2_duration>(ts.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    p->max_datagram_frame_size = ts.datagrams ? kMaxDatagramFrameSize : 0;
    p->active_connection_id_limit = 4;
  }

  bool finish(const TransportSettings& ts, gnutls_session_t tls, void* tls_context, bool server,
              std::string* err) {
    int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls)
                    : ngtcp2_crypto_gnutls_configure_client_session(tls);
    if (rv != 0) {
      if (err) *err = "the TLS session could not be tied to QUIC";
      return false;
    }
    ref.ref.get_conn = get_conn;
    ref.ref.user_data = this;
    ref.tls_context = tls_context;
    gnutls_session_set_ptr(tls, &ref.ref);
    ngtcp2_conn_set_tls_native_handle(conn, tls);
    if (server)
      gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                         client_hello_read);
    if (ts.keep_alive.count() > 0)
      ngtcp2_conn_set_keep_alive_timeout(
          conn, static_cast<ngtcp2_duration>(ts.keep_alive.count()) * NGTCP2_MILLISECONDS);
    return true;
  }
};

Conn::Conn() : impl_(std::make_unique<Impl>()) {}

Conn::~Conn() {
  if (impl_->conn) ngtcp2_conn_del(impl_->conn);
}

void* tls_context_of(gnutls_session_t tls) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(tls));
  if (!ref) return nullptr;
  return reinterpret_cast<ConnRef*>(ref)->tls_context;
}

std::unique_ptr<Conn> Conn::client(const Path& path, const TransportSettings& ts,
                                   std::span<const std::uint8_t> reset_secret, ConnEvents* ev,
                                   gnutls_session_t tls, void* tls_context, std::string* err) {
  std::unique_ptr<Conn> c(new Conn());
  auto& im = *c->impl_;
  im.ev = ev;
  im.reset_secret.assign(reset_secret.begin(), reset_secret.end());
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  im.fill(ts, &s, &p);
  auto cb = Impl::callbacks(false);
  Cid scid = Cid::random(kCidLen), dcid = Cid::random(18);
  ngtcp2_cid nscid = to_ng(scid), ndcid = to_ng(dcid);
  ngtcp2_path np = to_ng(path);
  int rv = ngtcp2_conn_client_new(&im.conn, &ndcid, &nscid, &np, NGTCP2_PROTO_VER_V1, &cb, &s, &p,
                                  nullptr, &im);
  if (rv != 0) {
    if (err) *err = ngtcp2_strerror(rv);
    return nullptr;
  }
  ev->on_new_cid(scid);
  if (!im.finish(ts, tls, tls_context, false, err)) return nullptr;
  return c;
}

std::unique_ptr<Conn> Conn::server(const Path& path, const ServerSide& side,
                                   const TransportSettings& ts,
                                   std::span<const std::uint8_t> reset_secret, ConnEvents* ev,
                                   gnutls_session_t tls, void* tls_context, std::string* err) {
  std::unique_ptr<Conn> c(new Conn());
  auto& im = *c->impl_;
  im.ev = ev;
  im.reset_secret.assign(reset_secret.begin(), reset_secret.end());
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  im.fill(ts, &s, &p);
  if (!side.initial.token.empty()) {
    s.token.base = const_cast<std::uint8_t*>(side.initial.token.data());
    s.token.len = side.initial.token.size();
  }
  if (side.original_dcid) {
    p.original_dcid = to_ng(*side.original_dcid);
    p.retry_scid = to_ng(side.initial.dcid);
    p.retry_scid_present = 1;
  } else {
    p.original_dcid = to_ng(side.initial.dcid);
  }
  p.stateless_reset_token_present = 1;
  Cid scid = Cid::random(kCidLen);
  ngtcp2_cid nscid = to_ng(scid);
  if (ngtcp2_crypto_generate_stateless_reset_token(p.stateless_reset_token, im.reset_secret.data(),
                                                   im.reset_secret.size(), &nscid) != 0) {
    if (err) *err = "no stateless reset token";
    return nullptr;
  }
  auto cb = Impl::callbacks(true);
  ngtcp2_cid ndcid = to_ng(side.initial.scid);
  ngtcp2_path np = to_ng(path);
  int rv = ngtcp2_conn_server_new(&im.conn, &ndcid, &nscid, &np, side.initial.version, &cb, &s, &p,
                                  nullptr, &im);
  if (rv != 0) {
    if (err) *err = ngtcp2_strerror(rv);
    return nullptr;
  }
  ev->on_new_cid(scid);
  if (!im.finish(ts, tls, tls_context, true, err)) return nullptr;
  return c;
}

ReadOutcome Conn::read(const Path& path, std::span<const std::uint8_t> pkt, Timestamp ts) {
  ngtcp2_path np = to_ng(path);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(impl_->conn, &np, &pi, pkt.data(), pkt.size(), ts);
  impl_->note_losses();
  ReadOutcome out;
  out.error = rv;
  if (rv == 0) return out;
  if (rv == NGTCP2_ERR_DRAINING) {
    out.kind = ReadOutcome::Kind::Draining;
  } else if (rv == NGTCP2_ERR_CRYPTO) {
    out.kind = ReadOutcome::Kind::Crypto;
    out.tls_alert = ngtcp2_conn_get_tls_alert(impl_->conn);
  } else if (rv == NGTCP2_ERR_DISCARD_PKT || rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_RETRY) {
    out.kind = rv == NGTCP2_ERR_DROP_CONN ? ReadOutcome::Kind::Fatal : ReadOutcome::Kind::Dropped;
  } else {
    out.kind = ngtcp2_err_is_fatal(rv) || rv < 0 ? ReadOutcome::Kind::Fatal : ReadOutcome::Kind::Ok;
  }
  return out;
}

static WriteOutcome outcome_of(ngtcp2_ssize n, ngtcp2_ssize accepted) {
  WriteOutcome out;
  if (n > 0) {
    out.kind = WriteOutcome::Kind::Packet;
    out.packet_len = static_cast<std::size_t>(n);
  } else if (n == 0) {
    out.kind = WriteOutcome::Kind::Nothing;
  } else if (n == NGTCP2_ERR_WRITE_MORE) {
    out.kind = WriteOutcome::Kind::More;
  } else if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
    out.kind = WriteOutcome::Kind::Blocked;
  } else if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
    out.kind = WriteOutcome::Kind::ShutWrite;
  } else {
    out.kind = WriteOutcome::Kind::Fatal;
    out.error = static_cast<int>(n);
  }
  out.accepted = accepted > 0 ? static_cast<std::size_t>(accepted) : 0;
  out.taken = accepted >= 0;
  return out;
}

WriteOutcome Conn::write_stream(std::span<std::uint8_t> out, std::int64_t stream,
                                std::span<const std::span<const std::uint8_t>> data, bool fin,
                                bool more, Timestamp ts) {
  std::array<ngtcp2_vec, 16> vec{};
  std::size_t n = 0;
  for (auto& d : data) {
    if (n == vec.size()) break;
    vec[n].base = const_cast<std::uint8_t*>(d.data());
    vec[n].len = d.size();
    ++n;
  }
  std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
  if (more) flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
  if (fin && n == data.size()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize accepted = -1;
  auto w = ngtcp2_conn_writev_stream(impl_->conn, &ps.path, &pi, out.data(), out.size(), &accepted,
                                     flags, stream, n ? vec.data() : nullptr, n, ts);
  return outcome_of(w, accepted);
}

WriteOutcome Conn::write_datagram(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                  bool more, Timestamp ts) {
  ngtcp2_vec v{const_cast<std::uint8_t*>(data.data()), data.size()};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  int accepted = 0;
  std::uint32_t flags = more ? NGTCP2_WRITE_DATAGRAM_FLAG_MORE : NGTCP2_WRITE_DATAGRAM_FLAG_NONE;
  auto w = ngtcp2_conn_writev_datagram(impl_->conn, &ps.path, &pi, out.data(), out.size(),
                                       &accepted, flags, 0, &v, 1, ts);
  return outcome_of(w, accepted ? 1 : 0);
}

std::size_t Conn::write_close(std::span<std::uint8_t> out, CloseKind kind, std::uint64_t code,
                              Timestamp ts) {
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  switch (kind) {
    case CloseKind::Application:
      ngtcp2_connection_close_error_set_application_error(&cc, code, nullptr, 0);
      break;
    case CloseKind::Transport:
      ngtcp2_connection_close_error_set_transport_error(&cc, code, nullptr, 0);
      break;
    case CloseKind::TlsAlert:
      ngtcp2_connection_close_error_set_transport_error_tls_alert(
          &cc, static_cast<std::uint8_t>(code), nullptr, 0);
      break;
  }
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(impl_->conn, &ps.path, &pi, out.data(), out.size(),
                                              &cc, ts);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t Conn::write_close_for_error(std::span<std::uint8_t> out, int error, Timestamp ts,
                                        std::uint64_t* transport_code) {
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_transport_error_liberr(&cc, error, nullptr, 0);
  if (transport_code) *transport_code = cc.error_code;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(impl_->conn, &ps.path, &pi, out.data(), out.size(),
                                              &cc, ts);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

Timestamp Conn::expiry() const {
  return ngtcp2_conn_get_expiry(impl_->conn);
}

void Conn::packets_sent(Timestamp ts) {
  ngtcp2_conn_update_pkt_tx_time(impl_->conn, ts);
}

std::size_t Conn::send_quantum() const {
  return ngtcp2_conn_get_send_quantum(impl_->conn);
}

bool Conn::handle_expiry(Timestamp ts, int* error) {
  int rv = ngtcp2_conn_handle_expiry(impl_->conn, ts);
  impl_->note_losses();
  if (error) *error = rv;
  return rv == 0;
}

Timestamp Conn::pto() const {
  return ngtcp2_conn_get_pto(impl_->conn);
}

std::optional<std::int64_t> Conn::open_uni() {
  std::int64_t id = -1;
  if (ngtcp2_conn_open_uni_stream(impl_->conn, &id, nullptr) != 0) return std::nullopt;
  return id;
}

std::optional<std::int64_t> Conn::open_bidi() {
  std::int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(impl_->conn, &id, nullptr) != 0) return std::nullopt;
  return id;
}

std::uint64_t Conn::uni_streams_left() const {
  return ngtcp2_conn_get_streams_uni_left(impl_->conn);
}

void Conn::extend_max_streams_uni(std::uint64_t n) {
  ngtcp2_conn_extend_max_streams_uni(impl_->conn, n);
}

std::optional<Conn::PeerLimits> Conn::peer_limits() const {
  const auto* p = ngtcp2_conn_get_remote_transport_params(impl_->conn);
  if (!p) return std::nullopt;
  PeerLimits out;
  out.stream_window_uni = p->initial_max_stream_data_uni;
  out.stream_window_bidi = p->initial_max_stream_data_bidi_remote;
  out.connection_window = p->initial_max_data;
  out.streams_uni = p->initial_max_streams_uni;
  out.streams_bidi = p->initial_max_streams_bidi;
  return out;
}

void Conn::extend_stream_window(std::int64_t id, std::uint64_t n) {
  ngtcp2_conn_extend_max_stream_offset(impl_->conn, id, n);
}

void Conn::extend_window(std::uint64_t n) {
  ngtcp2_conn_extend_max_offset(impl_->conn, n);
}

void Conn::shutdown_stream(std::int64_t id, std::uint64_t app_code) {
  ngtcp2_conn_shutdown_stream(impl_->conn, id, app_code);
}

void Conn::shutdown_stream_write(std::int64_t id, std::uint64_t app_code) {
  ngtcp2_conn_shutdown_stream_write(impl_->conn, id, app_code);
}

void Conn::shutdown_stream_read(std::int64_t id, std::uint64_t app_code) {
  ngtcp2_conn_shutdown_stream_read(impl_->conn, id, app_code);
}

bool Conn::handshake_completed() const {
  return ngtcp2_conn_get_handshake_completed(impl_->conn);
}

bool Conn::in_closing_or_draining() const {
  return ngtcp2_conn_is_in_closing_period(impl_->conn) ||
         ngtcp2_conn_is_in_draining_period(impl_->conn);
}

CloseError Conn::close_error() const {
  ngtcp2_connection_close_error cc;
  ngtcp2_conn_get_connection_close_error(impl_->conn, &cc);
  CloseError out;
  switch (cc.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      out.type = CloseError::Type::Application;
      break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      out.type = CloseError::Type::VersionNegotiation;
      break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
      out.type = CloseError::Type::IdleClose;
      break;
    default:
      out.type = CloseError::Type::Transport;
  }
  out.code = cc.error_code;
  if (cc.reason && cc.reasonlen)
    out.reason.assign(reinterpret_cast<char*>(cc.reason), cc.reasonlen);
  return out;
}

Stats Conn::stats() const {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(impl_->conn, &st);
  Stats out;
  out.smoothed_rtt_ns = st.smoothed_rtt;
  out.min_rtt_ns = st.min_rtt == UINT64_MAX ? 0 : st.min_rtt;
  out.cwnd = st.cwnd;
  out.bytes_in_flight = st.bytes_in_flight;
  out.max_udp_payload = st.max_tx_udp_payload_size;
  out.congestion_events = impl_->congestion.count();
  return out;
}

std::uint64_t Conn::max_datagram_frame_size() const {
  const auto* p = ngtcp2_conn_get_remote_transport_params(impl_->conn);
  return p ? p->max_datagram_frame_size : 0;
}

std::vector<Cid> Conn::scids() const {
  std::size_t n = ngtcp2_conn_get_num_scid(impl_->conn);
  std::vector<ngtcp2_cid> raw(n);
  ngtcp2_conn_get_scid(impl_->conn, raw.data());
  std::vector<Cid> out;
  for (auto& c : raw) out.push_back(from_ng(c));
  return out;
}

Path Conn::path() const {
  const ngtcp2_path* p = ngtcp2_conn_get_path(impl_->conn);
  Path out;
  std::memcpy(&out.local.addr, p->local.addr, p->local.addrlen);
  out.local.len = p->local.addrlen;
  std::memcpy(&out.remote.addr, p->remote.addr, p->remote.addrlen);
  out.remote.len = p->remote.addrlen;
  return out;
}

void Conn::set_keep_alive(std::uint64_t ns) {
  ngtcp2_conn_set_keep_alive_timeout(impl_->conn, ns);
}

bool Conn::is_idle_close(int error) {
  return error == NGTCP2_ERR_IDLE_CLOSE;
}
bool Conn::is_timeout(int error) {
  return error == NGTCP2_ERR_IDLE_CLOSE || error == NGTCP2_ERR_HANDSHAKE_TIMEOUT;
}
bool Conn::is_fatal(int error) {
  return ngtcp2_err_is_fatal(error);
}
std::string Conn::error_text(int error) {
  return ngtcp2_strerror(error);
}

}  // namespace kr_link::quic::ng
