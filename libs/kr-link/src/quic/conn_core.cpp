#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>

#include "endpoint_core.hpp"
#include "timer_rule.hpp"

namespace kr_link::quic::detail {
namespace {

// Stream frames one packet may carry from one stream at a time.
constexpr std::size_t kMaxSpans = 16;

std::string transport_detail(std::uint64_t code, const std::string& reason) {
  std::string out = fmt::format("{:#x}", code);
  if (code >= kTransportTlsAlertBase && code < kTransportTlsAlertBase + 0x100)
    out += fmt::format(" (TLS alert {})", code - kTransportTlsAlertBase);
  if (!reason.empty()) out += fmt::format(" {}", reason);
  return out;
}

// The connection whose turn, posted to its serving executor, this thread runs now.
thread_local const ConnCore* turn_of = nullptr;

// Marks a posted turn of `c` for as long as it runs.
class Turn {
 public:
  explicit Turn(const ConnCore& c) : before_(std::exchange(turn_of, &c)) {}
  ~Turn() { turn_of = before_; }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  const ConnCore* before_;
};

}  // namespace

void ConnCore::serve_on(const TransportSettings& s) {
  apart = s.apart && ep->opts.apart.has_value();
  exec = apart ? *ep->opts.apart : ep->tasks->executor();
}

bool ConnCore::served_elsewhere() const {
  return apart && turn_of != this;
}

SendState& ConnCore::new_send_locked(std::int64_t id, int priority) {
  auto& s = sends[id];
  s.priority = priority;
  s.writable = std::make_shared<kr_rt::Signal>();
  s.stop = std::make_shared<SendStop>();
  return s;
}

RecvState& ConnCore::new_recv_locked(std::int64_t id) {
  auto& r = recvs[id];
  r.readable = std::make_shared<kr_rt::Signal>();
  return r;
}

void ConnCore::release_recv_locked(std::int64_t id, RecvState& r) {
  if (r.released) return;
  r.released = true;
  if (!ts.renew_streams || !peer_initiated(id) || !(id & 2)) return;
  if (state != State::Handshaking && state != State::Up) return;
  ng->extend_max_streams_uni(1);
  flush_locked();
}

const TransportSettings* ConnCore::on_protocol_chosen() {
  if (!server || !files_ts || tls->selected_alpn() != AlpnKind::Files) return nullptr;
  use_settings_locked(*files_ts);
  return &ts;
}

void ConnCore::on_handshake_completed() {
  // The listener's handshake is complete once the dialer's key passed its verifier.
  if (server && state == State::Handshaking) {
    state = State::Up;
    left_handshake.set();
  }
}

void ConnCore::on_handshake_confirmed() {
  if (state == State::Handshaking) {
    state = State::Up;
    left_handshake.set();
  }
}

void ConnCore::on_stream_open(std::int64_t id) {
  if (!peer_initiated(id)) return;
  new_recv_locked(id);
  if (id & 2) {
    accept_uni_q.push_back(id);
    accept_uni_sig.notify();
  } else {
    accept_bi_q.emplace_back(id, new_send_locked(id, 0).stop);
    accept_bi_sig.notify();
  }
}

void ConnCore::on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) {
  auto it = recvs.find(id);
  if (it == recvs.end() || it->second.stopped) {
    // Nobody reads it: give the credit back at once so the connection is not starved.
    ng->extend_stream_window(id, data.size());
    ng->extend_window(data.size());
    return;
  }
  auto& r = it->second;
  r.buf.insert(r.buf.end(), data.begin(), data.end());
  if (fin) r.fin = true;
  if (fin || r.buf.size() - r.pos >= r.wanted) {
    r.readable->notify();
    handed += data.size();
  }
}

bool ConnCore::may_open_uni_locked() const {
  if (ts.open_within_send_window && unacked >= ts.send_window) return false;
  return ng->uni_streams_left() > 0;
}

