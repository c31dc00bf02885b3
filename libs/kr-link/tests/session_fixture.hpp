#pragma once
// Two connected endpoints on loopback with the session's streams started on both ends, and a
// sink that records what arrives.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "kr_link/link_event.hpp"
#include "kr_link/net/connection_entry.hpp"
#include "kr_link/net/session/session_streams.hpp"
#include "kr_link/net/session/start_signal.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic::testing {

// The link's fixtures drive the link's types over the transport's.
using namespace kr_link::net;

// Records each event with the instant it came; tests wait on it with a deadline.
class RecordingSink : public session::EventGate {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  struct Log {
    std::vector<std::pair<KeyRecord, Instant>> keys;
    std::vector<std::pair<ClipboardItem, Instant>> clips;
    std::vector<kr_core::msg::AudioFrame> audio;
    std::vector<std::pair<std::uint64_t, Instant>> images_started;
    std::vector<std::pair<ClipboardImage, Instant>> images;
    std::vector<std::pair<InputDatagram, Instant>> datagrams;
    std::vector<kr_core::id::SeatId> peers;  // the peer of every event, in order
  };

  bool emit_if_current(const kr_core::id::SeatId& peer, std::uint64_t serial,
                       LinkEvent event) override {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard l(mu_);
      if (!current_ || serial != serial_) return false;
      log_.peers.push_back(peer);
      std::visit(
          [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Key>) {
              log_.keys.emplace_back(e.record, now);
            } else if constexpr (std::is_same_v<E, event::Clipboard>) {
              log_.clips.emplace_back(ClipboardItem{e.stamp, std::move(e.text)}, now);
            } else if constexpr (std::is_same_v<E, event::Audio>) {
              log_.audio.push_back(std::move(e.frame));
            } else if constexpr (std::is_same_v<E, event::ImageStarted>) {
              log_.images_started.emplace_back(e.id, now);
            } else if constexpr (std::is_same_v<E, event::Image>) {
              log_.images.emplace_back(std::move(e.image), now);
            } else if constexpr (std::is_same_v<E, event::Datagram>) {
              log_.datagrams.emplace_back(e.datagram, e.received_at);
            } else {
              ADD_FAILURE() << "a receive task sent an event of kind " << event.index();
            }
          },
          event);
    }
    cv_.notify_all();
    return true;
  }

  // Waits (bounded) until `done` holds for the log; answers whether it did.
  bool wait_for(const std::function<bool(const Log&)>& done,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return done(log_); });
  }
  Log copy() {
    std::lock_guard l(mu_);
    return log_;
  }
  // From now on every delivery answers false, as for a connection that was replaced.
  void retire() {
    std::lock_guard l(mu_);
    current_ = false;
  }
  static constexpr std::uint64_t serial_ = 7;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Log log_;
  bool current_ = true;
};

// Two paired sides on one address family; `a` dials `b`.
class LinkedPair {
 public:
  Loop loop;
  PairedSides sides;
  Connection ca, cb;

  explicit LinkedPair(const char* address) : sides(loop, asio::ip::make_address(address)) {
    auto configs = sides.configs(link_transport(std::chrono::seconds(15)));
    EXPECT_TRUE(configs.ok());
    auto c =
        loop.call([&] { return sides.ea->connect(sides.eb->local_endpoint(), *configs.client); });
    EXPECT_TRUE(c.ok());
    ca = *c;
    auto server = loop.run(accept_one(sides.eb, *configs.server));
    EXPECT_TRUE(server);
    cb = *server;
    EXPECT_TRUE(loop.run(ca.handshake()).ok());
  }
  kr_core::id::SeatId seat_a() const { return kr_core::id::SeatId(sides.a.key()); }
  kr_core::id::SeatId seat_b() const { return kr_core::id::SeatId(sides.b.key()); }
};

// One end's session streams with its queues and its sink.
struct SessionEnd {
  OutSenders queues;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<session::StartSignal> start = session::StartSignal::make();
  std::optional<kr_rt::OnceReceiver<RecvStream>> control;
  std::shared_ptr<TaskScope> tasks;

  static SessionEnd begin(Loop& loop, Connection conn, kr_core::id::SeatId self,
                          kr_core::id::SeatId peer) {
    auto [senders, receivers] = make_out_queues();
    SessionEnd e{std::move(senders), std::make_shared<RecordingSink>(),
                 session::StartSignal::make(), std::nullopt, TaskScope::make(loop.ex())};
    kr_core::msg::Hello hello;
    hello.seat_name = "seat-" + self.fingerprint().substr(0, 4);
    e.control.emplace(session::start_streams(
        *e.tasks, std::move(conn), kr_core::msg::ControlMessage(std::move(hello)),
        std::move(receivers), e.sink, e.start, peer, RecordingSink::serial_));
    return e;
  }
};

// Loop::run takes a value: a pause that gives one.
inline asio::awaitable<int> pause(std::chrono::milliseconds d) {
  co_await sleep_for(d);
  co_return 0;
}

}  // namespace kr_link::quic::testing
