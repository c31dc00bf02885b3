#include "kr_link/quic/endpoint.hpp"

#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <cstring>

#include "endpoint_core.hpp"
#include "kr_rt/log.hpp"
#include "kr_sys/udp_socket.hpp"

namespace kr_link::quic {
namespace {

// Messages taken from the socket in one call (each may hold several joined datagrams).
constexpr std::size_t kReceiveSlots = 16;
constexpr std::size_t kReceiveBuffer = 65'536;
// The kernel's buffers for the socket: room for bursts of several hundred full datagrams.
constexpr std::size_t kSocketBufferBytes = 4 * 1024 * 1024;

ng::SockAddr to_sockaddr(const asio::ip::udp::endpoint& ep) {
  ng::SockAddr sa;
  std::memcpy(&sa.addr, ep.data(), ep.size());
  sa.len = static_cast<std::uint32_t>(ep.size());
  return sa;
}

asio::ip::udp::endpoint to_endpoint(const ng::SockAddr& sa) {
  asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), &sa.addr, sa.len);
  ep.resize(sa.len);
  return ep;
}

}  // namespace

namespace detail {

void EndpointCore::send(const ng::SockAddr& to, std::span<const std::uint8_t> data,
                        const ng::SockAddr& from) {
  // The endpoint's own (wildcard) address leaves the choice to the routes.
  bool chosen = from.len != local.len || from.addr != local.addr;
  // A full socket buffer drops the packet; QUIC's loss recovery sends it again.
  (void)kr_sys::udp_send(fd, data, to, chosen ? &from : nullptr);
}

void EndpointCore::send_batch(const ng::SockAddr& to, std::span<const std::uint8_t> bytes,
                              std::span<const std::uint16_t> sizes, const ng::SockAddr& from) {
  bool chosen = from.len != local.len || from.addr != local.addr;
  // Each sender works on its own copy of what the kernel does: sends run at once on any thread.
  auto how = offload;
  if (segment_refused.load(std::memory_order_relaxed)) how.segment = false;
  // A full socket buffer drops the rest; QUIC's loss recovery sends them again.
  auto out = kr_sys::udp_send_many(fd, how, bytes, sizes, to, chosen ? &from : nullptr);
  if (out.segment_refused && !segment_refused.exchange(true)) {
    kr_rt::log::debug("kr_link::quic",
                      "the kernel refused to cut the link's UDP sends into datagrams (" +
                          out.segment_refused->message() +
                          "): each datagram now goes in a message of its own");
  }
}

std::shared_ptr<ConnCore> EndpointCore::route_datagram(std::span<const std::uint8_t> pkt,
                                                       const ng::SockAddr& from,
                                                       const ng::SockAddr& to) {
  auto ids = ng::decode_ids(pkt);
  switch (ids.form) {
    case ng::PacketIds::Form::Invalid:
      return nullptr;
    case ng::PacketIds::Form::UnsupportedVersion: {
      std::array<std::uint8_t, ng::kMaxPacket> buf;
      auto n = ng::write_version_negotiation(buf, ids);
      if (n) send(from, {buf.data(), n}, to);
      return nullptr;
    }
    default:
      break;
  }
  std::lock_guard l(mu);
  if (auto it = by_cid.find(ids.dcid.view()); it != by_cid.end()) return it->second;
  if (ids.form != ng::PacketIds::Form::Long || closing) return nullptr;
  auto hd = ng::accept_initial(pkt);
  if (!hd) return nullptr;
  auto key = hd->dcid.key();
  if (pending.count(key)) return nullptr;  // a repeat of an attempt still waiting for its answer
  if (waiting.size() >= opts.max_waiting || waiting_bytes + pkt.size() > opts.max_waiting_bytes)
    return nullptr;
  auto in = std::make_shared<IncomingCore>();
  in->ep = weak_from_this();
  in->packet.assign(pkt.begin(), pkt.end());
  in->hd = std::move(*hd);
  in->remote = from;
  in->local = to;
  in->token = ng::verify_retry_token(in->hd, from, retry_secret);
  pending.insert(key);
  waiting.push_back(in);
  waiting_bytes += pkt.size();
  incoming_sig.notify();
  return nullptr;
}

bool EndpointCore::enter(const std::shared_ptr<ConnCore>& c) {
  std::lock_guard l(mu);
  if (closing) {
    for (auto& k : c->cid_keys) {
      auto it = by_cid.find(k);
      if (it != by_cid.end() && it->second == c) by_cid.erase(it);
    }
    c->cid_keys.clear();
    return false;
  }
  conns.insert(c);
  return true;
}

asio::awaitable<void> EndpointCore::recv_loop(std::shared_ptr<EndpointCore> self) {
  using namespace asio::experimental::awaitable_operators;
  (void)self;  // held for the life of the task
  kr_sys::UdpReceiveBatch batch(kReceiveSlots, kReceiveBuffer);
  std::vector<std::shared_ptr<ConnCore>> touched;
  auto is_closing = [this] {
    std::lock_guard l(mu);
    return closing;
  };
  for (;;) {
    // The endpoint's close ends the wait: it closes the task scope, which cancels it. Racing a
    // stop signal as well cost every packet a second wait to cancel and its completion.
    auto [ec] = co_await sock.async_wait(asio::socket_base::wait_read,
                                         asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) break;
    // One batch a wake: what waits on this thread (another connection's key) goes between
    // batches, and the next wait looks at the socket afresh, so what is left wakes it at once.
    if (kr_sys::udp_receive_many(fd, batch)) continue;
    if (is_closing()) break;
    for (const auto& got : batch.datagrams()) {
      if (got.info.truncated) continue;
      if (got.info.dropped) kernel_drops.store(*got.info.dropped, std::memory_order_relaxed);
      ng::SockAddr to = local;
      if (got.info.to) {
        // The destination as this socket sends from it: its family and the endpoint's port.
        to = *got.info.to;
        std::memcpy(to.addr.data() + kPortOffset, local.addr.data() + kPortOffset, 2);
      }
      auto conn = route_datagram(got.bytes, got.info.from, to);
      if (!conn) continue;
      conn->arrived.push_back({got.bytes, &got.info.from});
      if (conn->arrived.size() == 1) touched.push_back(std::move(conn));
    }
    // The whole batch arrived: each connection reads its packets, then answers them at once.
    // With several, the ones with fewest packets go first (a key among a files connection's
    // bulk), and the one with most waits for a turn of the runtime: what reading the others
    // woke (the key's reader, its answer) goes before the bulk's long reading and writing.
    // The batch stays in place meanwhile.
    if (touched.size() > 1) {
      std::sort(touched.begin(), touched.end(),
                [](const auto& x, const auto& y) { return x->arrived.size() < y->arrived.size(); });
      for (std::size_t i = 0; i + 1 < touched.size(); ++i) touched[i]->serve_arrived();
      co_await asio::post(sock.get_executor(), asio::use_awaitable);
    }
    for (auto& c : touched)
      if (!c->arrived.empty()) c->serve_arrived();
    touched.clear();
    if (is_closing()) break;
  }
}

void EndpointCore::close_all(std::uint64_t app_code) {
  std::vector<std::shared_ptr<ConnCore>> all;
  {
    std::lock_guard l(mu);
    if (closing) return;
    closing = true;
    all.assign(conns.begin(), conns.end());
    waiting.clear();
    waiting_bytes = 0;
    pending.clear();
    incoming_sig.notify();
  }
  // No connection enters once closing is set: `all` is every one left.
  for (auto& c : all) {
    ConnLock l(*c);
    c->close_locked(app_code);
    c->finish_locked();
  }
  tasks->close();
}

}  // namespace detail

