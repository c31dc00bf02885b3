#include "kr_link/net/pairing/pairing_run.hpp"

#include "kr_link/quic/address.hpp"
#include "net/pairing/pair_stream.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <memory>

// g++ 12 at -O1 takes asio's coroutine frame allocator, whose operator new and delete match,
// for a mismatched pair once the frames of these coroutines are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kr_link::net::pairing {
namespace {

// Closes the connection when a wait runs out of time: a pending read or write then ends, which
// is how a limit interrupts them.
class Watchdog {
 public:
  Watchdog(const asio::any_io_executor& ex, Connection conn)
      : state_(std::make_shared<State>(ex, std::move(conn))) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { disarm(); }

  void arm(std::chrono::milliseconds after) {
    state_->timer.expires_after(after);
    state_->timer.async_wait([s = state_](const std::error_code& ec) {
      if (ec) return;
      s->fired = true;
      s->conn.close(kPairingCloseCode);
    });
  }
  void disarm() { state_->timer.cancel(); }
  bool fired() const { return state_->fired; }

 private:
  struct State {
    State(const asio::any_io_executor& ex, Connection c) : timer(ex), conn(std::move(c)) {}
    asio::steady_timer timer;
    Connection conn;
    std::atomic<bool> fired{false};
  };
  std::shared_ptr<State> state_;
};

template <class Exchange>
Step feed(Exchange& ex, FrameRead read) {
  switch (read.kind) {
    case FrameRead::Kind::Frame:
      return ex.on_frame(read.frame);
    case FrameRead::Kind::Bad:
      return ex.on_bad_frame();
    case FrameRead::Kind::Failed:
      break;
  }
  return ex.on_read_failed();
}

// Carries out a step's frame work in order; false when a write failed (the rest is skipped).
// Other commands go to `host` when there is one.
asio::awaitable<bool> perform(std::vector<Command> commands, Connection& conn,
                              std::optional<Connection::BiStream>& stream, PairingHost* host,
                              const asio::ip::udp::endpoint& remote) {
  for (const auto& c : commands) {
    if (std::holds_alternative<OpenStream>(c)) {
      auto s = conn.open_bi();
      if (!s.ok()) co_return false;
      stream.emplace(std::move(*s));
    } else if (const auto* w = std::get_if<WriteFrame>(&c)) {
      if (!stream || !co_await write_frame(stream->send, w->frame)) co_return false;
    } else if (std::holds_alternative<FinishStream>(c)) {
      if (stream) (void)stream->send.finish();
    } else if (host) {
      carry_out({c}, *host, remote);
    }
  }
  co_return true;
}

}  // namespace

void carry_out(const std::vector<Command>& commands, PairingHost& host,
               const asio::ip::udp::endpoint& remote) {
  for (const auto& c : commands) {
    if (const auto* e = std::get_if<Emit>(&c)) {
      host.emit(e->event, remote);
    } else if (std::holds_alternative<Announce>(c)) {
      host.announce();
    } else if (const auto* r = std::get_if<EnsureRedial>(&c)) {
      host.ensure_redial(r->peer, r->delay_ms, r->wake);
    } else if (const auto* l = std::get_if<Log>(&c)) {
      host.log(l->level, l->text);
    }
  }
}

asio::awaitable<ListenOutcome> listen(Connection conn, ListenExchange::Setup setup,
                                      PairingHost& host, PairingLimits limits) {
  std::optional<Connection::BiStream> stream = co_await conn.accept_bi();
  if (!stream) co_return ListenOutcome{ListenOutcome::Kind::Ended, std::nullopt};
  setup.exported = exported_secret(conn);
  const auto remote = unmapped(conn.remote());
  ListenExchange ex(std::move(setup));
  PairFrameReader reader(stream->recv);
  Watchdog dog(co_await asio::this_coro::executor, conn);

  Step step{{}, Next::ReadFrame};
  for (;;) {
    if (!co_await perform(std::move(step.commands), conn, stream, &host, remote)) {
      step = ex.on_write_failed();
      continue;
    }
    switch (step.next) {
      case Next::ReadFrame: {
        dog.arm(limits.read);
        FrameRead read = co_await reader.read();
        dog.disarm();
        step = feed(ex, std::move(read));
        break;
      }
      case Next::AwaitPeerClose:
        dog.arm(limits.close_wait);
        (void)co_await conn.closed();
        dog.disarm();
        step = ex.on_peer_closed();
        break;
      case Next::Done:
        co_return *ex.outcome();
    }
  }
}

asio::awaitable<JoinOutcome> join(Connection conn, JoinExchange::Setup setup,
                                  PairingLimits limits) {
  if (const auto key = conn.peer_key()) {
    setup.listener = kr_core::id::SeatId(*key);
  } else {
    setup.listener.reset();
  }
  setup.exported = exported_secret(conn);
  const auto remote = unmapped(conn.remote());
  JoinExchange ex(std::move(setup));
  const auto executor = co_await asio::this_coro::executor;
  Watchdog overall(executor, conn);
  Watchdog dog(executor, conn);
  overall.arm(limits.exchange);

  std::optional<Connection::BiStream> stream;
  std::optional<PairFrameReader> reader;
  Step step = ex.begin();
  for (;;) {
    const bool written = co_await perform(std::move(step.commands), conn, stream, nullptr, remote);
    if (stream && !reader) reader.emplace(stream->recv);
    if (overall.fired()) {
      step = ex.on_deadline();
    } else if (!written) {
      step = ex.on_write_failed();
    }
    if (step.next == Next::Done) break;
    dog.arm(limits.read);
    FrameRead read = co_await reader->read();
    dog.disarm();
    step = overall.fired() ? ex.on_deadline() : feed(ex, std::move(read));
  }
  overall.disarm();
  conn.close(kPairingCloseCode);
  co_return *ex.outcome();
}

}  // namespace kr_link::net::pairing
