#include "kr_link/quic/connection.hpp"

#include <fmt/format.h>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <cstring>

#include "endpoint_core.hpp"

namespace kr_link::quic {
namespace {

using detail::ConnCore;
using State = ConnCore::State;

// Room a datagram frame needs besides its payload (type and length).
constexpr std::size_t kDatagramFrameOverhead = 4;
// Room a short-header packet needs besides its frames (header, id, number, tag).
constexpr std::size_t kPacketOverhead = 48;

// Whether the waiting coroutine was asked to stop: a wait that was cancelled ends like a
// wake-up, and the waiter must then take nothing (the winner of its race took its place).
bool stopped(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

bool open_state(const ConnCore& c) {
  return c.state == State::Handshaking || c.state == State::Up;
}

asio::ip::udp::endpoint to_endpoint(const ng::SockAddr& sa) {
  asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), &sa.addr, sa.len);
  ep.resize(sa.len);
  return ep;
}

}  // namespace

std::string StreamError::message() const {
  switch (kind) {
    case Kind::ConnectionGone:
      return "the connection is gone";
    case Kind::Reset:
      return fmt::format("the other side reset the stream with code {}", code);
    case Kind::Stopped:
      return fmt::format("the other side stopped the stream with code {}", code);
    case Kind::Finished:
      return "the stream was already finished";
    case Kind::NoStream:
      return "the other side allows no more streams";
    case Kind::Cancelled:
      return "the wait was cancelled";
  }
  return "the connection is gone";
}

std::string DatagramError::message() const {
  switch (kind) {
    case Kind::ConnectionGone:
      return "the connection is gone";
    case Kind::NotUp:
      return "the connection is not up yet";
    case Kind::NotAllowed:
      return "the other side takes no datagrams";
    case Kind::TooLarge:
      return "the datagram is too large";
  }
  return "the connection is gone";
}

asio::awaitable<kr_core::Status<StreamError>> SendStream::write(std::span<const std::uint8_t> bytes,
                                                                bool last) {
  auto core = core_;
  for (;;) {
    std::shared_ptr<kr_rt::Signal> sig;
    {
      detail::ConnLock l(*core);
      // The other side's stop outlasts the stream's state and the connection.
      if (stop_->code)
        co_return kr_core::Err{StreamError{StreamError::Kind::Stopped, *stop_->code}};
      if (!open_state(*core))
        co_return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
      auto it = core->sends.find(id_);
      if (it == core->sends.end() || it->second.closed)
        co_return kr_core::Err{StreamError{StreamError::Kind::Finished, 0}};
      auto& s = it->second;
      if (s.fin) co_return kr_core::Err{StreamError{StreamError::Kind::Finished, 0}};
      if (s.end - s.acked < core->ts.send_window) {
        if (!bytes.empty()) {
          s.chunks.emplace_back(bytes.begin(), bytes.end());
          s.end += bytes.size();
          core->unacked += bytes.size();
        }
        if (last) s.fin = true;
        if (bytes.empty() && !last) co_return kr_core::kOk;
        if (core->ts.batch_writes && bytes.size() < kBatchedWriteBelow) {
          core->flush_later();
        } else {
          core->flush_locked();
        }
        co_return kr_core::kOk;
      }
      sig = s.writable;
    }
    co_await sig->async_wait_held();
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopped(state)) co_return kr_core::Err{StreamError{StreamError::Kind::Cancelled, 0}};
  }
}

kr_core::Status<StreamError> SendStream::finish() {
  detail::ConnLock l(*core_);
  if (stop_->code) return kr_core::Err{StreamError{StreamError::Kind::Stopped, *stop_->code}};
  if (!open_state(*core_)) return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
  auto it = core_->sends.find(id_);
  if (it == core_->sends.end() || it->second.closed || it->second.fin)
    return kr_core::Err{StreamError{StreamError::Kind::Finished, 0}};
  it->second.fin = true;
  core_->flush_locked();
  return kr_core::kOk;
}

void SendStream::reset(std::uint64_t code) {
  detail::ConnLock l(*core_);
  if (!open_state(*core_)) return;
  auto it = core_->sends.find(id_);
  if (it == core_->sends.end() || it->second.closed) return;
  it->second.closed = true;
  it->second.chunks.clear();
  core_->ng->shutdown_stream_write(id_, code);
  core_->flush_locked();
}