kr_core::Result<std::shared_ptr<Endpoint>, BindError> Endpoint::open(asio::any_io_executor ex,
                                                                     EndpointOptions opts) {
  if (sodium_init() < 0)
    return kr_core::Err{BindError{BindError::Kind::Other, opts.port, "no randomness"}};
  auto core = std::make_shared<detail::EndpointCore>(ex);
  // A scope's tasks need a strand; an endpoint of its own gets one over `ex`.
  core->tasks = opts.tasks ? opts.tasks->child() : TaskScope::make(asio::make_strand(ex));
  opts.tasks.reset();
  core->opts = opts;
  std::optional<std::string> v4_reason;
  auto bind_to = [&](const asio::ip::udp::endpoint& at, bool dual) -> asio::error_code {
    asio::error_code ec;
    if (core->sock.is_open()) core->sock.close(ec);
    core->sock.open(at.protocol(), ec);
    if (ec) return ec;
    if (dual) core->sock.set_option(asio::ip::v6_only(false), ec);
    if (ec) return ec;
    core->sock.bind(at, ec);
    return ec;
  };
  auto fail = [&](const asio::error_code& ec) {
    BindError e;
    e.port = opts.port;
    e.kind =
        ec == asio::error::address_in_use ? BindError::Kind::PortInUse : BindError::Kind::Other;
    e.text = ec.message();
    return kr_core::Err{e};
  };
  asio::error_code ec;
  if (opts.bind) {
    ec = bind_to({*opts.bind, opts.port}, false);
    if (ec) return fail(ec);
  } else {
    ec = bind_to({asio::ip::address_v6::any(), opts.port}, true);
    if (ec == asio::error::address_in_use) return fail(ec);
    if (ec) {
      v4_reason = ec.message();
      ec = bind_to({asio::ip::address_v4::any(), opts.port}, false);
      if (ec) return fail(ec);
    }
  }
  core->sock.non_blocking(true, ec);
  core->fd = core->sock.native_handle();
  auto local = core->sock.local_endpoint(ec);
  if (ec) return fail(ec);
  core->v6 = local.address().is_v6();
  kr_sys::UdpBufferSizes sizes;
  (void)kr_sys::raise_udp_buffers(core->fd, kSocketBufferBytes, sizes);
  kr_rt::log::debug("kr_link::quic", "the link's UDP socket has buffers of " +
                                         std::to_string(sizes.receive) + " bytes to receive and " +
                                         std::to_string(sizes.send) + " bytes to send");
  if (auto pe = kr_sys::report_udp_destination(core->fd, core->v6)) return fail(pe);
  std::vector<kr_sys::UdpOffloadRefusal> refused;
  core->offload = kr_sys::enable_udp_offload(core->fd, refused);
  for (const auto& r : refused) {
    kr_rt::log::debug("kr_link::quic", std::string("the kernel refused ") + r.option +
                                           " on the link's UDP socket (" + r.error.message() +
                                           "): the link goes without it");
  }
  core->local = to_sockaddr(local);
  randombytes_buf(core->reset_secret.data(), core->reset_secret.size());
  randombytes_buf(core->retry_secret.data(), core->retry_secret.size());
  core->tasks->spawn("receive", core->recv_loop(core));
  std::shared_ptr<Endpoint> out(new Endpoint());
  out->core_ = core;
  out->ipv4_only_ = v4_reason;
  return out;
}

