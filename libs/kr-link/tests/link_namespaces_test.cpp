// Whole links on two computers of their own: two network namespaces joined by a veth pair, one
// link in each, bound to every address as the background program binds it. Each link's runtime
// threads are made inside its namespace, so the interface listing, the route probes and every
// socket the link opens later belong to that namespace. The tests wait for events with generous
// limits, never for a time.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/ip/v6_only.hpp>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_test/netns.hpp"
#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;
using kr_core::msg::ControlMessage;
using kr_link::testing::NetnsPair;

constexpr auto kLimit = 60s;

// The first event of kind E that `pick` accepts, in the order the events came; every event before
// it is dropped. What came before is past: the test looks only at what follows it.
template <class E, class Pick>
std::optional<E> skip_to(Computer& c, Pick pick, std::chrono::seconds limit = kLimit) {
  while (!c.seen.empty()) {
    LinkEvent first = std::move(c.seen.front());
    c.seen.erase(c.seen.begin());
    if (auto* e = std::get_if<E>(&first); e && pick(*e)) return *e;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = c.events->recv_until(until);
    if (!r) return std::nullopt;
    if (auto* e = std::get_if<E>(&*r); e && pick(*e)) return *e;
  }
}

// Sends control messages from `from` until one arrives at `to`. Right after pairing both sides
// dial at once, and what was queued on the connection that loses the tie-break is dropped with
// it; once one arrives, the two have settled on one connection.
bool message_across(Computer& from, Computer& to, std::uint64_t& epoch) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    kr_core::msg::Ready ready;
    ready.epoch = ++epoch;
    if (!from.link->send(to.key, ControlMessage(ready)).ok()) {
      // Between a replaced connection's Down and the next Up: wait for that Up.
      (void)from.take<event::Up>(10s);
      continue;
    }
    while (auto m = to.take<event::Message>(10s)) {
      if (m->peer == from.key && m->message == ControlMessage(ready)) return true;
    }
  }
  return false;
}

// One computer in namespace `side`, with the four threads its link runs on (several, as in the
// background program, so that what may finish at once on two threads does).
class NsComputer {
 public:
  NsComputer(const NetnsPair& net, int side, std::string name)
      : c(std::move(name)), net_(net), side_(side) {}
  ~NsComputer() { stop(); }
  NsComputer(const NsComputer&) = delete;
  NsComputer& operator=(const NsComputer&) = delete;

  // Starts the link on every address of the namespace; `port` 0 takes any free one. With
  // `mdns`, the link announces itself and browses for others.
  bool start(std::uint16_t port = 0, bool mdns = false) {
    c.seen.clear();
    bool ok = false;
    net_.run_in(side_, [&] {
      pool_ = std::make_unique<asio::thread_pool>(4);
      LinkNetOptions n;
      n.mdns = mdns;
      auto r = Computer::start_link(pool_->get_executor(), c.options(port), n, {});
      if (!r) {
        ADD_FAILURE() << c.name << ": " << r.error().message();
        return;
      }
      c.link = r->link;
      c.events.emplace(std::move(r->events));
      ok = true;
    });
    return ok;
  }

  // Shuts the link down and lets its tasks wind down until its UDP port is free again, then
  // ends its threads.
  void stop() {
    if (c.link) {
      const std::uint16_t was = port();
      c.link->shutdown();
      c.link.reset();
      const auto until = std::chrono::steady_clock::now() + kLimit;
      bool free = port_free(was);
      while (!free && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        free = port_free(was);
      }
      EXPECT_TRUE(free) << c.name << "'s link still holds UDP port " << was << " after shutdown";
    }
    if (pool_) {
      pool_->stop();
      pool_->join();
    }
    c.events.reset();
    pool_.reset();
  }

  std::uint16_t port() const { return c.link->listen_addr()->port(); }
  // Where the other namespace reaches this computer.
  asio::ip::udp::endpoint reach() const {
    return {asio::ip::make_address(NetnsPair::address(side_)), port()};
  }
  std::string typed() const { return NetnsPair::address(side_) + ":" + std::to_string(port()); }

  Computer c;

 private:
  // Whether a socket of this namespace can take `port` on every address.
  bool port_free(std::uint16_t port) const {
    bool free = false;
    net_.run_in(side_, [&] {
      asio::io_context io;
      asio::ip::udp::socket s(io);
      asio::error_code ec;
      s.open(asio::ip::udp::v6(), ec);
      if (!ec) s.set_option(asio::ip::v6_only(false), ec);
      if (!ec) s.bind({asio::ip::udp::v6(), port}, ec);
      free = !ec;
    });
    return free;
  }