void SendStream::set_priority(int priority) {
  detail::ConnLock l(*core_);
  if (auto it = core_->sends.find(id_); it != core_->sends.end()) it->second.priority = priority;
}

asio::awaitable<kr_core::Result<std::size_t, StreamError>> RecvStream::read(
    std::span<std::uint8_t> out, std::size_t at_least) {
  auto core = core_;
  for (;;) {
    std::shared_ptr<kr_rt::Signal> sig;
    {
      detail::ConnLock l(*core);
      auto it = core->recvs.find(id_);
      if (it == core->recvs.end())
        co_return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
      auto& r = it->second;
      std::size_t have = r.buf.size() - r.pos;
      // More than half a window might never come: the sender may hold the rest back.
      const std::size_t wanted = static_cast<std::size_t>(std::max<std::uint64_t>(
          1, std::min<std::uint64_t>({at_least, out.size(), core->ts.stream_window / 2,
                                      core->ts.connection_window / 2})));
      r.wanted = 1;
      if (have > 0 && !out.empty() && (have >= wanted || r.fin || r.reset || !open_state(*core))) {
        std::size_t n = std::min(have, out.size());
        std::memcpy(out.data(), r.buf.data() + r.pos, n);
        r.pos += n;
        if (r.pos == r.buf.size()) {
          r.buf.clear();
          r.pos = 0;
        } else if (r.pos >= r.buf.size() / 2) {
          // A reader that never catches up with the sender would otherwise keep every byte it
          // read: what is left, at most half, moves to the front.
          r.buf.erase(r.buf.begin(), r.buf.begin() + static_cast<std::ptrdiff_t>(r.pos));
          r.pos = 0;
        }
        if (open_state(*core)) {
          // Credit goes back only for what was read: an unread stream holds its sender back.
          core->ng->extend_stream_window(id_, n);
          core->ng->extend_window(n);
          core->flush_soon(n, false);
        }
        co_return n;
      }
      if (r.reset) {
        core->release_recv_locked(id_, r);
        co_return kr_core::Err{StreamError{StreamError::Kind::Reset, *r.reset}};
      }
      if (r.fin) {
        core->release_recv_locked(id_, r);
        co_return std::size_t{0};
      }
      if (!open_state(*core))
        co_return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
      // Set under the lock the data comes in under: the arrival that makes up `wanted` wakes.
      r.wanted = wanted;
      sig = r.readable;
    }
    co_await sig->async_wait_held();
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopped(state)) co_return kr_core::Err{StreamError{StreamError::Kind::Cancelled, 0}};
  }
}

void RecvStream::stop(std::uint64_t code) {
  detail::ConnLock l(*core_);
  auto it = core_->recvs.find(id_);
  if (it == core_->recvs.end() || it->second.stopped) return;
  auto& r = it->second;
  r.stopped = true;
  std::size_t unread = r.buf.size() - r.pos;
  r.buf.clear();
  r.pos = 0;
  if (!open_state(*core_)) return;
  core_->ng->extend_window(unread);
  core_->ng->shutdown_stream_read(id_, code);
  core_->release_recv_locked(id_, r);
  core_->flush_locked();
}

bool Connection::dialed_here() const {
  return core_->dialed_here;
}

asio::ip::udp::endpoint Connection::remote() const {
  return to_endpoint(core_->path.remote);
}

asio::ip::udp::endpoint Connection::local() const {
  return to_endpoint(core_->path.local);
}

std::optional<PublicKey> Connection::peer_key() const {
  detail::ConnLock l(*core_);
  return core_->tls->peer_key();
}

std::optional<AlpnKind> Connection::alpn() const {
  detail::ConnLock l(*core_);
  return core_->tls->selected_alpn();
}

bool Connection::export_keying_material(std::string_view label, std::span<std::uint8_t> out) const {
  detail::ConnLock l(*core_);
  if (core_->state == State::Handshaking || !core_->ng || !core_->ng->handshake_completed())
    return false;
  return core_->tls->export_material(label, out);
}