Endpoint::~Endpoint() {
  if (core_) core_->close_all(0);
}

asio::ip::udp::endpoint Endpoint::local_endpoint() const {
  return to_endpoint(core_->local);
}

std::size_t Endpoint::connection_count() const {
  std::lock_guard l(core_->mu);
  return core_->conns.size();
}

std::uint32_t Endpoint::kernel_drops() const {
  return core_->kernel_drops.load(std::memory_order_relaxed);
}

const std::shared_ptr<TaskScope>& Endpoint::tasks() const {
  return core_->tasks;
}

void Endpoint::close(std::uint64_t app_code) {
  core_->close_all(app_code);
}

kr_core::Result<Connection, std::string> Endpoint::connect(const asio::ip::udp::endpoint& remote,
                                                           const ClientConfig& cfg) {
  return detail::EndpointAccess::connect_adjusted(*this, remote, cfg, {});
}

kr_core::Result<Connection, std::string> detail::EndpointAccess::connect_adjusted(
    Endpoint& ep, const asio::ip::udp::endpoint& remote, const ClientConfig& cfg,
    const std::function<void(gnutls_session_t)>& adjust) {
  auto& core_ = ep.core_;
  auto target = remote;
  if (core_->v6 && remote.address().is_v4()) {
    target = {asio::ip::make_address_v6(asio::ip::v4_mapped, remote.address().to_v4()),
              remote.port()};
  } else if (!core_->v6 && remote.address().is_v6()) {
    auto a6 = remote.address().to_v6();
    if (!a6.is_v4_mapped()) return kr_core::Err{std::string("IPv6 is not available here")};
    target = {asio::ip::make_address_v4(asio::ip::v4_mapped, a6), remote.port()};
  }
  auto tls = TlsSession::client(cfg, adjust);
  if (!tls) return kr_core::Err{tls.error()};
  {
    std::lock_guard l(core_->mu);
    if (core_->closing) return kr_core::Err{std::string("the endpoint is closed")};
  }
  auto c = std::make_shared<detail::ConnCore>(core_);
  detail::ConnLock l(*c);
  c->dialed_here = true;
  c->server = false;
  c->serve_on(cfg.transport);
  c->use_settings_locked(cfg.transport);
  c->tls = std::move(*tls);
  c->path = ng::Path{core_->local, to_sockaddr(target)};
  std::string err;
  c->ng = ng::Conn::client(c->path, c->ts, core_->reset_secret, c.get(), c->tls->native(),
                           &c->tls->check(), &err);
  if (!c->ng) {
    std::lock_guard el(core_->mu);
    for (auto& k : c->cid_keys) core_->by_cid.erase(k);
    return kr_core::Err{err};
  }
  if (!core_->enter(c)) return kr_core::Err{std::string("the endpoint is closed")};
  c->flush_locked();
  c->start_timer();
  return Connection(c);
}

