#include <sodium.h>
#include <asio/strand.hpp>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kr_link/discovery/announcement.hpp"
#include "kr_link/discovery/responder.hpp"
#include "kr_link/net/network_watch.hpp"
#include "kr_link/net/quic_link.hpp"
#include "kr_link/net/route/net_state.hpp"
#include "kr_link/net/route/tunnel.hpp"
#include "kr_rt/log.hpp"
#include "net/discovery_start.hpp"
#include "net/link_pairing.hpp"
#include "net/session/session.hpp"

namespace kr_link::net {
namespace {

constexpr std::string_view kTarget = "kr_link::quic";

// The listener's verifier asks the link: is this key paired, is a pairing window usable. It
// asks inside a handshake, under the connection's lock, so it never waits for the roster's lock:
// while a writer holds the roster, the last answer for the key stands (the session asks the
// roster again before the connection counts).
class PeerGate final : public HandshakeGate {
 public:
  explicit PeerGate(std::shared_ptr<const RosterView> roster) : roster_(std::move(roster)) {
    for (const auto& id : roster_->ids()) answers_[id] = true;
  }
  bool is_paired(const PublicKey& key) const override {
    const kr_core::id::SeatId id(key);
    // Readers share the roster; only a writer makes it busy, and most writes are short.
    for (int i = 0; i < kBusyTries; ++i) {
      if (auto known = roster_->try_find(id)) {
        std::lock_guard l(mu_);
        answers_[id] = *known;
        return *known;
      }
      std::this_thread::yield();
    }
    std::lock_guard l(mu_);
    auto it = answers_.find(id);
    return it != answers_.end() && it->second;
  }
  bool pairing_window_open() const override {
    auto link = link_.lock();
    return link && link->pair_window().open_for_pairing();
  }
  void attach(const std::shared_ptr<LinkContext>& link) { link_ = link; }