const asio::any_io_executor& Connection::executor() const {
  return core_->exec;
}

ConnectionStats Connection::stats() const {
  detail::ConnLock l(*core_);
  ConnectionStats s;
  auto st = core_->ng->stats();
  s.smoothed_rtt_us = st.smoothed_rtt_ns / 1000;
  s.min_rtt_us = st.min_rtt_ns / 1000;
  s.mtu = st.max_udp_payload;
  s.congestion_events = st.congestion_events;
  s.packets_sent = core_->packets_sent;
  s.packets_received = core_->packets_received;
  return s;
}

std::optional<PeerLimits> Connection::peer_limits() const {
  detail::ConnLock l(*core_);
  if (!core_->ng) return std::nullopt;
  auto p = core_->ng->peer_limits();
  if (!p) return std::nullopt;
  return PeerLimits{p->stream_window_uni, p->stream_window_bidi, p->connection_window,
                    p->streams_uni, p->streams_bidi};
}

asio::awaitable<kr_core::Status<CloseReason>> Connection::handshake() const {
  auto core = core_;
  for (;;) {
    {
      detail::ConnLock l(*core);
      if (core->state != State::Handshaking) {
        if (core->state == State::Up) co_return kr_core::kOk;
        co_return kr_core::Err{core->reason.value_or(CloseReason{})};
      }
    }
    co_await core->left_handshake.wait();
  }
}

kr_core::Result<SendStream, StreamError> Connection::try_open_uni(int priority) {
  detail::ConnLock l(*core_);
  if (core_->state != State::Up)
    return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
  std::optional<std::int64_t> id;
  if (core_->may_open_uni_locked()) id = core_->ng->open_uni();
  if (!id) return kr_core::Err{StreamError{StreamError::Kind::NoStream, 0}};
  const auto& s = core_->new_send_locked(*id, priority);
  return SendStream(core_, *id, s.stop, closer_);
}

asio::awaitable<kr_core::Result<SendStream, StreamError>> Connection::open_uni(int priority) {
  auto core = core_;
  auto closer = closer_;
  for (;;) {
    {
      detail::ConnLock l(*core);
      if (core->state != State::Up)
        co_return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
      std::optional<std::int64_t> id;
      if (core->may_open_uni_locked()) id = core->ng->open_uni();
      if (id) {
        const auto stop = core->new_send_locked(*id, priority).stop;
        // One grant may allow several streams while each raise wakes one opener: pass the
        // rest on to the next one waiting.
        if (core->may_open_uni_locked()) core->uni_credit_sig.notify();
        co_return SendStream(core, *id, stop, closer);
      }
    }
    co_await core->uni_credit_sig.async_wait_held();
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopped(state)) {
      // The wake this opener may have taken is the next one's: pass it on while credit is left.
      detail::ConnLock l(*core);
      if (core->state == State::Up && core->may_open_uni_locked()) core->uni_credit_sig.notify();
      co_return kr_core::Err{StreamError{StreamError::Kind::Cancelled, 0}};
    }
  }
}

kr_core::Result<Connection::BiStream, StreamError> Connection::open_bi(int priority) {
  detail::ConnLock l(*core_);
  if (core_->state != State::Up)
    return kr_core::Err{StreamError{StreamError::Kind::ConnectionGone, 0}};
  auto id = core_->ng->open_bidi();
  if (!id) return kr_core::Err{StreamError{StreamError::Kind::NoStream, 0}};
  const auto stop = core_->new_send_locked(*id, priority).stop;
  core_->new_recv_locked(*id);
  return BiStream{SendStream(core_, *id, stop, closer_), RecvStream(core_, *id, closer_)};
}

