#include "net/session/session.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <limits>

#include "kr_core/msg/frame.hpp"
#include "kr_link/net/link_context.hpp"
#include "kr_link/net/pairing/join_task.hpp"
#include "kr_link/net/session/session_streams.hpp"
#include "kr_link/net/session/start_signal.hpp"
#include "kr_link/net/vpn_diagnosis.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_link/quic/close_code.hpp"
#include "kr_rt/log.hpp"
#include "net/health.hpp"
#include "net/pairing/pair_stream.hpp"
#include "net/session/frame_reader.hpp"
#include "net/session/session_rules.hpp"
#include "net/session/token_bucket.hpp"

namespace kr_link::net::session {

const std::array<std::string_view, 19> kFeatures = {
    "input.keys.v1",      "input.pointer.v1",      "panel.write.v1",   "clipboard.text.v1",
    "clipboard.image.v1", "audio.pcm.v1",          "input.gesture.v1", "bt.headset.v1",
    "audio.alone.v1",     "audio.listen.v1",       "activity.idle.v1", "input.edge.v1",
    "files.v1",           "input.pointer.fast.v1", "desk.peers.v1",    "desk.aliases.v1",
    "game.desk.v1",       "input.locked.v1",       "session.lock.v1"};

namespace {

using kr_core::id::SeatId;
using Clock = std::chrono::steady_clock;

void debug(const std::string& t) {
  kr_rt::log::debug(kTarget, t);
}
void info(const std::string& t) {
  kr_rt::log::info(kTarget, t);
}
void warn(const std::string& t) {
  kr_rt::log::warn(kTarget, t);
}

// The dial's answer, sent once.
class Answer {
 public:
  explicit Answer(std::optional<DialAnswer> a) : a_(std::move(a)) {}
  void up() {
    if (a_) (void)a_->send(kr_core::kOk);
    a_.reset();
  }
  // The failure the connection's state gives.
  void failed(const Connection& conn) {
    if (!a_) return;
    auto why = conn.close_reason();
    (void)a_->send(kr_core::Err{why ? dial_error_of(*why)
                                    : DialError::failed("it did not say Hello in time")});
    a_.reset();
  }

