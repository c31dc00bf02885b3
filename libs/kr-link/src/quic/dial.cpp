#include "kr_link/quic/dial.hpp"

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <mutex>

#include "kr_link/quic/address.hpp"
#include "kr_rt/signal.hpp"

namespace kr_link::quic {
std::string DialError::message() const {
  switch (kind) {
    case Kind::NothingAnswered:
      return "nothing answered";
    case Kind::NoPairingWindow:
      return "it has no pairing window open";
    case Kind::UnknownKey:
      return "it does not know this computer's key";
    case Kind::WrongComputer:
      return "the computer there is not the one dialed";
    case Kind::Busy:
      return "it is busy and refused the connection";
    case Kind::Notice:
      return notice.sentence;
    case Kind::Failed:
      return sentence;
  }
  return sentence;
}

DialError dial_error_of(const CloseReason& why) {
  constexpr std::uint64_t kUnknownCa = kTransportTlsAlertBase + 48;
  constexpr std::uint64_t kAccessDenied = kTransportTlsAlertBase + 49;
  switch (why.kind) {
    case CloseReason::Kind::PeerTransport:
      if (why.code == kTransportConnectionRefused) return DialError::of(DialError::Kind::Busy);
      if (why.code == kUnknownCa) return DialError::of(DialError::Kind::UnknownKey);
      if (why.code == kAccessDenied) return DialError::of(DialError::Kind::NoPairingWindow);
      break;
    case CloseReason::Kind::LocalTransport:
      if (why.code == kUnknownCa) return DialError::of(DialError::Kind::WrongComputer);
      break;
    case CloseReason::Kind::TimedOut:
      return DialError::of(DialError::Kind::NothingAnswered);
    default:
      break;
  }
  return DialError::failed(describe_connection_error(why));
}

asio::awaitable<kr_core::Result<Connection, DialError>> dial_address(
    std::chrono::steady_clock::duration delay, asio::ip::udp::endpoint address,
    std::shared_ptr<Endpoint> endpoint, ClientConfig cfg, std::function<bool(Connection)> started) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  if (delay.count() > 0) {
    asio::steady_timer t(ex);
    t.expires_after(delay);
    co_await t.async_wait(asio::use_awaitable);
  }
  auto conn = endpoint->connect(address, cfg);
  if (!conn) {
    co_return kr_core::Err{DialError::failed(
        fmt::format("{} cannot be dialed: {}", endpoint_text(address), conn.error()))};
  }
  if (started && !started(*conn)) {
    conn->close(0);
    co_return kr_core::Err{DialError::failed("no address to dial")};
  }
  asio::steady_timer limit(ex);
  limit.expires_after(kDialHandshakeLimit);
  auto r = co_await (conn->handshake() ||
                     limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) {
    conn->close(0);
    co_return kr_core::Err{DialError::of(DialError::Kind::NothingAnswered)};
  }
  auto& up = std::get<0>(r);
  if (!up.ok()) co_return kr_core::Err{dial_error_of(up.error())};
  co_return *conn;
}

namespace {

// What the address tasks of one attempt share with the collector.
struct Race {
  std::mutex mu;  // the address tasks and the collector may run on different threads
  std::size_t finished = 0;
  bool won = false;
  std::optional<Connection> winner;
  std::optional<DialError> kept;
  std::vector<Connection> in_flight;
  kr_rt::Signal done;
};

// One address task of a race.
asio::awaitable<void> run_address(std::shared_ptr<Race> race,
                                  std::chrono::steady_clock::duration delay,
                                  asio::ip::udp::endpoint a, std::shared_ptr<Endpoint> ep,
                                  ClientConfig cfg) {
  // Counted finished however the task ends, a cancelled wait included, so the collector
  // never waits for an address task that is gone.
  struct Finished {
    std::shared_ptr<Race> race;
    bool counted = false;
    ~Finished() {
      if (counted) return;
      std::lock_guard l(race->mu);
      ++race->finished;
      race->done.notify();
    }
  } finished{race};
  if (delay.count() > 0) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(delay);
    co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  {
    std::lock_guard l(race->mu);
    if (race->won) co_return;  // a delayed address whose attempt was already won sends nothing
  }
  // Once another address won, this one's connection is abandoned at once.
  auto started = [race](Connection c) {
    std::lock_guard l(race->mu);
    if (race->won) return false;
    race->in_flight.push_back(c);
    return true;
  };
  auto r = co_await dial_address(std::chrono::steady_clock::duration::zero(), a, ep, cfg, started);
  finished.counted = true;
  std::lock_guard l(race->mu);
  ++race->finished;
  if (r.ok()) {
    if (race->won) {
      r->close(0);  // a later handshake of an attempt already won
    } else {
      race->won = true;
      race->winner = *r;
      for (auto& c : race->in_flight)
        if (!(c == *r)) c.close(0);
    }
  } else if (!race->kept || r.error().kind != DialError::Kind::NothingAnswered) {
    race->kept = r.error();
  }
  race->done.notify();
}

}  // namespace

asio::awaitable<kr_core::Result<Connection, DialError>> dial_once(DialRequest request) {
  auto cfg = client_config(request.tls, request.target, request.transport);
  if (!cfg) {
    co_return kr_core::Err{
        DialError::failed(fmt::format("the dialer's TLS could not be set up: {}", cfg.error()))};
  }
  if (request.addresses.empty()) co_return kr_core::Err{DialError::failed("no address to dial")};
  auto tunnel = [&](const asio::ip::udp::endpoint& a) {
    return request.is_tunnel && request.is_tunnel(unmapped(a.address()));
  };
  bool direct = false;
  for (auto& a : request.addresses) direct = direct || !tunnel(a);

  auto race = std::make_shared<Race>();
  for (auto& a : request.addresses) {
    auto delay = tunnel(a) && direct ? std::chrono::steady_clock::duration(kTunnelHandicap)
                                     : std::chrono::steady_clock::duration::zero();
    if (!request.endpoint->tasks()->spawn("dial",
                                          run_address(race, delay, a, request.endpoint, *cfg))) {
      std::lock_guard l(race->mu);
      ++race->finished;
      if (!race->kept) race->kept = DialError::failed("the endpoint is closed");
    }
  }
  for (;;) {
    {
      std::lock_guard l(race->mu);
      if (race->winner) co_return *race->winner;
      if (race->finished == request.addresses.size()) break;
    }
    co_await race->done.async_wait_held();
  }
  std::lock_guard l(race->mu);
  if (!race->kept) co_return kr_core::Err{DialError::failed("no address to dial")};
  auto err = *race->kept;
  if (err.kind == DialError::Kind::WrongComputer && !err.presented)
    err.presented = cfg->presented->get();
  co_return kr_core::Err{err};
}

}  // namespace kr_link::quic