void ConnCore::on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto it = sends.find(id);
  if (it == sends.end()) return;
  auto& s = it->second;
  const std::uint64_t acked_before = s.acked, unacked_before = unacked;
  s.acked = std::max(s.acked, std::min(offset + len, s.end));
  unacked -= s.acked - acked_before;
  while (!s.chunks.empty() && s.base + s.chunks.front().size() <= s.acked) {
    s.base += s.chunks.front().size();
    s.chunks.pop_front();
  }
  s.writable->notify();
  wake_opener_if_room_came_locked(unacked_before);
}

void ConnCore::wake_opener_if_room_came_locked(std::uint64_t unacked_before) {
  // Only a fall below the window makes room: an opener waits for nothing else here (new
  // stream credit wakes it on its own).
  if (!ts.open_within_send_window || unacked_before < ts.send_window) return;
  if (may_open_uni_locked()) uni_credit_sig.notify();
}

void ConnCore::on_stream_close(std::int64_t id, std::optional<std::uint64_t> app_code) {
  if (auto it = sends.find(id); it != sends.end()) {
    auto& s = it->second;
    // The other side's STOP_SENDING reaches this side only as the close: ngtcp2 answers it by
    // resetting the stream with the same code, and closes the stream with that code once the
    // reset is acknowledged. A close with a code that this side neither reset nor finished
    // (everything acknowledged) is therefore the other side's stop.
    if (app_code && !s.closed && !(s.fin_sent && s.acked == s.end)) s.stop->code = *app_code;
    // What was never acknowledged will not be: it holds no room any more.
    const std::uint64_t unacked_before = unacked;
    unacked -= s.end - s.acked;
    s.acked = s.end;
    s.closed = true;
    s.chunks.clear();
    s.writable->notify();
    sends_closed.push_back(id);
    wake_opener_if_room_came_locked(unacked_before);
  }
  if (auto it = recvs.find(id); it != recvs.end()) {
    auto& r = it->second;
    if (!r.fin && app_code && !r.reset) r.reset = *app_code;
    r.readable->notify();
  }
}

void ConnCore::on_stream_reset(std::int64_t id, std::uint64_t app_code) {
  if (auto it = recvs.find(id); it != recvs.end()) {
    it->second.reset = app_code;
    it->second.readable->notify();
  }
}

void ConnCore::on_datagram(std::span<const std::uint8_t> data) {
  if (dgram_in_bytes + data.size() > kDatagramReceiveBuffer) return;
  dgram_in.emplace_back(data.begin(), data.end());
  dgram_in_bytes += data.size();
  dgram_sig.notify();
  handed += data.size();
}

void ConnCore::on_new_cid(const ng::Cid& cid) {
  auto key = cid.key();
  {
    std::lock_guard l(ep->mu);
    ep->by_cid[key] = shared_from_this();
  }
  cid_keys.push_back(key);
}

void ConnCore::on_retire_cid(const ng::Cid& cid) {
  auto key = cid.key();
  {
    std::lock_guard l(ep->mu);
    auto it = ep->by_cid.find(key);
    if (it != ep->by_cid.end() && it->second.get() == this) ep->by_cid.erase(it);
  }
  cid_keys.erase(std::remove(cid_keys.begin(), cid_keys.end(), key), cid_keys.end());
}

void ConnCore::on_stateless_reset() {
  if (!reason) reason = CloseReason{CloseReason::Kind::Reset, 0, {}};
}

ConnLock::ConnLock(ConnCore& c) : c_(c) {
  c_.mu.lock();
}

ConnLock::~ConnLock() {
  c_.unlock_serving();
}

template <class F>
void ConnCore::post_turn(F f) {
  // A weak hold: a turn left in a loop that is dropped before the endpoint's drops nothing with
  // it. The endpoint's table and the timer task hold the connection while it needs turns.
  asio::post(exec, [weak = weak_from_this(), f = std::move(f)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    Turn turn(*self);
    f(*self);
  });
}

