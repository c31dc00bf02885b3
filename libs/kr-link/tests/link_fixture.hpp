#pragma once
// Whole links on loopback: a roster the test fills, links started on one thread pool, and
// waits for their events with generous limits.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "kr_link/net/quic_link.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic::testing {

// The link's fixtures drive the link's types over the transport's.
using namespace kr_link::net;

using kr_core::id::SeatId;

class TestRoster final : public RosterView {
 public:
  void pair(const SeatId& k, std::vector<asio::ip::udp::endpoint> addrs = {}) {
    std::unique_lock l(mu_);
    peers_[k] = std::move(addrs);
  }
  void unpair(const SeatId& k) {
    std::unique_lock l(mu_);
    peers_.erase(k);
  }
  bool find(const SeatId& k) const override {
    std::shared_lock l(mu_);
    return peers_.count(k) > 0;
  }
  std::optional<bool> try_find(const SeatId& k) const override {
    std::shared_lock l(mu_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return peers_.count(k) > 0;
  }
  std::vector<asio::ip::udp::endpoint> dial_addresses(const SeatId& k) const override {
    std::shared_lock l(mu_);
    auto it = peers_.find(k);
    return it == peers_.end() ? std::vector<asio::ip::udp::endpoint>{} : it->second;
  }
  std::vector<SeatId> ids() const override {
    std::shared_lock l(mu_);
    std::vector<SeatId> out;
    for (auto& [k, v] : peers_) out.push_back(k);
    return out;
  }
  // Holds the roster's lock, as a writer of the roster would.
  std::unique_lock<std::shared_mutex> hold() const { return std::unique_lock(mu_); }

 private:
  mutable std::shared_mutex mu_;
  std::map<SeatId, std::vector<asio::ip::udp::endpoint>> peers_;
};

inline Seed random_seed() {
  Seed s;
  randombytes_buf(s.data(), s.size());
  return s;
}

// One computer: its key, its roster, its running link and the engine's end of its events.
struct Computer {
  explicit Computer(std::string n) : name(std::move(n)) {}
  std::string name;
  Seed seed = random_seed();
  SeatId key{public_key_of(seed)};
  std::shared_ptr<TestRoster> roster = std::make_shared<TestRoster>();
  std::shared_ptr<QuicLink> link;
  std::optional<LinkEventReceiver> events;

  // With a port given, waits up to 10 s for a link that just shut down there to let it go:
  // its socket closes once its receive loop sees the shut-down.
  bool start(const asio::any_io_executor& ex, const asio::ip::address& at,
             SessionLimits limits = {}, std::uint16_t port = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const LinkOptions o = options(port);
    LinkNetOptions n;
    n.mdns = false;
    n.bind = at;
    auto r = start_link(ex, o, n, limits);
    while (!r && port != 0 && r.error().kind == LinkError::Kind::PortInUse &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      r = start_link(ex, o, n, limits);
    }
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return false;
    }
    link = r->link;
    events.emplace(std::move(r->events));
    return true;
  }
  // This computer's link options; `port` 0 takes any free one.
  LinkOptions options(std::uint16_t port = 0) const {
    return LinkOptions{kr_core::id::SeatName::from_host(name),
                       "0.9.0",
                       roster,
                       seed,
                       key,
                       std::nullopt,
                       port,
                       kr_core::Platform::Linux,
                       std::nullopt};
  }
  static kr_core::Result<StartedLink, LinkError> start_link(const asio::any_io_executor& ex,
                                                            LinkOptions o, LinkNetOptions n,
                                                            SessionLimits l) {
    return kr_link::net::start(ex, std::move(o), n, l);
  }
  asio::ip::udp::endpoint addr() const { return *link->listen_addr(); }

  // The next event of kind E to arrive from now; every event received, that one last, is kept
  // in `seen`.
  template <class E>
  std::optional<E> next(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = events->recv_until(until);
      if (!r) return std::nullopt;
      seen.push_back(std::move(*r));
      if (auto* e = std::get_if<E>(&seen.back())) return *e;
    }
  }
  // The oldest event of kind E, whether it is among those kept in `seen` already or comes now;
  // it is taken out of `seen` either way.
  template <class E>
  std::optional<E> take(std::chrono::seconds limit = std::chrono::seconds(20)) {
    for (auto it = seen.begin(); it != seen.end(); ++it) {
      if (auto* e = std::get_if<E>(&*it)) {
        E v = std::move(*e);
        seen.erase(it);
        return v;
      }
    }
    auto e = next<E>(limit);
    if (e) seen.pop_back();
    return e;
  }
  std::vector<LinkEvent> seen;
};

// Pairs `a` and `b` (only `a` knows where `b` is), starts both on `ex` and waits for each Up.
inline void connect_pair(const asio::any_io_executor& ex, const asio::ip::address& at, Computer& a,
                         Computer& b, SessionLimits limits = {}) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(ex, at, limits));
  a.roster->pair(b.key, {b.addr()});
  ASSERT_TRUE(a.start(ex, at, limits));
  ASSERT_TRUE(a.next<event::Up>());
  ASSERT_TRUE(b.next<event::Up>());
}

template <class T>
T run_on(asio::thread_pool& pool, asio::awaitable<T> a,
         std::chrono::seconds limit = std::chrono::seconds(20)) {
  // A strand, so a test's own race of two awaits runs its branches one at a time.
  return run_awaitable(asio::make_strand(pool), std::move(a), limit);
}

}  // namespace kr_link::quic::testing
