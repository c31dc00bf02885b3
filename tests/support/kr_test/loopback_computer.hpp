#pragma once

// A computer on 127.0.0.1 for tests and benchmarks over real links: its identity, its roster
// and its QuicLink.

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "kr_link/net/quic_link.hpp"
#include "kr_link/quic/identity.hpp"
#include "link/shared_roster_view.hpp"

namespace korvaned::engine::testing {

using namespace std::chrono_literals;

inline constexpr auto kLimit = 30s;  // generous: sanitizers on a busy machine

struct LoopbackComputer {
  using SeatId = kr_core::id::SeatId;
  explicit LoopbackComputer(std::string name) : name(std::move(name)) {
    randombytes_buf(seed.data(), seed.size());
    key = SeatId(kr_link::quic::public_key_of(seed));
  }
  void pair_with(const LoopbackComputer& other, std::optional<std::uint16_t> port,
                 kr_core::Platform platform = kr_core::Platform::Linux) {
    kr_store::PeerRecord r{other.key,
                           *kr_core::id::SeatName::parse(other.name),
                           platform,
                           kr_store::Grants{},
                           std::nullopt,
                           std::nullopt,
                           0};
    if (port) r.manual_addr = "127.0.0.1:" + std::to_string(*port);
    std::unique_lock lock(roster->lock);
    roster->roster.peers.push_back(std::move(r));
  }
  bool start(const asio::any_io_executor& ex) {
    kr_link::net::LinkOptions o{*kr_core::id::SeatName::parse(name),
                                "0.9.0",
                                std::make_shared<korvaned::link::SharedRosterView>(roster),
                                seed,
                                key,
                                std::nullopt,
                                0,
                                kr_core::Platform::Linux,
                                std::nullopt};
    kr_link::net::LinkNetOptions n;
    n.mdns = false;
    n.bind = asio::ip::make_address("127.0.0.1");
    auto started = kr_link::net::start(ex, std::move(o), n);
    if (!started) {
      start_error = started.error().message();
      return false;
    }
    link = started->link;
    events.emplace(std::move(started->events));
    return true;
  }
  bool connected_to(const SeatId& other) const {
    auto c = link->connected();
    return std::find(c.begin(), c.end(), other) != c.end();
  }
  // The next event of kind E, others skipped.
  template <class E>
  std::optional<E> next() {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      auto r = events->recv_until(until);
      if (!r) return std::nullopt;
      if (auto* e = std::get_if<E>(&*r)) return std::move(*e);
    }
  }
  // The next control message of kind T.
  template <class T>
  std::optional<T> next_message() {
    for (;;) {
      auto m = next<kr_link::event::Message>();
      if (!m) return std::nullopt;
      if (const T* t = m->message.as<T>()) return *t;
    }
  }

  std::string name;
  kr_link::quic::Seed seed{};
  SeatId key;
  std::shared_ptr<kr_store::SharedRoster> roster = std::make_shared<kr_store::SharedRoster>();
  std::shared_ptr<kr_link::net::QuicLink> link;
  std::string start_error;
  std::optional<kr_link::LinkEventReceiver> events;
};

}  // namespace korvaned::engine::testing