bool ConnCore::serve_arrived() {
  if (apart) {
    hand_over_arrived();
    return false;
  }
  if (mu.try_lock()) {
    read_inbox_locked(arrived);
    arrived.clear();
    unlock_serving();
    return true;
  }
  {
    // The receive buffer is read again next: the holder gets copies.
    std::lock_guard l(inbox_mu);
    for (const auto& a : arrived) inbox.add(a.bytes, *a.from);
  }
  arrived.clear();
  return serve_inbox(false);
}

void ConnCore::hand_over_arrived() {
  // The receive buffer is read again next: the packets go in an inbox of their own, which the
  // turn takes.
  Inbox handed_over;
  for (const auto& a : arrived) handed_over.add(a.bytes, *a.from);
  arrived.clear();
  post_turn([got = std::move(handed_over)](ConnCore& self) {
    std::vector<ArrivedPacket> packets;
    got.for_each([&packets](std::span<const std::uint8_t> bytes, const ng::SockAddr& from) {
      packets.push_back({bytes, &from});
    });
    // Waiting for the lock is safe on this executor: a holder lets it go without waiting for
    // anything, and this executor carries no other connection's keys.
    ConnLock l(self);
    self.read_inbox_locked(packets);
  });
}

bool ConnCore::serve_inbox(bool timer) {
  {
    std::lock_guard l(inbox_mu);
    (timer ? inbox_timer : inbox_flush) = true;
  }
  if (served_elsewhere()) {
    flush_later();
    return false;
  }
  // Left to the holder when busy: it serves the inbox as it lets go.
  if (!mu.try_lock()) return false;
  unlock_serving();
  return true;
}

void ConnCore::flush_later() {
  if (flush_queued.exchange(true)) return;
  post_turn([](ConnCore& self) {
    self.flush_queued.store(false);
    self.serve_inbox(false);
  });
}

void ConnCore::flush_soon(std::size_t bytes, bool message) {
  // Bulk data is acknowledged at once, for its sender; with nothing read and no answer awaited
  // there is nothing to wait for. Something waiting to go leaves now and carries what is owed.
  if (bytes >= kMessageRead || (bytes == 0 && !answer_awaited.load()) || sending_waits_locked()) {
    flush_locked();
    return;
  }
  if (message) messages_read.fetch_add(1, std::memory_order_relaxed);
  if (!answer_awaited.exchange(true))
    await_answer(messages_read.load(std::memory_order_relaxed), kAnswerTurns, ng::now());
}

void ConnCore::await_answer(std::uint64_t seen, int left, ng::Timestamp since) {
  post_turn([seen, left, since](ConnCore& self) {
    // A message read meanwhile is given its own turns. None waits for its acknowledgement
    // longer than kAnswerWaitMost: a packet sent since `since` carried what was owed then.
    const auto read = self.messages_read.load(std::memory_order_relaxed);
    const int now_left = read != seen ? kAnswerTurns : left - 1;
    const auto owed_since = std::max(since, self.last_sent.load(std::memory_order_relaxed));
    if (now_left > 0 && ng::now() - owed_since < kAnswerWaitMost) {
      self.await_answer(read, now_left, owed_since);
      return;
    }
    self.answer_awaited.store(false);
    self.serve_inbox(false);
  });
}

bool ConnCore::sending_waits_locked() const {
  if (!dgram_out.empty()) return true;
  return std::any_of(sends.begin(), sends.end(),
                     [](const auto& e) { return !e.second.closed && e.second.waiting(); });
}