 private:
  static constexpr int kBusyTries = 16;
  std::shared_ptr<const RosterView> roster_;
  std::weak_ptr<LinkContext> link_;
  // The last answer per key; a leaf lock, held for a lookup only.
  mutable std::mutex mu_;
  mutable std::map<kr_core::id::SeatId, bool> answers_;
};

// The responder with this computer's announcement out, or the sentence of what failed.
kr_core::Result<discovery::Announcement, std::string> start_mdns(std::uint16_t port) {
  auto responder = discovery::Responder::start(discovery::ResponderOptions{});
  if (!responder) return kr_core::Err{"mDNS did not start: " + responder.error()};
  // Tunnels and point-to-point links carry no local network to announce on.
  auto kept = (*responder)->keep_off(route::mdns_keep_off);
  if (!kept) {
    kr_rt::log::debug("kr_link::discovery",
                      "mDNS could not be kept off VPN interfaces: " + kept.error());
  }
  auto announcement = discovery::make_announcement(discovery::random_u64(), *responder, port);
  auto registered = discovery::announce(announcement, std::nullopt);
  if (!registered) {
    (*responder)->shutdown();
    return kr_core::Err{registered.error()};
  }
  return announcement;
}

// Which VPNs this computer has, said once at the start so that a later line on a dropped link
// reads against it.
std::string vpns_line(const std::vector<route::Vpn>& vpns) {
  std::string named;
  for (const auto& vpn : vpns) {
    if (!named.empty()) named += ", ";
    named += route::display_name(vpn) + " (" + vpn.name + ")";
  }
  return "VPNs on this computer: " + named +
         "; if a link drops, the log says whether one of them carries it";
}

struct Wipe {
  Seed& seed;
  ~Wipe() { sodium_memzero(seed.data(), seed.size()); }
};

}  // namespace

kr_core::Result<StartedLink, LinkError> start(const asio::any_io_executor& runtime,
                                              LinkOptions options, LinkNetOptions net,
                                              SessionLimits limits) {
  Wipe wipe{options.secret};
  if (!runtime) {
    return kr_core::Err{LinkError::message(
        "the link must be started inside the background program's asynchronous runtime")};
  }
  // Every task of the link runs on one strand of the multi-thread runtime. Racing two waits
  // with the awaitable operators cancels the loser from the thread where the winner finished,
  // which frees memory the loser may be using when it finishes at the same time on another
  // thread; on one strand the two never finish at once.
  const asio::any_io_executor ex = asio::make_strand(runtime);
  auto gate = std::make_shared<PeerGate>(options.roster);

  auto identity = TlsIdentity::load(options.secret);
  if (!identity) {
    return kr_core::Err{
        LinkError::message("the link's TLS could not be set up: " + identity.error())};
  }
  TlsContext tls{*identity, gate};

  // Every task of the link runs in this scope; one that fails shuts the link down. The scope
  // reaches the link weakly: the link owns it, not the other way round.
  auto owner = std::make_shared<std::weak_ptr<LinkContext>>();
  auto tasks = TaskScope::make(ex, [owner](std::string_view, std::string_view) {
    if (auto link = owner->lock()) link->shut_down();
  });

  EndpointOptions eo;
  eo.tasks = tasks;
  eo.bind = net.bind;
  eo.port = options.port;
  eo.apart = net.bulk;
  auto endpoint = Endpoint::open(ex, eo);
  if (!endpoint) {
    if (endpoint.error().kind == BindError::Kind::PortInUse) {
      return kr_core::Err{LinkError::port_in_use(options.port)};
    }
    return kr_core::Err{LinkError::message(
        fmt::format("cannot open UDP port {}: {}", options.port, endpoint.error().text))};
  }
  if (const auto& why = (*endpoint)->ipv4_only_reason()) {
    kr_rt::log::info("kr_link::quic::net",
                     "IPv6 is not available here (" + *why + "); the link listens on IPv4 only");
  }

  auto server = server_config(tls, link_transport(net.idle));
  if (!server) {
    (*endpoint)->close(0);
    return kr_core::Err{
        LinkError::message("the link's TLS could not be set up: " + server.error())};
  }
  // Files received are served with the rest: served apart, decrypting them and reading them
  // shared that one thread, and a large file arrived a fifth slower.
  server->files.apart = false;
  const auto local = (*endpoint)->local_endpoint();

  auto [events_tx, events_rx] = kr_rt::make_unbounded_queue<LinkEvent>();
  auto [files_tx, files_rx] = kr_rt::make_queue<FileConnection>(kFilesQueue);

  LinkContext::Parts parts{ex,
                           OwnSeat{options.seat_key, options.seat_name, options.app_version,
                                   options.panic, options.platform},
                           net.idle,
                           options.roster,
                           tls,
                           *endpoint,
                           std::move(events_tx),
                           std::move(files_tx),
                           limits,
                           tasks,
                           std::make_shared<BlockingCalls>(options.blocking)};
  auto shared = std::make_shared<LinkContext>(std::move(parts));
  *owner = shared;
  gate->attach(shared);

  std::optional<discovery::Announcement> announced;
  if (net.mdns) {
    auto mdns = start_mdns(local.port());
    if (mdns) {
      auto announcement = *mdns;
      announced = announcement;
      std::weak_ptr<LinkContext> w = shared;
      DiscoveryBook::MdnsHooks hooks;
      hooks.announce = [announcement, w] {
        auto s = w.lock();
        if (!s) return;
        std::optional<std::string_view> window;
        if (s->pairing_window_open()) window = s->own.name.view();
        if (auto r = discovery::announce(announcement, window); !r) {
          kr_rt::log::warn("kr_link::discovery", r.error());
        }
      };
      hooks.on_shut_down = [responder = announcement.responder] { responder->shutdown(); };
      shared->discovery.set_mdns(std::move(hooks));
    } else {
      kr_rt::log::warn(
          kTarget, mdns.error() +
                       ". Other computers will not find this one by itself: on each of them run "
                       "`korvane peers address <name> <host:port>` with this computer's name and "
                       "the address `korvane status` shows here");
    }
  }

  auto pairing_host = std::make_shared<LinkPairingHost>(shared);
  if (announced) {
    // What mDNS finds feeds the found-computer gate and the joining side's map.
    std::shared_ptr<discovery::FoundServices> found(pairing_host, &pairing_host->found());
    if (auto browsing = start_discovery(shared, announced->responder, announced->full_name, found);
        !browsing) {
      kr_rt::log::warn("kr_link::discovery",
                       "mDNS failed (" + browsing.error() +
                           "): other computers may not find this one by itself; a typed "
                           "address still works");
    }
  }

  // Incoming connections: link sessions, pairing and file transfers.
  IncomingRoutes routes;
  std::weak_ptr<LinkContext> weak = shared;
  routes.link = [weak](Connection c) -> asio::awaitable<void> {
    if (auto s = weak.lock()) co_await session::run(s, c, false, std::nullopt);
  };
  std::weak_ptr<LinkPairingHost> weak_host = pairing_host;
  routes.pair = [weak_host](Connection c, PublicKey joiner) -> asio::awaitable<void> {
    if (auto h = weak_host.lock()) co_await h->listen(c, kr_core::id::SeatId(joiner));
  };
  routes.files = [weak](Connection c, PublicKey from) {
    auto s = weak.lock();
    return s && s->take_files(std::move(c), kr_core::id::SeatId(from));
  };
  routes.peer_name = [weak](const PublicKey& k) {
    kr_core::id::SeatId id(k);
    auto s = weak.lock();
    auto name = s ? s->table.peer_name(id) : std::nullopt;
    return name ? *name + " (" + id.fingerprint() + ")" : id.fingerprint();
  };
  routes.own_key = options.seat_key.bytes();
  std::shared_ptr<AcceptGate> accept_gate(shared, &shared->table);
  OnConnecting on_connecting = [weak, routes](Connection c, AdmissionGuard guard) {
    auto s = weak.lock();
    if (!s) return;
    if (!s->spawn("incoming connection",
                  handle_incoming(c, std::move(guard), std::shared_ptr<AcceptGate>(s, &s->table),
                                  routes))) {
      c.close(code_of(CloseCode::ShuttingDown));
    }
  };
  shared->spawn("accept", accept_loop(*endpoint, accept_gate, *server, on_connecting));

  // The interfaces once now, then every few seconds by the network watch.
  route::NetState first = route::list_interfaces();
  if (!first.vpns.empty()) kr_rt::log::info(kTarget, vpns_line(first.vpns));
  (void)shared->swap_net(std::move(first));
  InterfaceLister lister =
      [calls = shared->blocking]() -> asio::awaitable<std::optional<route::NetState>> {
    std::function<route::NetState()> list = route::list_interfaces;
    auto listed = co_await calls->call(std::move(list), kr_rt::Signal::TimePoint::max());
    co_return listed;
  };
  shared->spawn("network watch", watch_network(std::static_pointer_cast<WatchHost>(shared), lister,
                                               shared->shut_down_signal()));

  for (const auto& id : options.roster->ids()) shared->ensure_redial(id, false);

  kr_rt::log::info(kTarget, fmt::format("the link listens on UDP port {} as {} ({})", local.port(),
                                        options.seat_name.str(), options.seat_key.fingerprint()));
  auto link = std::make_shared<QuicLink>(shared, pairing_host, std::move(files_rx));
  return StartedLink{std::move(link), std::move(events_rx)};
}

}  // namespace kr_link::net