asio::awaitable<std::optional<Incoming>> Endpoint::accept() {
  auto core = core_;
  for (;;) {
    {
      std::lock_guard l(core->mu);
      if (!core->waiting.empty()) {
        auto in = core->waiting.front();
        core->waiting.pop_front();
        core->waiting_bytes -= in->packet.size();
        co_return Incoming(in);
      }
      if (core->closing) {
        core->incoming_sig.notify();
        co_return std::nullopt;
      }
    }
    co_await core->incoming_sig.async_wait_held();
  }
}

Incoming::~Incoming() {
  if (!core_ || core_->answered) return;
  if (auto ep = core_->ep.lock()) {
    std::lock_guard l(ep->mu);
    ep->pending.erase(core_->hd.dcid.key());
  }
}

asio::ip::udp::endpoint Incoming::remote() const {
  return to_endpoint(core_->remote);
}

bool Incoming::validated() const {
  return core_->token.kind == ng::TokenCheck::Kind::Valid;
}

bool Incoming::may_retry() const {
  return core_->token.kind == ng::TokenCheck::Kind::None;
}

void Incoming::refuse() {
  auto ep = core_->ep.lock();
  if (!ep || core_->answered) return;
  {
    std::lock_guard l(ep->mu);
    core_->answered = true;
    ep->pending.erase(core_->hd.dcid.key());
  }
  std::array<std::uint8_t, ng::kMaxPacket> buf;
  auto n = ng::write_stateless_close(buf, core_->hd, ng::kConnectionRefused);
  if (n) ep->send(core_->remote, {buf.data(), n}, core_->local);
}

void Incoming::retry() {
  auto ep = core_->ep.lock();
  if (!ep || core_->answered) return;
  {
    std::lock_guard l(ep->mu);
    core_->answered = true;
    ep->pending.erase(core_->hd.dcid.key());
  }
  std::array<std::uint8_t, ng::kMaxPacket> buf;
  auto n = ng::write_retry(buf, core_->hd, core_->remote, ep->retry_secret);
  if (n) ep->send(core_->remote, {buf.data(), n}, core_->local);
}

kr_core::Result<Connection, CloseReason> Incoming::accept(const ServerConfig& cfg) {
  auto local_error = [](std::string text) {
    return kr_core::Err{CloseReason{CloseReason::Kind::LocalTransport, 0, std::move(text)}};
  };
  auto ep = core_->ep.lock();
  if (!ep || core_->answered) return local_error("the attempt was already answered");
  auto tls = TlsSession::server(cfg);
  {
    std::lock_guard l(ep->mu);
    core_->answered = true;
    ep->pending.erase(core_->hd.dcid.key());
    if (!tls) return local_error(tls.error());
    if (ep->closing) return local_error("the endpoint is closed");
  }
  auto c = std::make_shared<detail::ConnCore>(ep);
  detail::ConnLock l(*c);
  c->dialed_here = false;
  c->server = true;
  c->serve_on(cfg.transport);
  c->use_settings_locked(cfg.transport);
  c->files_ts = cfg.files;
  c->tls = std::move(*tls);
  c->path = ng::Path{core_->local, core_->remote};
  ng::Conn::ServerSide side;
  side.initial = core_->hd;
  if (core_->token.kind == ng::TokenCheck::Kind::Valid)
    side.original_dcid = core_->token.original_dcid;
  std::string err;
  c->ng = ng::Conn::server(c->path, side, c->ts, ep->reset_secret, c.get(), c->tls->native(),
                           &c->tls->check(), &err);
  if (!c->ng) {
    std::lock_guard el(ep->mu);
    for (auto& k : c->cid_keys) ep->by_cid.erase(k);
    return local_error(err);
  }
  // The first Initial carries the client's hello, and with it the protocol: a files
  // connection is served where its settings say from the start, before anything but its first
  // packet reached it. (A hello spread over several packets leaves it where it began.)
  c->on_packet_locked(core_->packet, c->path);
  if (c->files_ts && c->tls->selected_alpn() == AlpnKind::Files) c->serve_on(*c->files_ts);
  // Ended by that packet alone: its ids are gone already, and it is entered nowhere.
  if (c->state == detail::ConnCore::State::Gone) return kr_core::Err{*c->reason};
  {
    // Repeats of the first Initial still carry the id the client chose.
    auto odcid = core_->hd.dcid.key();
    std::lock_guard el(ep->mu);
    ep->by_cid[odcid] = c;
    c->cid_keys.push_back(odcid);
  }
  if (!ep->enter(c)) return local_error("the endpoint is closed");
  c->flush_locked();
  if (c->state == detail::ConnCore::State::Gone ||
      (c->reason && c->state != detail::ConnCore::State::Up &&
       c->state != detail::ConnCore::State::Handshaking)) {
    auto why = *c->reason;
    c->finish_locked();
    return kr_core::Err{why};
  }
  c->start_timer();
  return Connection(c);
}

}  // namespace kr_link::quic