void ConnCore::read_inbox_locked(std::span<const ArrivedPacket> also) {
  for (;; also = {}) {
    reading.clear();
    bool flush = false, timer = false;
    {
      std::lock_guard l(inbox_mu);
      std::swap(reading, inbox);
      flush = std::exchange(inbox_flush, false);
      timer = std::exchange(inbox_timer, false);
    }
    if (reading.empty() && also.empty() && !flush && !timer) return;
    // The connection keeps the local address it began on: a change would read as migration.
    reading.for_each([this](std::span<const std::uint8_t> bytes, const ng::SockAddr& from) {
      on_packet_locked(bytes, ng::Path{path.local, from});
    });
    for (const auto& a : also) on_packet_locked(a.bytes, ng::Path{path.local, *a.from});
    if (timer) on_timer_locked();
    // A message handed to a reader may be answered by it at once: what the reading owes then
    // goes with the answer. Two packets sent for every message each way (an acknowledgement
    // alone, then the answer) would also make the other side acknowledge the next answer alone,
    // as it finds a packet number skipped. Nor does the timer's turn or a packet without data
    // send it alone while an answer is awaited.
    const std::size_t message = std::exchange(handed, 0);
    flush_soon(message, message > 0);
  }
}

void ConnCore::unlock_serving() {
  if (served_elsewhere()) {
    // A turn of its own reads what came meanwhile, writes what is owed and tells the timer
    // task its deadline.
    mu.unlock();
    flush_later();
    return;
  }
  for (;;) {
    read_inbox_locked();
    // The timer task waits for the deadline it last saw; only one well before it needs it now.
    auto due = deadline_locked();
    deadline.store(due);
    if (state == State::Gone) over.store(true);
    const auto armed = timer_at.load();
    if ((due < armed && timer_wakes_for(due, ng::now(), armed)) || over.load()) timer_sig.notify();
    mu.unlock();
    {
      // A packet left after the last look, while the lock was still held here, is served by
      // taking the lock again; a failed try means another holder now serves it.
      std::lock_guard l(inbox_mu);
      if (inbox.empty() && !inbox_flush && !inbox_timer) return;
    }
    if (!mu.try_lock()) return;
  }
}

void ConnCore::on_packet_locked(std::span<const std::uint8_t> pkt, const ng::Path& from) {
  if (state == State::Gone || state == State::Draining) return;
  ++packets_received;
  if (state == State::Closing) {
    // Every packet in the closing period is answered with the same close.
    if (!close_packet.empty()) {
      ep->send(path.remote, close_packet, path.local);
      ++packets_sent;
    }
    return;
  }
  auto r = ng->read(from, pkt, ng::now());
  switch (r.kind) {
    case ng::ReadOutcome::Kind::Ok:
    case ng::ReadOutcome::Kind::Dropped:
      return;
    case ng::ReadOutcome::Kind::Draining: {
      auto ce = ng->close_error();
      CloseReason why;
      if (reason) {
        why = *reason;
      } else if (ce.type == ng::CloseError::Type::Application) {
        why = {CloseReason::Kind::PeerApplication, ce.code, ce.reason};
      } else if (ce.type == ng::CloseError::Type::VersionNegotiation) {
        why = {CloseReason::Kind::OtherVersion, 0, {}};
      } else {
        why = {CloseReason::Kind::PeerTransport, ce.code, transport_detail(ce.code, ce.reason)};
      }
      enter_closing_locked(std::move(why), true);
      return;
    }
    case ng::ReadOutcome::Kind::Crypto: {
      // The TLS stack cannot raise every alert itself; the verifier's own choice wins.
      std::uint8_t alert = tls->check().wanted_alert ? tls->check().wanted_alert : r.tls_alert;
      std::uint64_t code = kTransportTlsAlertBase + alert;
      close_with_locked(ng::Conn::CloseKind::TlsAlert, alert,
                        {CloseReason::Kind::LocalTransport, code, transport_detail(code, {})});
      return;
    }
    case ng::ReadOutcome::Kind::Fatal: {
      if (r.error != 0 && ng::Conn::is_timeout(r.error)) {
        reason = CloseReason{CloseReason::Kind::TimedOut, 0, {}};
        finish_locked();
        return;
      }
      std::array<std::uint8_t, ng::kMaxPacket> buf;
      std::uint64_t code = 0;
      auto n = ng->write_close_for_error(buf, r.error, ng::now(), &code);
      close_packet.assign(buf.begin(), buf.begin() + n);
      if (n) {
        ep->send(path.remote, close_packet, path.local);
        ++packets_sent;
      }
      enter_closing_locked({CloseReason::Kind::LocalTransport, code,
                            transport_detail(code, ng::Conn::error_text(r.error))},
                           false);
      return;
    }
  }
}

