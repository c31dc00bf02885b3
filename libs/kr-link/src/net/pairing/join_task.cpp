#include "kr_link/net/pairing/join_task.hpp"

#include "net/pairing/pair_stream.hpp"

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_sys/name_lookup.hpp"

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

// See pairing_run.cpp: g++ 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kr_link::net::pairing {
namespace {

using pair::PairError;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kResolveLimit{5};

struct Target {
  std::vector<asio::ip::udp::endpoint> addresses;
  std::string text;
};

asio::awaitable<void> sleep_ms(std::uint64_t ms) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::chrono::milliseconds(ms));
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The typed host's addresses: an IP literal directly, a name through the system resolver on
// the link's blocking executor, given up after 5 s.
asio::awaitable<std::vector<asio::ip::udp::endpoint>> resolve(BlockingCalls& calls,
                                                              const HostPort& hp) {
  std::error_code ec;
  const auto literal = asio::ip::make_address(hp.host, ec);
  if (!ec) co_return std::vector<asio::ip::udp::endpoint>{{literal, hp.port}};
  std::function<std::vector<asio::ip::udp::endpoint>()> lookup = [host = hp.host, port = hp.port] {
    std::vector<asio::ip::udp::endpoint> out;
    if (auto found = kr_sys::resolve_host(host, port)) {
      for (const auto& a : *found) out.push_back(to_endpoint(a));
    }
    return out;
  };
  auto found = co_await calls.call(std::move(lookup), Clock::now() + kResolveLimit);
  if (!found) co_return std::vector<asio::ip::udp::endpoint>{};
  co_return std::move(*found);
}

asio::awaitable<kr_core::Result<Target, PairError>> find_target(JoinHost& host,
                                                                const std::optional<HostPort>& hp) {
  if (hp) {
    auto addresses = co_await resolve(host.blocking(), *hp);
    if (addresses.empty()) co_return kr_core::Err{PairError(PairError::Unresolved{hp->text})};
    co_return Target{std::move(addresses), hp->text};
  }
  if (!host.mdns_on()) co_return kr_core::Err{PairError(PairError::NotFound{})};
  const auto start = Clock::now();
  for (;;) {
    const auto found = host.found_services().pairing_windows();
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    switch (decide_window_search(found.size(), elapsed)) {
      case WindowSearch::LookAgain:
        co_await sleep_ms(kSearchPollMs);
        continue;
      case WindowSearch::NotFound:
        co_return kr_core::Err{PairError(PairError::NotFound{})};
      case WindowSearch::ManyWindows:
        co_return kr_core::Err{PairError(PairError::ManyWindows{})};
      case WindowSearch::DialIt:
        co_return Target{found[0].addrs, endpoint_text(found[0].addrs.front())};
    }
  }
}

PairError dial_error(const PairDialFailure& f, const std::string& target) {
  switch (f.kind) {
    case PairDialFailure::Kind::NothingAnswered:
      return PairError::Unreachable{target};
    case PairDialFailure::Kind::NoWindow:
      return PairError::NoWindow{target};
    case PairDialFailure::Kind::Notice:
      return PairError::Notice{f.notice};
    case PairDialFailure::Kind::Other:
      break;
  }
  return PairError::DialFailed{target, f.text};
}

// Clears the joining flag however the task ends, a task dropped half-way included.
struct JoiningFlag {
  std::shared_ptr<JoinHost> host;
  ~JoiningFlag() { host->joining().store(false); }
};

}  // namespace

WindowSearch decide_window_search(std::size_t found, std::uint64_t whole_seconds_elapsed) {
  if (found == 0) {
    return whole_seconds_elapsed <= 4 ? WindowSearch::LookAgain : WindowSearch::NotFound;
  }
  if (whole_seconds_elapsed <= 1) return WindowSearch::LookAgain;
  return found > 1 ? WindowSearch::ManyWindows : WindowSearch::DialIt;
}

kr_core::Status<JoinRefusal> join_pairing(const std::shared_ptr<JoinHost>& host, TaskScope& tasks,
                                          pair::PairCode code,
                                          const std::optional<std::string>& address) {
  using Kind = JoinRefusal::Kind;
  if (host->shutting_down()) return kr_core::Err{JoinRefusal{Kind::ShuttingDown, {}}};
  std::optional<HostPort> hp;
  if (address) {
    auto parsed = HostPort::parse(*address);
    if (!parsed.ok()) return kr_core::Err{JoinRefusal{Kind::NotAnAddress, parsed.error().text}};
    hp = std::move(*parsed);
  }
  if (host->joining().exchange(true)) return kr_core::Err{JoinRefusal{Kind::PairingUnderWay, {}}};
  if (!tasks.spawn("joining a pairing", join_task(host, code, std::move(hp)))) {
    host->joining().store(false);
    return kr_core::Err{JoinRefusal{Kind::ShuttingDown, {}}};
  }
  return kr_core::kOk;
}

asio::awaitable<void> join_task(std::shared_ptr<JoinHost> host, pair::PairCode code,
                                std::optional<HostPort> address, PairingLimits limits) {
  JoiningFlag flag{host};
  asio::ip::udp::endpoint remote;
  auto attempt = [&]() -> asio::awaitable<JoinOutcome> {
    auto target = co_await find_target(*host, address);
    if (!target.ok()) co_return kr_core::Err{std::move(target).error()};
    auto conn = co_await host->dial_pair(target->addresses);
    if (!conn.ok()) co_return kr_core::Err{dial_error(conn.error(), target->text)};
    remote = unmapped(conn->remote());
    JoinExchange::Setup setup{code,         host->seat_key(), host->seat_name(), host->platform(),
                              target->text, std::nullopt,     std::nullopt};
    co_return co_await join(*conn, std::move(setup), limits);
  };
  const JoinOutcome outcome = co_await attempt();
  host->joining().store(false);
  carry_out(join_report(outcome), *host, remote);
}

}  // namespace kr_link::net::pairing