asio::awaitable<std::optional<RecvStream>> Connection::accept_uni() {
  auto core = core_;
  auto closer = closer_;
  for (;;) {
    {
      detail::ConnLock l(*core);
      if (!core->accept_uni_q.empty()) {
        auto id = core->accept_uni_q.front();
        core->accept_uni_q.pop_front();
        co_return RecvStream(core, id, closer);
      }
      if (!open_state(*core)) co_return std::nullopt;
    }
    co_await core->accept_uni_sig.async_wait_held();
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopped(state)) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<Connection::BiStream>> Connection::accept_bi() {
  auto core = core_;
  auto closer = closer_;
  for (;;) {
    {
      detail::ConnLock l(*core);
      if (!core->accept_bi_q.empty()) {
        auto [id, stop] = std::move(core->accept_bi_q.front());
        core->accept_bi_q.pop_front();
        co_return BiStream{SendStream(core, id, std::move(stop), closer),
                           RecvStream(core, id, closer)};
      }
      if (!open_state(*core)) co_return std::nullopt;
    }
    co_await core->accept_bi_sig.async_wait_held();
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopped(state)) co_return std::nullopt;
  }
}

std::size_t Connection::max_datagram_size() const {
  detail::ConnLock l(*core_);
  if (core_->state != State::Up || !core_->ts.datagrams) return 0;
  std::uint64_t frame = core_->ng->max_datagram_frame_size();
  if (frame <= kDatagramFrameOverhead) return 0;
  std::uint64_t by_frame = frame - kDatagramFrameOverhead;
  std::uint64_t by_packet = core_->ng->stats().max_udp_payload - kPacketOverhead;
  return static_cast<std::size_t>(std::min(by_frame, by_packet));
}

kr_core::Status<DatagramError> Connection::send_datagram(std::span<const std::uint8_t> bytes) {
  auto max = max_datagram_size();
  detail::ConnLock l(*core_);
  if (!open_state(*core_)) return kr_core::Err{DatagramError{DatagramError::Kind::ConnectionGone}};
  if (core_->state != State::Up) return kr_core::Err{DatagramError{DatagramError::Kind::NotUp}};
  if (max == 0) return kr_core::Err{DatagramError{DatagramError::Kind::NotAllowed}};
  if (bytes.size() > max) return kr_core::Err{DatagramError{DatagramError::Kind::TooLarge}};
  auto& c = *core_;
  while (!c.dgram_out.empty() && c.dgram_out_bytes + bytes.size() > c.ts.datagram_send_buffer) {
    c.dgram_out_bytes -= c.dgram_out.front().size();
    c.dgram_out.pop_front();
  }
  c.dgram_out.emplace_back(bytes.begin(), bytes.end());
  c.dgram_out_bytes += bytes.size();
  c.flush_locked();
  return kr_core::kOk;
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> Connection::recv_datagram() {
  auto core = core_;
  for (;;) {
    {
      detail::ConnLock l(*core);
      if (!core->dgram_in.empty()) {
        auto d = std::move(core->dgram_in.front());
        core->dgram_in.pop_front();
        core->dgram_in_bytes -= d.size();
        co_return d;
      }
      if (!open_state(*core)) co_return std::nullopt;
    }
    co_await core->dgram_sig.async_wait_held();
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopped(state)) co_return std::nullopt;
  }
}

void Connection::raise_receive_window(std::uint64_t bytes) {
  detail::ConnLock l(*core_);
  if (!open_state(*core_)) return;
  std::uint64_t now = core_->ts.connection_window + core_->window_raised;
  if (bytes <= now) return;
  core_->ng->extend_window(bytes - now);
  core_->window_raised += bytes - now;
  core_->flush_locked();
}

detail::DropCloser::~DropCloser() {
  detail::ConnLock l(*core);
  core->close_locked(code);
}

Connection Connection::closing_when_dropped(std::uint64_t app_code) const {
  Connection out(core_);
  out.closer_ = std::make_shared<detail::DropCloser>(core_, app_code);
  return out;
}

void Connection::close(std::uint64_t app_code) {
  detail::ConnLock l(*core_);
  core_->close_locked(app_code);
}

std::optional<CloseReason> Connection::close_reason() const {
  detail::ConnLock l(*core_);
  if (open_state(*core_)) return std::nullopt;
  return core_->reason;
}

asio::awaitable<CloseReason> Connection::closed() const {
  auto core = core_;
  for (;;) {
    {
      detail::ConnLock l(*core);
      if (!open_state(*core)) co_return core->reason.value_or(CloseReason{});
    }
    co_await core->ended.wait();
  }
}

}  // namespace kr_link::quic