void ConnCore::close_with_locked(ng::Conn::CloseKind kind, std::uint64_t code, CloseReason why) {
  std::array<std::uint8_t, ng::kMaxPacket> buf;
  auto n = ng->write_close(buf, kind, code, ng::now());
  close_packet.assign(buf.begin(), buf.begin() + n);
  if (n) {
    ep->send(path.remote, close_packet, path.local);
    ++packets_sent;
  }
  enter_closing_locked(std::move(why), false);
}

void ConnCore::close_locked(std::uint64_t app_code) {
  if (state != State::Handshaking && state != State::Up) return;
  close_with_locked(ng::Conn::CloseKind::Application, app_code,
                    {CloseReason::Kind::ClosedHere, app_code, {}});
}

void ConnCore::enter_closing_locked(CloseReason why, bool draining) {
  if (!reason) reason = std::move(why);
  state = draining ? State::Draining : State::Closing;
  close_deadline = ng::now() + 3 * ng->pto();
  wake_all_locked();
}

void ConnCore::finish_locked() {
  if (state == State::Gone) return;
  if (!reason) reason = CloseReason{CloseReason::Kind::ClosedHere, 0, {}};
  state = State::Gone;
  {
    std::lock_guard l(ep->mu);
    for (auto& key : cid_keys) {
      auto it = ep->by_cid.find(key);
      if (it != ep->by_cid.end() && it->second.get() == this) ep->by_cid.erase(it);
    }
    ep->conns.erase(shared_from_this());
  }
  cid_keys.clear();
  dgram_out.clear();
  for (auto& [id, s] : sends) s.chunks.clear();
  wake_all_locked();
}

void ConnCore::wake_all_locked() {
  left_handshake.set();
  ended.set();
  accept_uni_sig.notify();
  accept_bi_sig.notify();
  uni_credit_sig.notify();
  dgram_sig.notify();
  timer_sig.notify();
  for (auto& [id, s] : sends) s.writable->notify();
  for (auto& [id, r] : recvs) r.readable->notify();
}

