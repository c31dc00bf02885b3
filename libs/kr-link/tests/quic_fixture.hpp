#pragma once
// Two endpoints on loopback driven by one io_context thread, and keys for both sides.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kr_link/quic/accept.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_test/quic_pair.hpp"

namespace kr_link::quic::testing {

class TestGate : public HandshakeGate {
 public:
  bool is_paired(const PublicKey& key) const override {
    std::lock_guard l(mu_);
    return paired_.count(key) > 0;
  }
  bool pairing_window_open() const override {
    std::lock_guard l(mu_);
    return window_;
  }
  void pair(const PublicKey& k) {
    std::lock_guard l(mu_);
    paired_.insert(k);
  }
  void set_window(bool open) {
    std::lock_guard l(mu_);
    window_ = open;
  }

 private:
  mutable std::mutex mu_;
  std::set<PublicKey> paired_;
  bool window_ = false;
};

struct Side {
  std::shared_ptr<const TlsIdentity> identity;
  std::shared_ptr<TestGate> gate = std::make_shared<TestGate>();
  TlsContext ctx() const { return {identity, gate}; }
  PublicKey key() const { return identity->public_key(); }

  static Side make() {
    Seed seed;
    randombytes_buf(seed.data(), seed.size());
    Side s;
    auto id = TlsIdentity::load(seed);
    EXPECT_TRUE(id.ok());
    s.identity = *id;
    return s;
  }
};

using kr_test::run_awaitable;

// Takes every attempt the way the link does (Retry first), without admission limits.
class OpenGate : public AcceptGate {
 public:
  bool shutting_down() const override { return false; }
  bool admit_handshake(const AdmissionKey&) override { return true; }
  void release_handshake(const AdmissionKey&) override {}
  bool admit_pairing(const AdmissionKey&) override { return true; }
  void release_pairing(const AdmissionKey&) override {}
};

// One io_context on its own thread; tests hand it coroutines and wait for them, bounded.
class Loop {
 public:
  // Stops the loop and waits for its thread; what is left in it is dropped with the loop.
  void stop() { loop_.stop(); }
  asio::any_io_executor ex() { return loop_.io.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return run_awaitable(loop_.io.get_executor(), std::move(a), limit);
  }
  // Runs `f` on the loop and waits for its result.
  template <class F>
  auto call(F&& f) {
    return loop_.call(std::forward<F>(f));
  }

 private:
  kr_test::IoThread loop_;
};

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// An endpoint on `loop`; with `apart`, the connections whose settings ask it are served there.
inline std::shared_ptr<Endpoint> open_endpoint(Loop& loop, const asio::ip::address& at,
                                               Loop* apart = nullptr) {
  EndpointOptions o;
  o.bind = at;
  o.port = 0;
  if (apart) o.apart = apart->ex();
  auto ep = Endpoint::open(loop.ex(), o);
  EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error().text);
  return *ep;
}

// What `a` dials `b`'s seat with and what `b` takes the attempt with; the test asserts ok()
// before it uses them.
struct SeatConfigs {
  kr_core::Result<ServerConfig, std::string> server;
  kr_core::Result<ClientConfig, std::string> client;
  bool ok() const { return server.ok() && client.ok(); }
};

// Two sides that know each other's key, each with an endpoint on `at`: `a` dials, `b` listens.
// The endpoints close (code 0) when the sides go, unless the test closed them already.
struct PairedSides {
  Side a = Side::make();
  Side b = Side::make();
  std::shared_ptr<Endpoint> ea, eb;

  PairedSides(Loop& loop, const asio::ip::address& at)
      : ea(open_endpoint(loop, at)), eb(open_endpoint(loop, at)), loop_(&loop) {
    a.gate->pair(b.key());
    b.gate->pair(a.key());
  }
  PairedSides(const PairedSides&) = delete;
  PairedSides& operator=(const PairedSides&) = delete;
  ~PairedSides() {
    loop_->call([this] {
      ea->close(0);
      eb->close(0);
    });
  }

  // New configurations for one dial, both with the settings `ts`, as the link makes one per
  // dial. A test that goes through a relay dials the relay's address with `client`.
  SeatConfigs configs(const TransportSettings& ts) const {
    return {server_config(b.ctx(), ts), client_config(a.ctx(), DialTarget::seat(b.key()), ts)};
  }

 private:
  Loop* loop_;
};

// Listens the simple way: every attempt must first prove its address with a Retry, then it is
// accepted; the connection is handed out when its handshake ended (either way).
inline asio::awaitable<std::optional<Connection>> accept_one(std::shared_ptr<Endpoint> ep,
                                                             ServerConfig cfg) {
  for (;;) {
    auto in = co_await ep->accept();
    if (!in) co_return std::nullopt;
    if (in->may_retry()) {
      in->retry();
      continue;
    }
    if (!in->validated()) {
      in->refuse();
      continue;
    }
    auto c = in->accept(cfg);
    if (!c) co_return std::nullopt;
    (void)co_await c->handshake();
    co_return *c;
  }
}

}  // namespace kr_link::quic::testing