 private:
  std::optional<DialAnswer> a_;
};

// The other computer's control stream (into `reader`) and its first frame, within the limit;
// none when nothing came in time.
asio::awaitable<std::optional<FrameReader::Outcome>> first_frame(
    kr_rt::OnceReceiver<RecvStream>& control, Clock::time_point deadline,
    std::unique_ptr<FrameReader>& reader) {
  using namespace asio::experimental::awaitable_operators;
  auto stream = co_await control.async_recv_until(deadline);
  if (!stream) co_return std::nullopt;
  reader = std::make_unique<FrameReader>(std::move(stream).value(),
                                         &kr_core::msg::read_control_frame_len);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  auto r = co_await (reader->next() ||
                     timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(r));
}

asio::awaitable<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(t);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

std::optional<SeatId> peer_key(const Connection& conn) {
  auto k = conn.peer_key();
  if (!k) return std::nullopt;
  return SeatId(*k);
}

kr_core::msg::Hello own_hello(const OwnSeat& own) {
  kr_core::msg::Hello h;
  h.proto_min = kProtocol;
  h.proto_max = kProtocol;
  for (auto f : kFeatures) h.features.emplace_back(f);
  h.platform = own.platform;
  h.app_version = own.app_version;
  h.seat_name = own.name.str();
  h.panic = own.panic;
  return h;
}

std::chrono::steady_clock::duration LastHeard::update(std::uint64_t received) {
  std::lock_guard l(mu);
  const auto now = Clock::now();
  if (received != count) {
    count = received;
    at = now;
  }
  return now > at ? now - at : Clock::duration::zero();
}

std::string stats_text(const ConnectionStats& s) {
  std::string text =
      fmt::format("round trip {} ms (lowest {} ms), {} of {} packets lost, {} received",
                  s.smoothed_rtt_us / 1000, s.min_rtt_us / 1000, s.packets_lost, s.packets_sent,
                  s.packets_received);
  if (s.congestion_events > 0) text += fmt::format(", {} congestion events", s.congestion_events);
  return text;
}

std::uint64_t micros_since(Clock::time_point since) {
  const auto now = Clock::now();
  if (since >= now) return 0;
  const auto d = now - since;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count();
  const auto whole = static_cast<std::uint64_t>(secs.count());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (whole > (kMax - 999'999) / 1'000'000) return kMax;
  return whole * 1'000'000 + static_cast<std::uint64_t>(nanos) / 1000;
}

route::NetRoute route_of(const LinkContext& shared, const Connection& conn) {
  auto local = unmapped(conn.local()).address();
  std::optional<asio::ip::address> known;
  if (!local.is_unspecified()) known = local;
  return route::route_to(shared.net.get(), unmapped(conn.remote()), known);
}

void diagnose(LinkContext& shared, const std::string& name, const Connection& conn,
              const route::NetRoute& route, bool silent_allowed) {
  const auto ip = unmapped(conn.remote()).address();
  if (auto notice = diagnose_vpn(shared.net.get(), name, ip, route, silent_allowed)) {
    shared.emit_notice(std::move(*notice));
  }
}

asio::awaitable<void> run(std::shared_ptr<LinkContext> shared, Connection conn, bool dialed_here,
                          std::optional<DialAnswer> dial) {
  Answer answer(std::move(dial));
  auto ex = co_await asio::this_coro::executor;

  // Who it is, and which connection this is.
  auto found = peer_key(conn);
  const auto opening = judge_opening(found, shared->own.key, dialed_here,
                                     found && shared->table.has_connection(*found));
  if (opening == Opening::Refuse) {
    conn.close(code_of(CloseCode::ProtocolBroken));
    answer.failed(conn);
    co_return;
  }
  const SeatId peer = *found;
  const auto fp = peer.fingerprint();
  if (opening == Opening::LostRace) {
    debug("a dial of " + fp + " finished after another connection came up; closed");
    conn.close(code_of(CloseCode::TakenOver));
    answer.up();
    co_return;
  }
  const std::uint64_t serial = shared->table.take_serial();
  const auto addr = unmapped(conn.remote());
  const std::string who = dialed_here ? "this computer dialed" : "it dialed";

  // The connection's own scope: its stream tasks and its health check end with the session.
  struct ConnectionTasks {
    std::shared_ptr<TaskScope> scope;
    ~ConnectionTasks() { scope->close(); }
  } tasks{shared->tasks()->child()};

  // Queues, Hello, the send, accept and receive tasks.
  auto queues = make_out_queues();
  auto start = StartSignal::make();
  // Receive tasks still waiting for the start end with the session unless it was given.
  struct DropStart {
    std::shared_ptr<StartSignal> s;
    ~DropStart() { s->drop(); }
  } drop_start{start};
  auto control =
      start_streams(*tasks.scope, conn, kr_core::msg::ControlMessage(own_hello(shared->own)),
                    std::move(queues.receivers), std::shared_ptr<EventGate>(shared, &shared->table),
                    start, peer, serial);

  // The other computer's Hello.
  std::unique_ptr<FrameReader> reader;
  auto first = co_await first_frame(control, Clock::now() + shared->limits.hello, reader);
  auto word = judge_first_frame(first);
  if (word.kind == FirstWord::Kind::Silent) {
    if (auto why = conn.close_reason()) {
      debug("the connection to " + fp + " ended before Hello: " + describe_connection_error(*why));
    } else {
      debug(fp + " said no Hello in time; its connection is closed");
      conn.close(code_of(CloseCode::NoHello));
    }
    answer.failed(conn);
    co_return;
  }
  if (word.kind == FirstWord::Kind::NotHello) {
    warn(fp + " did not begin with a valid Hello; its connection is closed");
    conn.close(code_of(CloseCode::ProtocolBroken));
    answer.failed(conn);
    co_return;
  }

  // The versions, then the roster.
  const bool paired = shared->roster->find(peer);
  auto verdict = judge_hello(std::move(*word.hello), fp, paired);
  const std::string name = verdict.hello.seat_name;
  if (verdict.kind == HelloVerdict::Kind::OtherVersion) {
    shared->emit_notice(LinkNotice{verdict.refusal, "link_version", {{"seat", name}}});
    kr_core::msg::Refusal refusal;
    refusal.detail = verdict.refusal;
    (void)queues.senders.control.try_send(kr_core::msg::ControlMessage(std::move(refusal)));
    {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer(ex);
      timer.expires_after(shared->limits.version_refusal);
      co_await (conn.closed() ||
                timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    }
    conn.close(code_of(CloseCode::OtherVersion));
    answer.failed(conn);
    co_return;
  }
  if (verdict.kind == HelloVerdict::Kind::NotPaired) {
    info(fp + " is no longer paired here; its connection is closed");
    conn.close(code_of(CloseCode::NotPaired));
    answer.failed(conn);
    co_return;
  }

  // Registration.
  Tiebreak tiebreak{};
  if (!conn.export_keying_material(kTiebreakLabel, tiebreak)) tiebreak.fill(0);
  ConnectionEntry entry{Clock::now(), addr, conn, queues.senders, serial, tiebreak, dialed_here};
  const auto connected_at = entry.connected_at;
  if (!shared->register_connection(peer, std::move(entry), verdict.hello)) {
    if (shared->table.has_connection(peer)) {
      answer.up();
    } else {
      answer.failed(conn);
    }
    co_return;
  }

  // Running.
  const auto route = route_of(*shared, conn);
  info(fmt::format("connected to {} ({}) at {}, sending {}; {}", name, fp, endpoint_text(addr),
                   route::describe(route), who));
  diagnose(*shared, name, conn, route, false);
  auto heard = std::make_shared<LastHeard>(conn.stats().packets_received);
  tasks.scope->spawn("health", health::run(name, shared, conn, heard));
  answer.up();
  start->open();
  auto bucket = TokenBucket::full(kControlBurst, kControlRate, Clock::now());

  // The control stream.
  std::optional<std::pair<std::string, LastEnd>> ended;
  for (;;) {
    auto outcome = co_await reader->next();
    // The connection's state matters only when the stream failed.
    const bool closed =
        std::holds_alternative<StreamError>(outcome) && conn.close_reason().has_value();
    auto step = judge_control_frame(outcome, closed);
    if (step.kind == ControlStep::Kind::Gone) break;
    if (step.kind == ControlStep::Kind::Broken) {
      if (step.unreadable)
        warn(fp + " sent a control stream that cannot be read (" + *step.unreadable + ")");
      ended.emplace(std::move(step.reason), LastEnd::Closed);
      conn.close(code_of(CloseCode::ProtocolBroken));
      break;
    }
    auto wait = bucket.take(Clock::now());
    if (wait.count() > 0) co_await sleep_until(Clock::now() + wait);
    auto action = judge_control_message(std::get<std::vector<std::uint8_t>>(outcome));
    switch (action.kind) {
      case ControlAction::Kind::Deliver:
        // False when taken over or removed: what it sends no longer reaches the engine.
        (void)shared->table.emit_if_current(peer, serial,
                                            event::Message{peer, std::move(*action.message)});
        break;
      case ControlAction::Kind::HelloAgain:
        debug(fp + " said Hello again; ignored");
        break;
      case ControlAction::Kind::Unsupported:
        (void)queues.senders.control.try_send(std::move(*action.reply));
        break;
      case ControlAction::Kind::Skip:
        debug("a control message from " + fp + " was skipped: " + action.cause);
        break;
    }
  }

  // The end.
  if (!ended) ended.emplace(end_reason(co_await conn.closed(), shared->idle));
  auto stats = conn.stats();
  auto quiet = heard->update(stats.packets_received);
  const auto lifetime =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - connected_at);
  auto summary = fmt::format(
      "it lasted {} s and last heard from the peer about {} s before the end; {}",
      std::max<std::int64_t>(0, lifetime.count()),
      std::chrono::duration_cast<std::chrono::seconds>(quiet).count(), stats_text(stats));
  auto line = fmt::format("the connection to {} ({}) at {} ended: {}; {}; {}, sending {}", name, fp,
                          endpoint_text(addr), ended->first, summary, who, route::describe(route));
  if (ended->second == LastEnd::Silent) {
    const auto now = route_of(*shared, conn);
    if (!(now == route)) line += "; now it would send " + route::describe(now);
    info(line);
    diagnose(*shared, name, conn, now, true);
  } else {
    info(line);
  }
  shared->end_connection(peer, serial, ended->first, ended->second);
}

}  // namespace kr_link::net::session