ConnCore::PacketWrite ConnCore::write_packet_locked(std::span<std::uint8_t> buf, ng::Timestamp ts,
                                                    std::unordered_set<std::int64_t>& skip) {
  for (int guard = 0; guard < 4096; ++guard) {
    if (!dgram_out.empty() && state == State::Up) {
      auto& d = dgram_out.front();
      auto w = ng->write_datagram(buf, d, true, ts);
      // A datagram ngtcp2 cannot take at all is dropped, as an unreliable one may be.
      if (w.kind == ng::WriteOutcome::Kind::More ||
          (w.kind == ng::WriteOutcome::Kind::Packet && w.accepted) ||
          w.kind == ng::WriteOutcome::Kind::Fatal) {
        dgram_out_bytes -= d.size();
        dgram_out.pop_front();
      }
      if (w.kind == ng::WriteOutcome::Kind::More || w.kind == ng::WriteOutcome::Kind::Fatal)
        continue;
      if (w.kind == ng::WriteOutcome::Kind::Packet) return {w.packet_len, {}};
      if (w.kind == ng::WriteOutcome::Kind::Nothing) return {};
    }

    // The stream with data waiting and the highest priority goes first.
    SendState* pick = nullptr;
    std::int64_t pick_id = -1;
    for (auto& [id, s] : sends) {
      if (skip.count(id) || s.closed || !s.waiting()) continue;
      if (!pick || s.priority > pick->priority) {
        pick = &s;
        pick_id = id;
      }
    }
    std::array<std::span<const std::uint8_t>, kMaxSpans> spans;
    std::size_t nspans = 0;
    bool all = true;
    if (pick) {
      // Only what one packet can carry is handed over: ngtcp2 walks every span it is given.
      std::uint64_t off = pick->base;
      std::size_t given = 0;
      for (auto& c : pick->chunks) {
        std::uint64_t cend = off + c.size();
        if (cend > pick->unsent) {
          if (nspans == kMaxSpans || given >= buf.size()) {
            all = false;
            break;
          }
          std::size_t from = pick->unsent > off ? pick->unsent - off : 0;
          spans[nspans++] = std::span<const std::uint8_t>(c.data() + from, c.size() - from);
          given += c.size() - from;
        }
        off = cend;
      }
    }
    auto w = ng->write_stream(buf, pick ? pick_id : -1, {spans.data(), nspans},
                              pick && pick->fin && all, pick != nullptr, ts);
    auto advance = [&] {
      if (!pick || !w.taken) return;
      std::uint64_t remaining = pick->end - pick->unsent;
      pick->unsent += w.accepted;
      if (pick->fin && all && w.accepted == remaining) pick->fin_sent = true;
    };
    switch (w.kind) {
      case ng::WriteOutcome::Kind::More:
        advance();
        continue;
      case ng::WriteOutcome::Kind::Blocked:
      case ng::WriteOutcome::Kind::ShutWrite:
        skip.insert(pick_id);
        continue;
      case ng::WriteOutcome::Kind::Packet:
        advance();
        return {w.packet_len, {}};
      case ng::WriteOutcome::Kind::Nothing:
        // Nothing may go now (congestion or pacing); acks or the timer bring the next turn.
        return {};
      case ng::WriteOutcome::Kind::Fatal:
        return {0, w.error};
    }
  }
  return {};
}

void ConnCore::flush_locked() {
  if (state != State::Handshaking && state != State::Up) return;
  if (served_elsewhere()) {
    flush_later();
    return;
  }
  // A writer still holding a closed stream finds it gone, which reads as finished.
  for (auto id : sends_closed) sends.erase(id);
  sends_closed.clear();
  if (out_packets.empty()) {
    out_packets.resize(kSendBatch * ng::kMaxPacket);
    out_sizes.reserve(kSendBatch);
  }
  // A batch holds what may leave back to back; pacing spaces the batches.
  const std::size_t packet = std::max<std::size_t>(ng->stats().max_udp_payload, 1);
  const std::size_t batch = std::clamp<std::size_t>(ng->send_quantum() / packet, 1, kSendBatch);
  std::unordered_set<std::int64_t> skip;
  std::optional<int> fatal;
  bool more = true;
  // Ngtcp2 answers nothing once congestion, pacing or the data say stop; the bound keeps one
  // connection from holding its caller (the receive loop, a writer, the strand they share) for
  // long.
  int round = 0;
  for (; more && !fatal && round < kFlushRounds; ++round) {
    auto ts = ng::now();
    out_sizes.clear();
    std::size_t bytes = 0;  // packets lie back to back, each written where the last ended
    while (out_sizes.size() < batch) {
      std::span<std::uint8_t> slot(out_packets.data() + bytes, ng::kMaxPacket);
      auto w = write_packet_locked(slot, ts, skip);
      if (w.fatal) {
        fatal = w.fatal;
        break;
      }
      if (w.len == 0) {
        more = false;
        break;
      }
      out_sizes.push_back(static_cast<std::uint16_t>(w.len));
      bytes += w.len;
    }
    if (!out_sizes.empty()) {
      ep->send_batch(path.remote, {out_packets.data(), bytes}, out_sizes, path.local);
      packets_sent += out_sizes.size();
      last_sent.store(ts, std::memory_order_relaxed);
      ng->packets_sent(ts);
    }
  }
  if (more && !fatal && round == kFlushRounds) flush_later();
  if (fatal) {
    std::array<std::uint8_t, ng::kMaxPacket> buf;
    std::uint64_t code = 0;
    auto n = ng->write_close_for_error(buf, *fatal, ng::now(), &code);
    close_packet.assign(buf.begin(), buf.begin() + n);
    if (n) ep->send(path.remote, close_packet, path.local);
    enter_closing_locked({CloseReason::Kind::LocalTransport, code,
                          transport_detail(code, ng::Conn::error_text(*fatal))},
                         false);
    return;
  }
}