  const NetnsPair& net_;
  int side_;
  std::unique_ptr<asio::thread_pool> pool_;
};

asio::ip::address at(int side) {
  return asio::ip::make_address(NetnsPair::address(side));
}

// Datagrams may be lost: each is sent until it came.
std::optional<event::Datagram> datagram_across(Computer& from, Computer& to,
                                               const InputDatagram& d) {
  for (int i = 0; i < 30; ++i) {
    if (!from.link->send_datagram(to.key, d).ok()) return std::nullopt;
    if (auto came = to.take<event::Datagram>(2s)) return came;
  }
  return std::nullopt;
}

// Two computers paired both ways; only a knows where b is, so a dials.
class TwoPairedLinks : public ::testing::Test {
 protected:
  void connect() {
    b.c.roster->pair(a.c.key);
    ASSERT_TRUE(b.start());
    a.c.roster->pair(b.c.key, {b.reach()});
    ASSERT_TRUE(a.start());
  }
  NetnsPair net;
  NsComputer a{net, 0, "alpha"};
  NsComputer b{net, 1, "bravo"};
};

TEST_F(TwoPairedLinks, ConnectAndTalkAcrossTheVethPair) {
  connect();

  auto up_a = a.c.take<event::Up>(kLimit);
  auto up_b = b.c.take<event::Up>(kLimit);
  ASSERT_TRUE(up_a && up_b);
  EXPECT_EQ(up_a->peer, b.c.key);
  EXPECT_EQ(up_b->peer, a.c.key);
  EXPECT_EQ(up_a->hello.seat_name, "bravo");
  EXPECT_EQ(up_b->hello.seat_name, "alpha");
  EXPECT_EQ(unmapped(up_a->addr.address()), at(1));
  EXPECT_EQ(up_a->addr.port(), b.port());
  // a dials from its one listening socket, so b sees a's own address and port.
  EXPECT_EQ(unmapped(up_b->addr.address()), at(0));
  EXPECT_EQ(up_b->addr.port(), a.port());
  EXPECT_EQ(a.c.link->connected(), std::vector<SeatId>{b.c.key});
  EXPECT_EQ(b.c.link->connected(), std::vector<SeatId>{a.c.key});

  // Control messages both ways, in order.
  for (std::uint64_t i = 1; i <= 20; ++i) {
    kr_core::msg::Prepare p;
    p.epoch = i;
    ASSERT_TRUE(a.c.link->send(b.c.key, ControlMessage(p)).ok());
  }
  kr_core::msg::Ready ready;
  ready.epoch = 99;
  ASSERT_TRUE(b.c.link->send(a.c.key, ControlMessage(ready)).ok());
  for (std::uint64_t i = 1; i <= 20; ++i) {
    auto m = b.c.take<event::Message>(kLimit);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->peer, a.c.key);
    ASSERT_TRUE(m->message.as<kr_core::msg::Prepare>());
    EXPECT_EQ(m->message.as<kr_core::msg::Prepare>()->epoch, i);
  }
  auto back = a.c.take<event::Message>(kLimit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->peer, b.c.key);
  EXPECT_EQ(back->message, ControlMessage(ready));

  // Key records both ways.
  const KeyRecord down{9, 1, 0x07, 0x04, true, 12, 777, 5};
  const KeyRecord up{10, 2, 0x07, 0x04, false, 0, 0, 1};
  ASSERT_TRUE(a.c.link->send_key(b.c.key, down).ok());
  ASSERT_TRUE(b.c.link->send_key(a.c.key, up).ok());
  auto k_b = b.c.take<event::Key>(kLimit);
  auto k_a = a.c.take<event::Key>(kLimit);
  ASSERT_TRUE(k_b && k_a);
  EXPECT_EQ(k_b->peer, a.c.key);
  EXPECT_EQ(k_b->record, down);
  EXPECT_EQ(k_a->peer, b.c.key);
  EXPECT_EQ(k_a->record, up);

  // A datagram each way.
  PointerDatagram pointer;
  pointer.x = -3;
  pointer.y = 40;
  pointer.buttons = 1;
  auto d_b = datagram_across(a.c, b.c, InputDatagram{pointer});
  ASSERT_TRUE(d_b);
  EXPECT_EQ(d_b->peer, a.c.key);
  EXPECT_EQ(d_b->datagram, InputDatagram{pointer});
  OtherDatagram other;
  other.yes_no = true;
  other.wide = 1ull << 40;
  auto d_a = datagram_across(b.c, a.c, InputDatagram{other});
  ASSERT_TRUE(d_a);
  EXPECT_EQ(d_a->peer, b.c.key);
  EXPECT_EQ(d_a->datagram, InputDatagram{other});
}