ng::Timestamp ConnCore::deadline_locked() const {
  if (state == State::Closing || state == State::Draining) return close_deadline;
  if (state == State::Gone) return UINT64_MAX;
  return ng->expiry();
}

void ConnCore::on_timer_locked() {
  auto now = ng::now();
  if (state == State::Gone) return;
  if (state == State::Closing || state == State::Draining) {
    if (now >= close_deadline) finish_locked();
    return;
  }
  if (now < ng->expiry()) return;
  int err = 0;
  // What came due is written by the flush that ends the caller's turn.
  if (ng->handle_expiry(now, &err)) return;
  if (ng::Conn::is_timeout(err)) {
    reason = CloseReason{CloseReason::Kind::TimedOut, 0, {}};
    finish_locked();
    return;
  }
  std::array<std::uint8_t, ng::kMaxPacket> buf;
  std::uint64_t code = 0;
  auto n = ng->write_close_for_error(buf, err, now, &code);
  close_packet.assign(buf.begin(), buf.begin() + n);
  if (n) ep->send(path.remote, close_packet, path.local);
  enter_closing_locked(
      {CloseReason::Kind::LocalTransport, code, transport_detail(code, ng::Conn::error_text(err))},
      false);
}

asio::awaitable<void> ConnCore::timer_loop(std::shared_ptr<ConnCore> self) {
  (void)self;          // held for the life of the task
  bool woken = false;  // the last wait ended for a deadline well before the armed time
  for (;;) {
    if (over.load()) break;
    auto now = ng::now();
    ng::Timestamp due = deadline.load();
    // A woken task was armed for timer_at, which only this task stores.
    ng::Timestamp at = woken ? timer_fires_at(due, now, timer_at.load()) : due;
    timer_at.store(at);
    // A deadline published after the load above and before the store compared itself with the
    // previous wait: looking again after the store catches it.
    if (auto again = deadline.load(); again < at && timer_wakes_for(again, ng::now(), at)) {
      woken = true;
      continue;
    }
    if (at > now) {
      // Far deadlines are looked at again after a minute rather than overflowing the clock.
      // One wait with its own deadline: racing a timer against the signal made two tasks and
      // a cancellation for every moved deadline, that is for most packets.
      const auto wait = std::chrono::nanoseconds(std::min<ng::Timestamp>(at - now, 60'000'000'000));
      woken = co_await timer_sig.async_wait_until(std::chrono::steady_clock::now() + wait);
      if (woken) continue;
    }
    woken = false;
    // Served at once, or by whoever holds the lock as it lets go: never waited for here.
    if (!serve_inbox(true)) {
      // Any letting go from now on wakes this task with the next deadline; one that came
      // before the store did not, so the lock is tried once more.
      timer_at.store(UINT64_MAX);
      if (mu.try_lock()) unlock_serving();
      co_await timer_sig.async_wait();
    }
  }
}

void ConnCore::start_timer() {
  // Posted: the task starts once the caller (which holds the connection's lock) is done.
  asio::post(ep->ex, [self = shared_from_this()] {
    self->ep->tasks->spawn("connection timer", self->timer_loop(self));
  });
}

}  // namespace kr_link::quic::detail