TEST(LinkAcrossNamespaces, PairingAcrossTheVethPairThenRedialAfterARestart) {
  NetnsPair net;
  NsComputer desk(net, 0, "desk");
  NsComputer laptop(net, 1, "laptop");
  ASSERT_TRUE(desk.start());
  ASSERT_TRUE(laptop.start());
  const std::string typed = desk.typed();

  // Three wrong codes close the window, and the right code then finds none.
  auto window = desk.c.link->open_pairing_window();
  ASSERT_TRUE(window.ok());
  const pair::PairCode wrong{(window->code.value + 1) % pair::PairCode::kLimit};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("wrong code " + std::to_string(i));
    ASSERT_TRUE(laptop.c.link->join_pairing(wrong, typed).ok());
    auto there = laptop.c.take<event::PairFailed>(kLimit);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->notice.code, i < 3 ? "pair_wrong_code" : "pair_burned") << there->notice.text;
    auto here = desk.c.take<event::PairFailed>(kLimit);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->notice.code, i < 3 ? "pair_wrong_code_here" : "pair_burned_here")
        << here->notice.text;
  }
  EXPECT_TRUE(desk.c.take<event::PairWindowClosed>(kLimit));
  ASSERT_TRUE(laptop.c.link->join_pairing(window->code, typed).ok());
  auto late = laptop.c.take<event::PairFailed>(kLimit);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->notice.code, "pair_no_window") << late->notice.text;
  EXPECT_TRUE(desk.c.link->connected().empty());

  // A new window and its code: both sides paired, with the same check code.
  window = desk.c.link->open_pairing_window();
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(laptop.c.link->join_pairing(window->code, typed).ok());
  auto here = desk.c.take<event::Paired>(kLimit);
  auto there = laptop.c.take<event::Paired>(kLimit);
  ASSERT_TRUE(here && there);
  EXPECT_EQ(here->check, there->check);
  EXPECT_EQ(here->peer, laptop.c.key);
  EXPECT_EQ(there->peer, desk.c.key);
  EXPECT_EQ(here->name, "laptop");
  EXPECT_EQ(there->name, "desk");
  EXPECT_EQ(unmapped(here->addr.address()), at(1));
  EXPECT_EQ(here->addr.port(), laptop.port());
  EXPECT_EQ(unmapped(there->addr.address()), at(0));
  EXPECT_EQ(there->addr.port(), desk.port());
  EXPECT_TRUE(desk.c.take<event::PairWindowClosed>(kLimit));

  // Once the check codes are confirmed, each side keeps the other in its roster where pairing
  // met it; the two then connect with their keys.
  desk.c.roster->pair(laptop.c.key, {here->addr});
  laptop.c.roster->pair(desk.c.key, {there->addr});
  auto up_desk = desk.c.take<event::Up>(kLimit);
  auto up_laptop = laptop.c.take<event::Up>(kLimit);
  ASSERT_TRUE(up_desk && up_laptop);
  EXPECT_EQ(up_desk->peer, laptop.c.key);
  EXPECT_EQ(up_laptop->peer, desk.c.key);
  std::uint64_t epoch = 0;
  ASSERT_TRUE(message_across(laptop.c, desk.c, epoch));
  ASSERT_TRUE(message_across(desk.c, laptop.c, epoch));
  EXPECT_EQ(desk.c.link->connected(), std::vector<SeatId>{laptop.c.key});
  EXPECT_EQ(laptop.c.link->connected(), std::vector<SeatId>{desk.c.key});

  // The laptop's link stops and starts again with the same key on the same port: the desk sees
  // it go, redials, and both are up again. The laptop comes back not knowing where the desk is,
  // so the connection can only come from the desk's redialing.
  const std::uint16_t port = laptop.port();
  laptop.stop();
  // Its close says why; the Downs and Ups of the two dials settling lie before it.
  auto down = skip_to<event::Down>(desk.c, [&](const event::Down& d) {
    return d.peer == laptop.c.key &&
           d.reason == "it closed its link: it is shutting down or restarting";
  });
  ASSERT_TRUE(down);
  EXPECT_FALSE(down->replaced);
  EXPECT_TRUE(desk.c.link->connected().empty());
  laptop.c.roster->pair(desk.c.key);
  ASSERT_TRUE(laptop.start(port));
  EXPECT_EQ(laptop.port(), port);
  auto again_desk = skip_to<event::Up>(desk.c, [](const event::Up&) { return true; });
  auto again_laptop = laptop.c.take<event::Up>(kLimit);
  ASSERT_TRUE(again_desk && again_laptop);
  EXPECT_EQ(again_desk->peer, laptop.c.key);
  EXPECT_EQ(again_laptop->peer, desk.c.key);
  EXPECT_EQ(again_desk->hello.seat_name, "laptop");
  EXPECT_EQ(unmapped(again_desk->addr.address()), at(1));
  EXPECT_EQ(again_desk->addr.port(), port);
  ASSERT_TRUE(message_across(desk.c, laptop.c, epoch));
  ASSERT_TRUE(message_across(laptop.c, desk.c, epoch));
}

// With mDNS on and no address typed anywhere: the joining side finds the open window over
// mDNS, and once paired, each finds the other over mDNS and they connect.
TEST(LinkAcrossNamespaces, PairingAndConnectingOverMdnsAlone) {
  NetnsPair net;
  NsComputer desk(net, 0, "desk");
  NsComputer laptop(net, 1, "laptop");
  ASSERT_TRUE(desk.start(0, true));
  ASSERT_TRUE(laptop.start(0, true));

  auto window = desk.c.link->open_pairing_window();
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(laptop.c.link->join_pairing(window->code, std::nullopt).ok());
  auto here = desk.c.take<event::Paired>(kLimit);
  auto there = laptop.c.take<event::Paired>(kLimit);
  if (!there) {
    auto failed = laptop.c.take<event::PairFailed>(1s);
    FAIL() << "the joining side did not pair: " << (failed ? failed->notice.text : "no answer");
  }
  ASSERT_TRUE(here);
  EXPECT_EQ(here->check, there->check);
  EXPECT_EQ(here->peer, laptop.c.key);
  EXPECT_EQ(there->peer, desk.c.key);
  EXPECT_EQ(unmapped(there->addr.address()), at(0));
  EXPECT_EQ(there->addr.port(), desk.port());

  // Each roster holds the other's key only: the addresses come from mDNS.
  desk.c.roster->pair(laptop.c.key);
  laptop.c.roster->pair(desk.c.key);
  auto up_desk = desk.c.take<event::Up>(kLimit);
  auto up_laptop = laptop.c.take<event::Up>(kLimit);
  ASSERT_TRUE(up_desk && up_laptop);
  EXPECT_EQ(up_desk->peer, laptop.c.key);
  EXPECT_EQ(up_laptop->peer, desk.c.key);
  EXPECT_EQ(unmapped(up_laptop->addr.address()), at(0));
  EXPECT_EQ(unmapped(up_desk->addr.address()), at(1));
  std::uint64_t epoch = 0;
  ASSERT_TRUE(message_across(laptop.c, desk.c, epoch));
  ASSERT_TRUE(message_across(desk.c, laptop.c, epoch));
}

// Four threads serve each link while key records stream both ways and datagrams one way: each
// connection's timer and its wake-ups keep finishing on different threads. Every record a link
// took arrives, in order.
TEST_F(TwoPairedLinks, BusyConnectionsOnManyThreads) {
  connect();
  ASSERT_TRUE(a.c.take<event::Up>(kLimit));
  ASSERT_TRUE(b.c.take<event::Up>(kLimit));

  std::uint32_t last_from_a = 0;
  std::uint32_t last_from_b = 0;
  for (std::uint32_t i = 1; i <= 3000; ++i) {
    const KeyRecord k{1, i, 0x07, 0x04, (i & 1) != 0, 0, i, 1};
    if (a.c.link->send_key(b.c.key, k).ok()) last_from_a = i;
    if (b.c.link->send_key(a.c.key, k).ok()) last_from_b = i;
    PointerDatagram p;
    p.x = static_cast<std::int32_t>(i);
    (void)a.c.link->send_datagram(b.c.key, InputDatagram{p});
  }
  ASSERT_GT(last_from_a, 0u);
  ASSERT_GT(last_from_b, 0u);
  auto in_order_up_to = [](Computer& c, std::uint32_t last) {
    std::uint32_t before = 0;
    while (before < last) {
      auto k = c.take<event::Key>(kLimit);
      if (!k) return false;
      EXPECT_GT(k->record.seq, before);
      before = k->record.seq;
    }
    return true;
  };
  EXPECT_TRUE(in_order_up_to(b.c, last_from_a));
  EXPECT_TRUE(in_order_up_to(a.c, last_from_b));
}

}  // namespace
}  // namespace kr_link::net
